#pragma once
// One window per data folder: the first start owns the folder's name on the session bus, a
// second start asks that window to come to the front and ends. Without a session bus every
// start is on its own, and the store's lock file keeps a second one out.

#include <gio/gio.h>

#include <functional>
#include <string>

namespace quarnel::host {

class SingleInstance {
 public:
  /// Registers `id` (see instanceId) on the session bus. Never throws: without a bus, or when
  /// the registration fails, this start simply is the only one it knows of.
  explicit SingleInstance(const std::string& id);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  /// Another running start owns the name.
  [[nodiscard]] bool otherIsRunning() const;
  /// Asks the running start to show its window and waits for its answer; false when it did not
  /// answer (it hangs, or ended meanwhile).
  [[nodiscard]] bool handOver();
  /// What to do when a later start hands over to this one (runs on the main loop).
  void onActivate(std::function<void()> handler) { activate_ = std::move(handler); }

 private:
  GApplication* app_ = nullptr;
  std::function<void()> activate_;
};

}  // namespace quarnel::host
