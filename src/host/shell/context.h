#pragma once
// The application context built at start-up: identity, window, security policy, assets,
// the page's scripts, its command permissions and the HTTP allow-list.

#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/identity.h"
#include "host/services/http_scope.h"
#include "host/shell/assets.h"
#include "host/shell/permissions.h"

namespace quarnel::host {

struct Identity {
  std::string name = app::kProductName;
  std::string version = app::kVersion;
  std::string appId = app::kAppId;
  std::string description = app::kDescription;
};

struct WindowConfig {
  std::string label = "main";
  std::string page = std::string(kStartPage);
  std::string title = "Quarnel";
  int width = 1000;
  int height = 740;
  int minWidth = 780;
  int minHeight = 580;
};

/// The scripts the host injects at document start, in order, with the run's token in place.
struct PageScripts {
  std::string bridge;
  std::string links;
  std::string notifications;

  [[nodiscard]] std::vector<std::string> all() const { return {bridge, links, notifications}; }
};

struct AppContext {
  Identity identity;
  WindowConfig window;
  std::string token;
  PageScripts scripts;
  std::string contentSecurityPolicy;
  std::span<const EmbeddedAsset> assets;
  PermissionTable permissions;
  /// The URLs the engine's HTTP client may reach (the network table's allow-list in force).
  HttpScope allowList{{}};
};

/// Builds the context for a run with these engine commands; throws std::runtime_error when the
/// embedded files lack the start page.
[[nodiscard]] AppContext buildContext(const std::vector<std::string>& engineCommands,
                                      bool automation);

/// Start-up failures, with the message the process stops with.
struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Runs `build` on a thread with an 8 MiB stack and waits for it. Throws StartupError
/// "unable to create thread with 8MiB stack" when the thread cannot start, and "failed to
/// create the application context: …" when `build` throws.
[[nodiscard]] AppContext buildOnStartupThread(const std::function<AppContext()>& build);

}  // namespace quarnel::host
