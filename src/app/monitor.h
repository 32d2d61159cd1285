#pragma once
// The outside-transfer monitor and the approvals list of the protection page. A pass looks at
// each loaded chain's history and at the approvals, compares them with the profile's `watch`
// memory and raises an alarm (desktop notification, toast, security-log entry) for what this
// program did not cause. Every broadcast of the program is recorded as its own first.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/history_loader.h"
#include "app/shell.h"
#include "chains/history.h"
#include "core/event_loop.h"
#include "core/platform/notifier.h"
#include "core/shared_flight.h"
#include "core/task.h"
#include "protect/approvals.h"
#include "wallet/state.h"

namespace quarnel::app {

/// How long after a revocation the approvals list is loaded again.
inline constexpr Millis kApprovalsReloadMs = 15000;
/// Events of the current wallet the protection page shows.
inline constexpr std::size_t kShownSecurityEvents = 20;

class Monitor {
 public:
  /// One chain's history of a wallet in a mode, as the history page would fetch it.
  using HistoryFetch = std::function<Task<std::vector<HistoryRecord>>(
      Json account, std::string mode, std::string chain)>;
  /// One chain's approvals of a wallet in a mode.
  using ApprovalsFetch =
      std::function<Task<ApprovalList>(Json account, std::string mode, std::string chain)>;
  /// Tells the Telegram bot (link code, chain, txid) that this program made a transaction.
  using OwnReporter =
      std::function<Task<void>(std::string code, std::string chain, std::string txid)>;

  struct Parts {
    Shell& shell;
    WalletState& wallet;
    std::shared_ptr<HistoryLoader> history;
    EventLoop& loop;
    HistoryFetch fetchHistory;
    ApprovalsFetch fetchApprovals;
    OwnReporter reportOwn;                ///< may be empty
    std::function<Notifier*()> notifier;  ///< may be empty or give null
    std::function<bool()> indexerDown;    ///< the BNB Chain hint; may be empty
  };
  explicit Monitor(Parts parts);

  /// One pass (runMonitor). Does nothing while another pass runs, without a current wallet,
  /// while locked, or with the setting watchOut false. Gives {ran, alarms, baselines,
  /// approvalsChecked}.
  [[nodiscard]] Task<Json> run();
  /// As run, but a pass that is running is waited for first, so that this pass looks at what
  /// is there now (the command).
  [[nodiscard]] Task<Json> runAfterCurrent();

  /// The sent hook: records the transaction as the program's own, and with a Telegram link on
  /// the main networks reports it to the bot (failures ignored).
  [[nodiscard]] Task<void> recordOwnTransaction(std::string mode, std::string chain,
                                                std::string txid);

  /// The approvals view of the current wallet: {list, errors, indexerDown, walletId, mode}.
  /// Joins a load that runs; reuses a filled view unless `force`.
  [[nodiscard]] Task<Json> loadApprovals(bool force);
  /// Loads the approvals again with force after `delayMs`, then announces "approvals".
  void reloadApprovalsLater(Millis delayMs);

  /// The newest 20 security events of the wallet, each with `explorer` when it names a
  /// transaction on a chain.
  [[nodiscard]] Json securityLog(const Json& account) const;

 private:
  [[nodiscard]] bool isCurrent(const std::string& walletId, const std::string& mode) const;
  [[nodiscard]] Task<Json> pass();
  [[nodiscard]] Task<void> alarmTransfer(const Json& account, const std::string& mode,
                                         const HistoryRecord& record);
  [[nodiscard]] Task<void> alarmApproval(const Json& account, const std::string& mode,
                                         const ApprovalRecord& record);
  [[nodiscard]] Task<Json> fetchApprovalsView(Json account, std::string mode);
  void raise(const std::string& title, const std::string& body, const std::string& toast);

  Parts parts_;
  bool running_ = false;
  std::shared_ptr<SharedFlight<Json>> passFlight_;
  std::optional<Millis> lastApprovalCheck_;
  struct Flight {
    int generation = 0;
    std::string walletId;
    std::string mode;
    SharedFlight<Json> work;
  };
  std::shared_ptr<Flight> approvalsFlight_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~Monitor() { *alive_ = false; }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
};

}  // namespace quarnel::app
