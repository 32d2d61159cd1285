/*
 * Checks whether libnotify can be used and then queues notifications for it. requestPermission
 * initialises the library on the pool thread and stores the answer in granted_; until that is
 * true, show returns without queueing anything.
 */
#include "host/services/desktop_notifier.h"

#include <libnotify/notify.h>

#include "host/services/log.h"

namespace quarnel::host {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

DesktopNotifier::DesktopNotifier(std::string appName) : appName_(std::move(appName)) {}

bool DesktopNotifier::permissionGranted() {
  return granted_.load();
}

Task<bool> DesktopNotifier::requestPermission() {
  if (asked_.load()) co_return granted_.load();
  bool granted = co_await offload(thread_, [this] {
    if (notify_is_initted() || notify_init(appName_.c_str())) return true;
    logWarning("notify", "the notification service is not available");
    return false;
  });
  // Stored before asked_, so a caller that sees asked_ set also reads the real answer and not the
  // initial false.
  granted_.store(granted);
  asked_.store(true);
  co_return granted;
}

void DesktopNotifier::show(const std::string& title, const std::string& body) {
  if (!granted_.load()) return;
  // Title and body are captured by copy, because the task may run after show has returned.
  thread_.submit([title, body] {
    std::unique_ptr<NotifyNotification, ObjectUnref> notification(
        notify_notification_new(title.c_str(), body.c_str(), nullptr));
    if (!notification) {
      logWarning("notify", "cannot create a notification");
      return;
    }
    GError* raw = nullptr;
    if (!notify_notification_show(notification.get(), &raw)) {
      std::unique_ptr<GError, ErrorFree> error(raw);
      logWarning("notify", error ? error->message : "showing the notification failed");
    }
  });
}

}  // namespace quarnel::host
