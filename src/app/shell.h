#pragma once
// What the engine keeps for the screens between two draws: the balance and view caches with
// their generation, the time of the user's last input, the automatic lock and the lock itself.
// The page draws from these and holds nothing of its own.
//
// Background work runs from unlock to lock. Who registers what:
//   after every unlock (onUnlock)      watched addresses      src/app/backend_commands.cpp
//                                      Bitcoin vault status   the vault's commands
//                                      inheritance renewal    the inheritance commands
//   every 60000 ms                     prices, price alerts   PriceBoard (price_commands.cpp)
//   every 120000 ms, no dialog open    quiet balance reload   Portfolio (portfolio.cpp)
//   every 180000 ms (addPeriodic)      outside-transfer monitor   the monitor's commands
//   every 600000 ms (addPeriodic)      Bitcoin vault status   the vault's commands
//   every 1800000 ms (addPeriodic)     watched addresses      src/app/backend_commands.cpp
//   every 21600000 ms (addPeriodic)    inheritance renewal    the inheritance commands
//   after a Telegram link (onTelegramLinked)   inheritance renewal   the inheritance commands
//   before a wallet is removed (addRemovalStep) its inheritance ends the inheritance commands
// A tick that falls due while the wallet is locked is skipped; locking stops no tick already
// running, so a tick that writes state checks sessionId() before it does.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/router.h"
#include "core/event_loop.h"
#include "core/json.h"
#include "core/task.h"
#include "wallet/state.h"
#include "wallet/wallet_context.h"

namespace quarnel::app {

/// Sends an event to the page: its name and a JSON payload.
using EventSink = std::function<void(const std::string& event, const Json& payload)>;

/// How often the automatic lock looks at the time of the last input.
inline constexpr Millis kAutoLockCheckMs = 15000;
/// The length of one minute of autoLockMin; windows under test shorten it.
inline constexpr Millis kMinuteMs = 60000;

/// Per chain key: nothing, the marker "loading", or the chain's last snapshot for the current
/// account and network mode. A load carries the generation it started under and its result
/// is dropped when the generation has moved on meanwhile.
class BalanceCache {
 public:
  /// The entry of `chain`: null when absent, the text "loading", or the snapshot.
  [[nodiscard]] Json entry(std::string_view chain) const;
  /// Every present entry as {chain: entry}.
  [[nodiscard]] Json entries() const;
  /// Marks `chain` as loading.
  void markLoading(std::string_view chain);
  /// Empties every entry.
  void clear() { entries_ = Json::object(); }
  /// Stores `snapshot` for `chain` unless `startedUnder` is no longer `current`; whether it
  /// was stored.
  [[nodiscard]] bool store(std::string_view chain, Json snapshot, int startedUnder, int current);

 private:
  Json entries_ = Json::object();
};

/// The other views' latest data: prices and their error text, history lists per chain, the
/// approvals list and the TRON resources snapshot of the energy page.
struct ViewCache {
  Json prices;  ///< null until loaded
  std::string priceError;
  Json history = Json::object();  ///< chain key → list of history records
  Json approvals;                 ///< null until loaded
  Json energy;                    ///< null until loaded
};

class Shell {
 public:
  /// The shell over the wallet of `context`, timed by `loop`; both must outlive it.
  Shell(WalletContext context, EventLoop& loop);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  /// Installs where events go (engine thread); an empty sink drops them.
  void setEventSink(EventSink sink) { sink_ = std::move(sink); }
  /// Sends an event to the page through the sink.
  void emit(const std::string& event, const Json& payload) const;

  [[nodiscard]] const WalletState& wallet() const { return context_.wallet; }
  [[nodiscard]] int generation() const { return generation_; }
  [[nodiscard]] BalanceCache& balances() { return balances_; }
  [[nodiscard]] const BalanceCache& balances() const { return balances_; }
  [[nodiscard]] ViewCache& views() { return views_; }
  [[nodiscard]] const ViewCache& views() const { return views_; }

  /// Increments the generation, empties the balance cache and clears the history lists, the
  /// approvals list and the energy snapshot. Prices are kept: they do not depend on the wallet.
  void resetCaches();

