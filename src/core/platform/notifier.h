#pragma once
// Desktop notifications. The permission is asked at most once per run; without it nothing shows.

#include <string>

#include "core/task.h"

namespace quarnel {

class Notifier {
 public:
  virtual ~Notifier() = default;
  /// Whether notifications are granted (the state kept for this run; false until granted).
  [[nodiscard]] virtual bool permissionGranted() = 0;
  /// Asks for the permission when it is not yet granted and keeps the answer for the run.
  virtual Task<bool> requestPermission() = 0;
  /// Shows a notification when granted; a failure is logged with the tag "notify" and ignored.
  virtual void show(const std::string& title, const std::string& body) = 0;
};

}  // namespace quarnel
