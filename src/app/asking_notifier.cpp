/*
 * Shows a notification at once when permitted, and otherwise spawns a coroutine that asks first.
 */
#include "app/asking_notifier.h"

namespace quarnel::app {

namespace {

Task<void> askThenShow(Notifier* inner, std::shared_ptr<bool> alive, std::string title,
                       std::string body) {
  const bool granted = co_await inner->requestPermission();
  // The notifier may have been destroyed during the wait; the shared flag outlives it.
  if (granted && *alive) inner->show(title, body);
}

}  // namespace

void AskingNotifier::show(const std::string& title, const std::string& body) {
  if (inner_.permissionGranted()) {
    inner_.show(title, body);
    return;
  }
  loop_.spawn(askThenShow(&inner_, alive_, title, body));
}

}  // namespace quarnel::app
