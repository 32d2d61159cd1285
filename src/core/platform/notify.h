#pragma once
// The engine's own desktop notifications (price alerts, incoming funds).

#include <cstdio>
#include <exception>
#include <string>

#include "core/platform/notifier.h"
#include "core/task.h"

namespace quarnel {

/// Shows a notification, first asking for the permission when it is not granted yet (the
/// notifier keeps the answer for the run). Nothing shows without a notifier or a permission; a
/// failure is logged with the tag "notify" and ignored.
inline Task<void> notify(Notifier* notifier, std::string title, std::string body) {
  if (!notifier) co_return;
  try {
    if (!notifier->permissionGranted() && !co_await notifier->requestPermission()) co_return;
    notifier->show(title, body);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quarnel: notify: %s\n", e.what());
  }
}

}  // namespace quarnel
