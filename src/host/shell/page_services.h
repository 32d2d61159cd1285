#pragma once
// The services the page reaches through the bridge, as bridge handlers.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/engine.h"
#include "core/platform/clipboard.h"
#include "core/platform/notifier.h"
#include "core/platform/opener.h"
#include "host/shell/bridge.h"

namespace quarnel::host {

/// "engine": every command of the engine's router, run on the engine's loop; the reply comes
/// from the engine thread.
[[nodiscard]] ServiceHandler engineService(app::Engine& engine);

/// "opener": open {url} for mailto, tel, http and https only; runs on the calling thread.
[[nodiscard]] ServiceHandler openerService(Opener& opener);

/// "clipboard": writeText {text}; runs on the calling thread (the UI thread for GTK).
[[nodiscard]] ServiceHandler clipboardService(Clipboard& clipboard);

/// "notify": permissionGranted, requestPermission (both answer a boolean) and show
/// {title, body}; run on `loop`.
[[nodiscard]] ServiceHandler notifyService(Notifier& notifier, EventLoop& loop);

/// The opener of automation runs: records the URLs it is asked to open instead of launching
/// anything, so tests can see where links went.
class RecordingOpener final : public Opener {
 public:
  [[nodiscard]] bool open(const std::string& url) override;
  /// The URLs opened so far, oldest first.
  [[nodiscard]] std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

/// The notifier of automation runs: grants when asked and records what it is asked to show.
class RecordingNotifier final : public Notifier {
 public:
  [[nodiscard]] bool permissionGranted() override { return granted_; }
  Task<bool> requestPermission() override;
  void show(const std::string& title, const std::string& body) override;
  /// The notifications shown so far as {title, body}, oldest first.
  [[nodiscard]] Json shown() const;

 private:
  std::atomic<bool> granted_{false};
  mutable std::mutex mutex_;
  Json shown_ = Json::array();
};

/// "automation" (granted only with --automation): openedUrls, notifications,
/// startInfo {pid, startedAtMs} and emit {event, payload}, which sends an event to the page
/// through `emit`.
[[nodiscard]] ServiceHandler automationService(
    const RecordingOpener& opener, const RecordingNotifier& notifier,
    std::function<void(const std::string&, const Json&)> emit);

}  // namespace quarnel::host
