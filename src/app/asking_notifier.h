#pragma once
// Desktop notifications that ask for the permission on first use: the engine's alerts go
// through this, so the first one after start-up is not lost while the permission is undecided.

#include <memory>
#include <string>

#include "core/event_loop.h"
#include "core/platform/notifier.h"

namespace quarnel::app {

class AskingNotifier final : public Notifier {
 public:
  /// Over `inner`, asking on `loop`; both must outlive it.
  AskingNotifier(Notifier& inner, EventLoop& loop) : inner_(inner), loop_(loop) {}
  ~AskingNotifier() override { *alive_ = false; }
  AskingNotifier(const AskingNotifier&) = delete;
  AskingNotifier& operator=(const AskingNotifier&) = delete;

  [[nodiscard]] bool permissionGranted() override { return inner_.permissionGranted(); }
  Task<bool> requestPermission() override { return inner_.requestPermission(); }
  /// Shows at once when granted; otherwise asks first (once per run, as the inner notifier
  /// keeps the answer) and shows when the answer is yes.
  void show(const std::string& title, const std::string& body) override;

 private:
  Notifier& inner_;
  EventLoop& loop_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quarnel::app
