/*
 * Assembles the engine and decides where its data folder lies. Both constructors settle which
 * event loop is used and then run init, which builds the parts in the order of their dependencies:
 * store, HTTP client, chain access, wallet state, shell, portfolio. The command groups are
 * registered after that, and some of them hand back shared objects that later registrations or the
 * portfolio's hooks need. Periodic work is left to startTimers, which needs a finished engine.
 */
#include "app/engine.h"

#include <cstdlib>
#include <stdexcept>

#include "app/backend_commands.h"
#include "app/chain_commands.h"
#include "app/check_commands.h"
#include "app/device_commands.h"
#include "app/inheritance_commands.h"
#include "app/energy_commands.h"
#include "app/language.h"
#include "app/monitor_commands.h"
#include "app/portfolio_commands.h"
#include "app/price_commands.h"
#include "app/protect_commands.h"
#include "app/settings_commands.h"
#include "app/shamir_commands.h"
#include "app/state_commands.h"
#include "app/transfer_commands.h"
#include "app/wallet_commands.h"
#include "chains/earnings.h"
#include "chains/endpoints.h"
#include "core/translate.h"
#include "device/host_transport.h"

namespace quarnel::app {

namespace {
// The engine without a network (a build without the host's client, or a test that needs none).
class NoHttp final : public Http {
 public:
  Task<HttpResponse> send(HttpRequest, std::stop_token) override {
    throw HttpTransportError(HttpFailure::failed, "no HTTP client");
    // Never reached, but the co_return makes this function a coroutine, so the error travels
    // through the Task to whoever awaits it, as a failed request would.
    co_return HttpResponse{};
  }
};
}  // namespace

std::filesystem::path defaultDataDir(bool devnet) {
  std::filesystem::path base;
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask: with XDG_DATA_HOME=data and
  // HOME=/home/u the base is /home/u/.local/share.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    throw std::runtime_error("no data directory: neither XDG_DATA_HOME nor HOME is set");
  }
  return base / (devnet ? "app.ostrafell.desktop-devnet" : "app.ostrafell.desktop");
}

Engine::Engine(EngineOptions options)
    : options_(std::move(options)),
      ownedLoop_(std::make_unique<EventLoop>()),
      loop_(ownedLoop_.get()) {
  init();
}

// ownedLoop_ stays null here, so the destructor leaves the caller's loop alone.
Engine::Engine(EngineOptions options, EventLoop& loop)
    : options_(std::move(options)), loop_(&loop) {
  init();
}

Engine::~Engine() = default;

void Engine::setNotifier(Notifier* notifier) {
  notifier_ = notifier;
  portfolio_->setNotifier(notifier);
}

void Engine::startTimers() {
  shell_->startTimers();
  prices_->startTimer();
  portfolio_->startTimers();
}

void Engine::init() {
  if (!options_.lang.empty()) setLanguage(options_.lang);
  if (!options_.devnet.empty() && !options_.devnet.starts_with("http://") &&
      !options_.devnet.starts_with("https://")) {
    throw std::invalid_argument("the devnet URL must start with http:// or https://");
  }
  if (!options_.devnet.empty() && !setDevnetBase(options_.devnet)) {
    throw std::invalid_argument("the devnet URL must be an http(s) origin without query: " +
                                options_.devnet);
  }
  // A program that makes its own store needs no folder, so defaultDataDir must not stop it by
  // throwing where HOME is unset.
  if (options_.dataDir.empty() && !options_.makeStore) {
    options_.dataDir = defaultDataDir(!options_.devnet.empty());
  }
  if (options_.makeStore) {
    store_ = options_.makeStore(checkStoreShapes);
  } else if (options_.memoryStore) {
    store_ = std::make_unique<MemoryStore>();
  } else {
    store_ = FileStore::open(options_.dataDir, checkStoreShapes);
  }
  http_ = options_.makeHttp ? options_.makeHttp() : nullptr;
  // Covers a missing factory and one that returns null, so http_ can be dereferenced from here on.
  if (!http_) http_ = std::make_unique<NoHttp>();
  chains_ = std::make_unique<ChainAccess>(*http_);
  chains_->setBackendBase(earningsConfig().apiBase);
  backend_ = std::make_unique<services::ServiceBackend>(*http_, *loop_, earningsConfig().apiBase);
  wallet_ = std::make_unique<WalletState>(*store_, loop_->clock());
  // Set before the state is loaded, so that keys announced during loading can reach the chain
  // access too.
  wallet_->setApiKeysListener(
      [this](const std::string& tronApiKey, const std::string& etherscanKey) {
        chains_->setApiKeys(tronApiKey, etherscanKey);
      });
  wallet_->loadStartupState();
  kdf_ = std::make_unique<KdfPool>(options_.recordParams);
  // walletContext dereferences wallet_ and kdf_, so both must exist by now.
  shell_ = std::make_unique<Shell>(walletContext(), *loop_);
  shell_->setMinuteMs(options_.minuteMs);
  portfolio_ = std::make_unique<Portfolio>(*shell_, *wallet_, *chains_, *loop_);
  registerCoreCommands(router_);
  registerLanguageCommands(router_, *store_);
  registerStateCommands(router_, *wallet_);
  registerNetworkCommands(router_, *wallet_);
  registerChainCommands(router_, *wallet_, *chains_);
  std::shared_ptr<PlanStore> plans = registerTransferCommands(router_, *this);
  registerWalletCommands(router_, *this);
  registerShellCommands(router_, *shell_);
  registerBackendCommands(router_, *this);
  history_ = registerProtectCommands(router_, *this);
  (void)registerMonitorCommands(router_, *this, history_);
  prices_ = registerPriceCommands(router_, *this);
  registerShamirCommands(router_, *this);
  registerInheritanceCommands(router_, *this);
  registerSettingsCommands(router_, *this);
  registerCheckCommands(router_, *this, plans);
  // Both hooks hold a shared_ptr copy: history_ and prices_ are declared after portfolio_ and so
  // are released first, yet their objects must last as long as the portfolio can call them.
  portfolio_->setHistoryDropper(
      [history = history_](const std::string& chain) { history->drop(chain); });
  portfolio_->setPriceRefresher(
      [board = prices_](bool force) -> Task<void> { (void)co_await board->refreshPrices(force); });
  // Moves the link out of the options, so options().deviceLink is null afterwards.
  deviceLink_ = std::move(options_.deviceLink);
  device_ = std::make_unique<device::DeviceManager>(device::hostTransportOpener(deviceLink_));
  registerDeviceCommands(router_, *device_, deviceLink_ != nullptr);
  registerPortfolioCommands(router_, *this);
  registerEnergyCommands(router_, *this);
}

}  // namespace quarnel::app