  /// The user touched the mouse or the keyboard now.
  void noteActivity() { lastActivity_ = loop_.now(); }
  [[nodiscard]] Millis lastActivity() const { return lastActivity_; }

  /// Tries the main and the duress password (unlockWithPassword); on a match resetCaches and
  /// the activity clock starts anew. Raises UserError "Невірний пароль" when neither opens.
  [[nodiscard]] Task<void> unlockApp(crypto::SecretString password);
  /// resetCaches, then marks the wallet locked and reloads the main profile (lockWallet), then
  /// sends "locked" with the reason ("button" or "idle").
  [[nodiscard]] Task<void> lockApp(std::string reason);

  /// Whether the automatic lock is due now: unlocked, autoLockMin above 0 and more than
  /// autoLockMin minutes since the last input.
  [[nodiscard]] bool autoLockDue() const;
  /// Makes a minute of autoLockMin `minuteMs` long, and the lock's check as much shorter; only
  /// for windows under test. Call before startTimers. Throws std::invalid_argument below 1.
  void setMinuteMs(Millis minuteMs);
  /// How often the automatic lock checks: 15000 ms, shortened with the minute.
  [[nodiscard]] Millis autoLockCheckMs() const;
  /// Changes on every unlock and every lock: work that started in one session compares it
  /// before it writes, so nothing of a profile reaches the one opened after it.
  [[nodiscard]] std::uint64_t sessionId() const { return sessionId_; }
  /// Starts the check of the automatic lock every 15000 ms and the periodic work below, once;
  /// they run while the loop does.
  void startTimers();

  /// Runs `listener` on the engine loop after every successful unlock.
  void onUnlock(std::function<void()> listener) { unlockListeners_.push_back(std::move(listener)); }
  /// Runs `tick` every `periodMs` while unlocked, from startTimers on (a tick that is due while
  /// locked is skipped). A tick's failure is logged and the next one runs as planned.
  void addPeriodic(std::string name, Millis periodMs, std::function<Task<void>()> tick);
  /// The registered periodic work as [{name, periodMs}], in the order of registration.
  [[nodiscard]] Json periodicList() const;

  /// Runs `listener` on the engine loop after the Telegram bot confirmed a link.
  void onTelegramLinked(std::function<void()> listener) {
    telegramListeners_.push_back(std::move(listener));
  }
  /// Runs the listeners of onTelegramLinked.
  void telegramLinked() const;

  /// A feature's share in removing a wallet from the app: `holds` tells whether the wallet has
  /// something of the feature (the removal prompt then adds `warning`, a Ukrainian source
  /// text), `end` ends it before the wallet goes; a failure of `end` stops the removal.
  struct RemovalStep {
    std::string name;
    std::string warning;
    std::function<bool(const std::string& walletId)> holds;
    std::function<Task<void>(std::string walletId)> end;
  };
  void addRemovalStep(RemovalStep step) { removalSteps_.push_back(std::move(step)); }
  [[nodiscard]] const std::vector<RemovalStep>& removalSteps() const { return removalSteps_; }

 private:
  // Runs while the loop does; `alive` tells it when the shell is gone.
  [[nodiscard]] static Task<void> autoLockLoop(Shell* shell, std::shared_ptr<bool> alive);
  struct Periodic {
    std::string name;
    Millis periodMs;
    std::function<Task<void>()> tick;
  };
  [[nodiscard]] static Task<void> periodicLoop(Shell* shell, std::shared_ptr<bool> alive,
                                               Periodic work);

  WalletContext context_;
  EventLoop& loop_;
  EventSink sink_;
  int generation_ = 0;
  BalanceCache balances_;
  ViewCache views_;
  Millis lastActivity_;
  Millis minuteMs_ = kMinuteMs;
  std::uint64_t sessionId_ = 0;
  bool timersStarted_ = false;
  std::vector<std::function<void()>> unlockListeners_;
  std::vector<std::function<void()>> telegramListeners_;
  std::vector<RemovalStep> removalSteps_;
  std::vector<Periodic> periodic_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

/// unlockApp, lockApp, reportActivity, resetCaches, shellState and backgroundWork.
void registerShellCommands(Router& router, Shell& shell);

}  // namespace quarnel::app
