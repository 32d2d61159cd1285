#pragma once
// The engine facade: the event loop, the command router and, as modules arrive, the state
// they share. Each module adds its commands through its register…Commands function.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/router.h"
#include "chains/access.h"
#include "core/event_loop.h"
#include "core/platform/http.h"
#include "wallet/state.h"
#include "wallet/store.h"

namespace quarnel::app {

struct EngineOptions {
  /// Where the store lives; empty means defaultDataDir(!devnet.empty()).
  std::filesystem::path dataDir;
  /// Interface language at start ("uk", "en", "ru"); empty keeps the current one.
  std::string lang;
  /// Base URL of the local stand-ins of the outside services; empty for the real ones.
  std::string devnet;
  /// Keeps the store in memory only, leaving no file behind (tests).
  bool memoryStore = false;
  /// Makes the engine's HTTP client; called once at start-up, after the devnet base is applied,
  /// so that a client limited to the network table's services sees the bases in force. Without
  /// it the engine has no network: every request fails with "no HTTP client".
  std::function<std::unique_ptr<Http>()> makeHttp;
};

/// $XDG_DATA_HOME/app.ostrafell.desktop (else ~/.local/share/…); a devnet run uses its own
/// folder "app.ostrafell.desktop-devnet" beside it.
[[nodiscard]] std::filesystem::path defaultDataDir(bool devnet);

class Engine {
 public:
  /// An engine with its own loop on the steady clock. Throws std::invalid_argument for a bad
  /// language code or devnet URL, and UserError when the store cannot be opened (another copy
  /// of the program holds it, or its file cannot be read).
  explicit Engine(EngineOptions options);
  /// An engine on a loop owned by the caller, which must outlive the engine.
  Engine(EngineOptions options, EventLoop& loop);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  [[nodiscard]] Router& router() { return router_; }
  [[nodiscard]] const Router& router() const { return router_; }
  [[nodiscard]] EventLoop& loop() { return *loop_; }
  [[nodiscard]] const EngineOptions& options() const { return options_; }
  /// The store and the open profile's state, loaded at start-up.
  [[nodiscard]] KeyValueStore& store() { return *store_; }
  [[nodiscard]] WalletState& wallet() { return *wallet_; }
  [[nodiscard]] const WalletState& wallet() const { return *wallet_; }
  /// The HTTP client and what every chain request shares (keys, queues, memories).
  [[nodiscard]] Http& http() { return *http_; }
  [[nodiscard]] ChainAccess& chains() { return *chains_; }

  /// Runs a command (see Router::call).
  [[nodiscard]] Task<Json> call(std::string_view name, const Json& args) const {
    return router_.call(name, args);
  }

 private:
  void init();

  EngineOptions options_;
  std::unique_ptr<EventLoop> ownedLoop_;
  EventLoop* loop_;
  std::unique_ptr<KeyValueStore> store_;
  std::unique_ptr<WalletState> wallet_;
  std::unique_ptr<Http> http_;
  std::unique_ptr<ChainAccess> chains_;
  Router router_;
};

/// The commands of src/core: amounts, display formats, translation, language.
void registerCoreCommands(Router& router);

}  // namespace quarnel::app
