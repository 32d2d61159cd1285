#pragma once
// Desktop notifications through libnotify. Every libnotify call runs on the notifier's own
// thread: showing one is a D-Bus round trip that must not hold up the engine.

#include <atomic>
#include <string>

#include "core/event_loop.h"
#include "core/platform/notifier.h"

namespace quarnel::host {

class DesktopNotifier final : public Notifier {
 public:
  /// `appName` is the sender shown by the notification server.
  explicit DesktopNotifier(std::string appName = "Quarnel");

  /// Whether the permission was granted in this run.
  [[nodiscard]] bool permissionGranted() override;
  /// Grants when the desktop's notification service can be used; the answer is kept for the
  /// run.
  Task<bool> requestPermission() override;
  /// Queues the notification; a failure is logged with the tag "notify" and ignored. Nothing
  /// is shown without the permission.
  void show(const std::string& title, const std::string& body) override;

 private:
  std::string appName_;
  std::atomic<bool> granted_{false};
  std::atomic<bool> asked_{false};
  ThreadPool thread_{1};
};

}  // namespace quarnel::host
