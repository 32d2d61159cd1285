/*
 * Builds the Monitor from the engine's services and wires it to what drives it: the sent hook, a
 * periodic pass, a pass after unlock, and the router's commands. The hook holds the monitor
 * weakly, while the timer, the unlock handler and the commands that use it share ownership.
 * Automatic passes go through a wrapper that logs their errors; a pass asked for by command lets
 * its error reach the caller. Command handlers read what they need from their arguments before
 * they first wait.
 */
#include "app/monitor_commands.h"

#include <iostream>
#include <stdexcept>

#include "app/args.h"
#include "app/engine.h"
#include "app/state_commands.h"
#include "chains/transfer.h"
#include "protect/monitor.h"

namespace quarnel::app {

namespace {

// Takes its parameters by value, so the coroutine frame owns them while it is suspended, whatever
// becomes of the hook's closure. A monitor that is already gone makes this a no-op.
Task<void> recordThrough(std::weak_ptr<Monitor> weak, std::string mode, std::string chain,
                         std::string txid) {
  // The locked pointer lives in the frame across the wait, so the monitor cannot be destroyed
  // halfway through recording.
  if (auto monitor = weak.lock())
    co_await monitor->recordOwnTransaction(std::move(mode), std::move(chain), std::move(txid));
}

Task<void> runQuietly(std::shared_ptr<Monitor> monitor) {
  // Nobody reads the result of a timed or unlock pass, so an error ends here as one line on stderr
  // and the next pass starts as usual.
  try {
    (void)co_await monitor->run();
  } catch (const std::exception& error) {
    std::cerr << "monitor: " << error.what() << "\n";
  }
}

Json listJson(const ApprovalList& list) {
  // Starts as an array so that no approvals give [] and not null.
  Json records = Json::array();
  for (const ApprovalRecord& record : list.records) records.push_back(approvalRecordJson(record));
  // Passing on `complete` lets the caller tell a list that is empty from one that could not be
  // read in full.
  return Json{{"list", std::move(records)}, {"complete", list.complete}};
}

}  // namespace

std::shared_ptr<Monitor> registerMonitorCommands(Router& router, Engine& engine,
                                                 std::shared_ptr<HistoryLoader> history) {
  ChainAccess& access = engine.chains();
  services::ServiceBackend& backend = engine.backend();
  WalletState& wallet = engine.wallet();
  // The callbacks keep access, backend and engine by reference, so the engine has to outlive the
  // monitor and the commands. The notifier and the indexer state are asked for at each call, not
  // fixed at registration.
  Monitor::Parts parts{
      .shell = engine.shell(),
      .wallet = wallet,
      .history = history,
      .loop = engine.loop(),
      .fetchHistory = [history](Json account, std::string mode,
                                std::string chain) -> Task<std::vector<HistoryRecord>> {
        return history->fetchRecords(std::move(account), std::move(mode), std::move(chain));
      },
      .fetchApprovals = [&access](Json account, std::string mode,
                                  std::string chain) -> Task<ApprovalList> {
        return approvalsFor(access, std::move(account), std::move(mode), std::move(chain));
      },
      .reportOwn = [&backend](std::string code, std::string chain, std::string txid) -> Task<void> {
        return backend.watchOwn(std::move(code), std::move(chain), std::move(txid));
      },
      .notifier = [&engine]() { return engine.notifier(); },
      .indexerDown = [&access]() { return access.evmIndexerDown(); },
  };
  auto monitor = std::make_shared<Monitor>(std::move(parts));

  // A weak pointer here keeps the installed hook from extending the monitor's life.
  setSentHook([weak = std::weak_ptr<Monitor>(monitor)](std::string mode, std::string chain,
                                                       std::string txid) {
    return recordThrough(weak, std::move(mode), std::move(chain), std::move(txid));
  });
  engine.shell().addPeriodic("monitor", kMonitorPeriodMs,
                             [monitor]() -> Task<void> { return runQuietly(monitor); });
  // The pass is spawned, so the unlock handler returns without waiting for the network.
  engine.shell().onUnlock([monitor, &engine]() { engine.loop().spawn(runQuietly(monitor)); });

  router.add("approvalsFor", "{chain, walletId?, mode?}",
             "the token approvals of one chain: {list: [{chain, token, symbol, decimals, spender, "
             "spenderName?, amount, unlimited}], complete}",
             [&wallet, &access](const Json& args) -> Task<Json> {
               std::string chain = chainArg(args);
               std::string mode = modeArg(args, wallet);
               Json account = walletArg(args, wallet);
               // The arguments were copied into locals above, in an order that reports a bad chain
               // before a bad mode or wallet.
               co_return listJson(co_await approvalsFor(access, std::move(account), std::move(mode),
                                                        std::move(chain)));
             });
  router.add("loadApprovals", "{force?}",
             "the current wallet's approvals on eth, bsc and tron: {list, errors, indexerDown, "
             "walletId, mode}; reused unless forced",
             [&wallet, monitor](const Json& args) -> Task<Json> {
               requireUnlocked(wallet);
               co_return co_await monitor->loadApprovals(flagArg(args, "force"));
             });
  // Only reads what the shell holds and starts no load, so null is a normal answer before the
  // first loadApprovals.
  router.add("approvalsView", "{}",
             "the approvals list kept for the page: null, \"loading\" or "
             "the loaded view",
             [&engine](const Json&) -> Task<Json> { co_return engine.shell().views().approvals; });
  router.add("reloadApprovalsLater", "{delayMs?}",
             "loads the approvals again with force after delayMs (15000 by default), then sends "
             "the event \"approvals\"",
             [&wallet, monitor](const Json& args) -> Task<Json> {
               requireUnlocked(wallet);
               Millis delay = kApprovalsReloadMs;
               if (const Json* value = optionalField(args, "delayMs")) {
                 // Fractions and text are refused along with values out of range: 600000 passes,
                 // 600001 and 1.5 throw.
                 if (!value->is_number_integer() || value->get<Millis>() < 0 ||
                     value->get<Millis>() > 600000)
                   throw std::invalid_argument("field 'delayMs' must be a whole number 0..600000");
                 delay = value->get<Millis>();
               }
               // Only schedules the load, so the answer comes at once and gives the delay in
               // force: {} answers {"delayMs": 15000}.
               monitor->reloadApprovalsLater(delay);
               co_return Json{{"delayMs", delay}};
             });
  router.add(
      "runMonitor", "{}",
      "one pass of the outside-transfer monitor, after the one that runs: {ran, alarms, "
      "baselines, approvalsChecked}",
      [monitor](const Json&) -> Task<Json> { co_return co_await monitor->runAfterCurrent(); });
  router.add("recordOwnTransaction", "{chain, txid, mode?}",
             "notes a transaction as made by this wallet, so the monitor never alarms it",
             [&wallet, monitor](const Json& args) -> Task<Json> {
               // All three fields are checked before anything is recorded, so a missing txid
               // leaves no trace.
               std::string mode = modeArg(args, wallet);
               std::string chain = chainArg(args);
               std::string txid = requireString(args, "txid");
               co_await monitor->recordOwnTransaction(std::move(mode), std::move(chain),
                                                      std::move(txid));
               co_return Json::object();
             });
  router.add("securityLog", "{walletId?}",
             "the newest 20 security events of the wallet, newest first: [{t, kind, accountId, "
             "chain?, txid?, text, explorer?}]",
             [&wallet, monitor](const Json& args) -> Task<Json> {
               co_return monitor->securityLog(walletArg(args, wallet));
             });
  return monitor;
}

}  // namespace quarnel::app
