#pragma once
// The engine facade: the event loop, the command router and, as modules arrive, the state
// they share. Each module adds its commands through its register…Commands function.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/portfolio.h"
#include "app/router.h"
#include "app/shell.h"
#include "chains/access.h"
#include "core/event_loop.h"
#include "core/platform/http.h"
#include "core/platform/notifier.h"
#include "core/platform/serial_link.h"
#include "device/device_manager.h"
#include "services/backend.h"
#include "wallet/kdf_pool.h"
#include "wallet/operation_queue.h"
#include "wallet/state.h"
#include "wallet/store.h"
#include "wallet/wallet_context.h"

namespace quarnel::app {

class HistoryLoader;
class PriceBoard;

struct EngineOptions {
  /// Where the store lives; empty means defaultDataDir(!devnet.empty()).
  std::filesystem::path dataDir;
  /// Interface language at start ("uk", "en", "ru"), not stored; empty keeps the current one
  /// (a program's start-up calls loadLanguage for the stored or the system's language).
  std::string lang;
  /// Base URL of the local stand-ins of the outside services; empty for the real ones.
  std::string devnet;
  /// Keeps the store in memory only, leaving no file behind (tests).
  bool memoryStore = false;
  /// Makes the store when the program keeps it elsewhere than in a data folder (the browser's
  /// local storage); called once at start-up with the document check every store passes.
  std::function<std::unique_ptr<KeyValueStore>(const StoreShapeCheck&)> makeStore = nullptr;
  /// Makes the engine's HTTP client; called once at start-up, after the devnet base is applied,
  /// so that a client limited to the network table's services sees the bases in force. Without
  /// it the engine has no network: every request fails with "no HTTP client".
  std::function<std::unique_ptr<Http>()> makeHttp;
  /// The USB serial link to the signing device, which the engine takes over; null when this
  /// program has none (the device commands then report that no device is found).
  std::shared_ptr<SerialLink> deviceLink;
  /// scrypt parameters of newly written records; tests pass small ones to stay fast.
  ScryptParams recordParams = kRecordParams;
  /// How long a minute of the automatic lock lasts; windows under test shorten it.
  Millis minuteMs = kMinuteMs;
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
  /// The client of the wallet's service backend.
  [[nodiscard]] services::ServiceBackend& backend() { return *backend_; }
  /// The signing device and its one shared session.
  [[nodiscard]] device::DeviceManager& device() { return *device_; }
  /// The state with the KDF pool and the queue of wallet-changing operations.
  [[nodiscard]] WalletContext walletContext() { return {*wallet_, *kdf_, operations_}; }

  /// The caches, the activity clock and the lock that the screens share.
  [[nodiscard]] Shell& shell() { return *shell_; }
  /// Where events for the page go; set and cleared on the engine thread (post to it).
  void setEventSink(EventSink sink) { shell_->setEventSink(std::move(sink)); }
  /// Starts the engine's periodic work (the automatic lock, prices, the balance reload) on its
  /// loop.
  void startTimers();
  /// The balance loading and the portfolio's rows.
  [[nodiscard]] Portfolio& portfolio() { return *portfolio_; }

  /// Where desktop notifications go (price alerts, incoming funds); null shows none. Set on the
  /// engine thread; the notifier must outlive the engine's loop.
  void setNotifier(Notifier* notifier);
  [[nodiscard]] Notifier* notifier() const { return notifier_; }
  /// The history lists of the screens, marked by the poisoning analysis.
  [[nodiscard]] HistoryLoader& history() { return *history_; }
  /// Prices, charts, alerts and value snapshots.
  [[nodiscard]] PriceBoard& prices() { return *prices_; }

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
  std::unique_ptr<services::ServiceBackend> backend_;
  std::unique_ptr<KdfPool> kdf_;  // after the state: its threads end before the state goes
  OperationQueue operations_;
  std::unique_ptr<Shell> shell_;
  std::unique_ptr<Portfolio> portfolio_;  // after the shell, whose caches it fills
  Router router_;
  // Declared after the loop, so that the session and the link go before it.
  std::shared_ptr<SerialLink> deviceLink_;
  std::unique_ptr<device::DeviceManager> device_;
  Notifier* notifier_ = nullptr;
  std::shared_ptr<HistoryLoader> history_;
  std::shared_ptr<PriceBoard> prices_;
};

/// The commands of src/core: amounts, display formats, translation.
void registerCoreCommands(Router& router);

}  // namespace quarnel::app
