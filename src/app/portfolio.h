#pragma once
// The portfolio's engine side: loading each chain's balances into the shell's balance cache,
// noticing incoming funds, the quiet reload every 120000 ms while unlocked, and the rows and
// totals the portfolio page draws.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/router.h"
#include "app/shell.h"
#include "chains/access.h"
#include "core/amount.h"
#include "core/event_loop.h"
#include "core/json.h"
#include "core/platform/notifier.h"
#include "core/task.h"
#include "wallet/state.h"

namespace quarnel::app {

/// How often loaded chains are reloaded quietly in the background.
inline constexpr Millis kBalanceReloadMs = 120000;

/// How the screens show a chain: its display name, token standard (empty for Bitcoin),
/// colour and short name.
struct ChainDisplay {
  std::string_view key;
  std::string_view name;
  std::string_view standard;
  std::string_view colour;
  std::string_view shortName;
};

/// The four chains in chain order.
[[nodiscard]] const std::array<ChainDisplay, 4>& chainDisplays();
/// The display of `chain`; throws std::invalid_argument for another key.
[[nodiscard]] const ChainDisplay& chainDisplay(std::string_view chain);

/// How the screens show an asset by its symbol: {name, colour, glyph}; a symbol outside the
/// table gets the symbol as name, a grey colour and its first character (or "?").
[[nodiscard]] Json assetDisplay(std::string_view symbol);

/// The price record {usd, change24h} of `symbol` in `prices` (symbol → record), a leading
/// lower-case "t" removed first (tBNB looks up BNB); null when there is none.
[[nodiscard]] Json priceFor(const Json& prices, std::string_view symbol);

/// The amount in smallest units as a decimal number.
[[nodiscard]] double amountNumber(const Amount& amount, int decimals);

class Portfolio {
 public:
  /// Over the shell's caches, the wallet and the chains' access; all must outlive it.
  Portfolio(Shell& shell, WalletState& wallet, ChainAccess& access, EventLoop& loop);
  ~Portfolio();
  Portfolio(const Portfolio&) = delete;
  Portfolio& operator=(const Portfolio&) = delete;

  /// Where incoming-funds notifications go (engine thread); null shows none.
  void setNotifier(Notifier* notifier) { notifier_ = notifier; }
  /// What refreshAll calls on the main networks to refresh the prices (forced or not).
  void setPriceRefresher(std::function<Task<void>(bool force)> refresher) {
    refreshPrices_ = std::move(refresher);
  }
  /// What forgets a chain's history list once funds arrived on it.
  void setHistoryDropper(std::function<void(const std::string& chain)> dropper) {
    dropHistory_ = std::move(dropper);
  }
  /// Whether the page has a dialog open: the quiet reload skips its tick meanwhile.
  void setModalOpen(bool open) { modalOpen_ = open; }

  /// Loads `chain` of the current wallet into the balance cache. Unless `quiet` and the chain
  /// already has an entry, the entry turns "loading" first. The result is dropped when the
  /// generation moved on meanwhile, and in a quiet load a failure is dropped while a loaded
  /// entry exists. A larger amount than last seen (same wallet, mode, chain and asset) is
  /// announced when notifications are on, and drops the chain's history cache. Every change of
  /// the entry is sent as a "balances" event. Gives the entry as the page sees it.
  [[nodiscard]] Task<Json> loadChainBalances(std::string chain, bool quiet);
  /// With `force` resetCaches first; then loads every chain without an entry (at once) and,
  /// on the main networks, refreshes the prices. Completes when those loads have.
  [[nodiscard]] Task<void> refreshAll(bool force);

  /// The rows of every loaded balance, in chain order, then sorted by value (largest first),
  /// then non-zero amounts before zero ones; prices only on the main networks.
  [[nodiscard]] Json assetRows() const;
  /// Everything the portfolio page draws: chains with their state, the rows, total, 24-hour
  /// change and what the hero's sub-line needs.
  [[nodiscard]] Json view() const;
  /// Dollars of an amount of `symbol`; nothing outside the main networks or without a price.
  [[nodiscard]] std::optional<double> usdValue(std::string_view symbol, const Amount& amount,
                                               int decimals) const;

  /// Starts the quiet reload every 120000 ms, once; each tick reloads every loaded chain
  /// while unlocked, with a wallet and no dialog open.
  void startTimers();
  /// One tick of that timer: the chains it reloaded (tests).
  std::vector<std::string> reloadTick();

 private:
  [[nodiscard]] static Task<void> reloadLoop(Portfolio* self, std::shared_ptr<bool> alive);
  void noteAmounts(const Json& snapshot, const std::string& walletId, const std::string& walletName,
                   const std::string& mode);
  void emitEntry(const std::string& chain) const;

  Shell& shell_;
  WalletState& wallet_;
  ChainAccess& access_;
  EventLoop& loop_;
  Notifier* notifier_ = nullptr;
  std::function<Task<void>(bool)> refreshPrices_;
  std::function<void(const std::string&)> dropHistory_;
  bool modalOpen_ = false;
  bool timersStarted_ = false;
  // The last amount seen per wallet id, mode, chain and asset; kept for the life of the
  // process, through locks and resetCaches.
  std::map<std::string, Amount> seenAmounts_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

/// The page's view of a balance entry: the snapshot without the Bitcoin wallet state, with
/// `receivePath` (the next receive address's key path) for Bitcoin; "loading" and null as
/// they are.
[[nodiscard]] Json pageEntry(const Json& entry);

}  // namespace quarnel::app
