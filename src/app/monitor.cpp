/*
 * Compares the current account's fetched history and token approvals with a remembered watch
 * record, and logs and announces what the comparison reports. run() lets one pass through at a
 * time; a pass takes the chains in turn, then the approvals at a slower pace, and saves the record
 * once at the end. recordOwnTransaction() feeds the same record, while loadApprovals() separately
 * serves the approvals view and shares one fetch among its callers. The account, the mode or the
 * monitor itself may go away during an await, so values are copied before it and checked after it.
 */
#include "app/monitor.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <stdexcept>

#include "chains/network.h"
#include "core/amount.h"
#include "core/async.h"
#include "core/platform/notify.h"
#include "core/translate.h"
#include "protect/monitor.h"

namespace quarnel::app {

namespace {

constexpr std::array<const char*, 4> kMonitoredChains = {"btc", "eth", "bsc", "tron"};
constexpr std::array<const char*, 3> kApprovalChains = {"eth", "bsc", "tron"};

std::string textOf(const Json& record, const char* name) {
  auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only an explicit false turns the watch off; a missing or non-boolean setting leaves it on.
bool watchOn(const AppState& state) {
  auto it = state.settings.find("watchOut");
  return it == state.settings.end() || !it->is_boolean() || it->get<bool>();
}

struct ChainApprovals {
  ApprovalList list;
  std::optional<std::string> error;
};

// Turns a failed fetch into a value, so one chain's failure does not throw away the answers of the
// others. The arguments are taken by value because they must live in the coroutine until the fetch
// ends.
Task<ChainApprovals> approvalsOf(Monitor::ApprovalsFetch fetch, Json account, std::string mode,
                                 std::string chain) {
  ChainApprovals out;
  try {
    out.list = co_await fetch(std::move(account), std::move(mode), std::move(chain));
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  co_return out;
}

// Starts one task per chain in the order of kApprovalChains; callers rely on that order to match
// result i with chain i.
Task<std::vector<ChainApprovals>> allApprovals(const Monitor::ApprovalsFetch& fetch,
                                               const Json& account, const std::string& mode) {
  std::vector<Task<ChainApprovals>> tasks;
  for (const char* chain : kApprovalChains)
    tasks.push_back(approvalsOf(fetch, account, mode, chain));
  co_return co_await whenAll(std::move(tasks));
}

}  // namespace

Monitor::Monitor(Parts parts) : parts_(std::move(parts)) {}

// Asked after an await to learn whether its result still belongs to what the user has open;
// locking the wallet also makes it false.
bool Monitor::isCurrent(const std::string& walletId, const std::string& mode) const {
  const Json* current = parts_.wallet.currentAccount();
  return parts_.wallet.state().unlocked && current && textOf(*current, "id") == walletId &&
         parts_.wallet.mode() == mode;
}

void Monitor::raise(const std::string& title, const std::string& body, const std::string& toast) {
  Notifier* notifier = parts_.notifier ? parts_.notifier() : nullptr;
  // Spawned, not awaited, so the toast and the "security" event do not wait for the desktop
  // notification.
  parts_.loop.spawn(notify(notifier, title, body));
  parts_.shell.emit("toast", Json{{"text", toast}, {"kind", "err"}});
  parts_.shell.emit("security", Json::object());
}

Task<void> Monitor::alarmTransfer(const Json& account, const std::string& mode,
                                  const HistoryRecord& record) {
  const std::string detail = formatAmount(record.amount, record.decimals) + " " + record.symbol +
                             " · " + chainConfig(mode, record.chain).name + " · " +
                             textOf(account, "name");
  Json event = Json::object();
  event["kind"] = std::string("foreign");
  event["accountId"] = textOf(account, "id");
  event["chain"] = record.chain;
  event["txid"] = record.txid;
  event["text"] = detail;
  // Logged before raise() emits "security", so a page that reads the log on that event can find
  // the entry.
  co_await parts_.wallet.addSecurityEvent(std::move(event));
  raise(translate("⚠️ Переказ не з цього додатка"),
        translate("{0}. Якщо це не ви — ключ викрадено: переведіть кошти на новий гаманець.",
                  {detail}),
        translate("⚠️ З гаманця пішов переказ, якого не робив цей "
                  "додаток: "
                  "{0}",
                  {detail}));
}

Task<void> Monitor::alarmApproval(const Json& account, const std::string& mode,
                                  const ApprovalRecord& record) {
  const std::string text = translate(
      "{0} може списувати {1} {2} ({3})",
      {record.spenderName.value_or(record.spender),
       record.unlimited ? translate("усі ваші") : formatAmount(record.amount, record.decimals),
       record.symbol, chainConfig(mode, record.chain).name});
  // Carries no txid, so securityLog() gives this entry no explorer link.
  Json event = Json::object();
  event["kind"] = std::string("approval");
  event["accountId"] = textOf(account, "id");
  event["chain"] = record.chain;
  event["text"] = text;
  co_await parts_.wallet.addSecurityEvent(std::move(event));
  raise(translate("⚠️ Новий дозвіл на ваші токени"), text,
        translate("⚠️ Новий дозвіл: {0}. Відкличте його на сторінці «Захист», якщо це "
                  "не "
                  "ви.",
                  {text}));
}

Task<Json> Monitor::run() {
  Json idle{{"ran", false}, {"alarms", 0}, {"baselines", 0}, {"approvalsChecked", false}};
  if (running_) co_return idle;
  const Json* current = parts_.wallet.currentAccount();
  if (!current || !parts_.wallet.state().unlocked || !watchOn(parts_.wallet.state()))
    co_return idle;
  // Set before the first suspension, so a second run() started during the pass gets the idle
  // answer.
  running_ = true;
  auto flight = std::make_shared<SharedFlight<Json>>();
  flight->start();
  passFlight_ = flight;
  try {
    Json result = co_await pass();
    running_ = false;
    flight->finish(result);
    co_return result;
  } catch (...) {
    running_ = false;
    // Those waiting on the flight get the idle answer; the exception goes only to the caller that
    // started the pass.
    flight->finish(idle);
    throw;
  }
}

// Unlike run(), does not settle for the idle answer because a pass is under way. The condition is
// tested again after each wait, since another waiter may have started a new pass first, and the
// local pointer keeps the awaited flight alive when passFlight_ is replaced.
Task<Json> Monitor::runAfterCurrent() {
  while (running_ && passFlight_) {
    std::shared_ptr<SharedFlight<Json>> flight = passFlight_;
    (void)co_await flight->join();
  }
  co_return co_await run();
}

Task<Json> Monitor::pass() {
  // A copy, because the current account can change or disappear while the pass is suspended.
  const Json account = *parts_.wallet.currentAccount();
  const std::string walletId = textOf(account, "id");
  const std::string mode = parts_.wallet.mode();
  const std::shared_ptr<bool> alive = alive_;
  int alarms = 0;
  int baselines = 0;
  bool changed = false;
  bool approvalsChecked = false;
  // The alive flag is tested first: isCurrent() reads members, which are gone once the monitor is
  // destroyed.
  auto ended = [&] { return !*alive || !isCurrent(walletId, mode); };

  for (const char* chain : kMonitoredChains) {
    const Json balance = parts_.shell.balances().entry(chain);
    // A chain without a loaded balance, or whose balance failed, is left out of this pass.
    if (!balance.is_object() || balance.contains("error")) continue;
    std::vector<HistoryRecord> records;
    bool fetched = true;
    try {
      records = co_await parts_.fetchHistory(account, mode, chain);
    } catch (const std::exception&) {
      fetched = false;  // this chain waits for the next pass
    }
    // Comes before anything touches the members or the watch record, so history fetched for an
    // account no longer open is not compared.
    if (ended()) break;
    if (!fetched) continue;
    (void)parts_.history->keep(account, mode, chain, records);
    // Looked up after the fetch, not held across it, so the comparison works on the record as it
    // is now.
    Json& watch = parts_.wallet.state().watch;
    const HistoryComparison comparison =
        compareHistory(watch, seenKey(walletId, mode, chain), records);
    changed = changed || comparison.changed;
    if (comparison.baseline) ++baselines;
    // The alarms are indexes into records, which must therefore stay unchanged until this loop
    // ends.
    for (std::size_t index : comparison.alarms) {
      co_await alarmTransfer(account, mode, records[index]);
      ++alarms;
    }
  }

  const Millis now = parts_.wallet.now();
  if (!ended() && (!lastApprovalCheck_ || now - *lastApprovalCheck_ > kApprovalCheckGapMs)) {
    // Stamped before the fetch, so a failed check also waits out the gap before the next attempt.
    // The test is strict: at exactly kApprovalCheckGapMs no new check starts.
    lastApprovalCheck_ = now;
    const std::vector<ChainApprovals> results =
        co_await allApprovals(parts_.fetchApprovals, account, mode);
    const bool failed = std::any_of(results.begin(), results.end(),
                                    [](const ChainApprovals& r) { return r.error.has_value(); });
    // One failed chain cancels the comparison for all of them, so the remembered approvals stay as
    // they were and no alarm comes from a partial answer.
    if (!failed && !ended()) {
      approvalsChecked = true;
      changed = true;
      std::vector<ApprovalRecord> records;
      std::set<std::string> incomplete;
      for (std::size_t i = 0; i < results.size(); ++i) {
        // The fetch succeeded but did not deliver the full list; compareApprovals() is told which
        // chains these are.
        if (!results[i].list.complete) incomplete.insert(kApprovalChains[i]);
        records.insert(records.end(), results[i].list.records.begin(),
                       results[i].list.records.end());
      }
      const std::vector<std::size_t> raised =
          compareApprovals(parts_.wallet.state().watch, approvalsKey(walletId, mode), records,
                           incomplete, parts_.wallet.now());
      for (std::size_t index : raised) {
        co_await alarmApproval(account, mode, records[index]);
        ++alarms;
      }
      // The page lists them afresh.
      parts_.shell.views().approvals = nullptr;
      // With the cached view now null, the next loadApprovals() fetches even without force.
      parts_.shell.emit("approvals", Json{{"stale", true}});
    }
  }
  if (changed && *alive) co_await parts_.wallet.saveWatch();
  co_return Json{{"ran", true},
                 {"alarms", alarms},
                 {"baselines", baselines},
                 {"approvalsChecked", approvalsChecked}};
}

Task<void> Monitor::recordOwnTransaction(std::string mode, std::string chain, std::string txid) {
  if (!isChainKey(chain))
    throw std::invalid_argument("field 'chain' must be btc, eth, bsc or tron");
  if (txid.empty()) throw std::invalid_argument("field 'txid' must not be empty");
  // Entered in memory before this coroutine first suspends, so a pass comparing history meanwhile
  // already finds the transaction there.
  recordOwn(parts_.wallet.state().watch, chain, txid, parts_.wallet.now());
  const std::string code = textOf(parts_.wallet.state().settings, "tgCode");
  if (!code.empty() && mode == "mainnet" && parts_.reportOwn) {
    // The lambda captures nothing and gets copies as parameters: captures would die with the
    // temporary lambda, while parameters live in the coroutine for as long as the report runs.
    parts_.loop.spawn(
        [](OwnReporter report, std::string c, std::string ch, std::string id) -> Task<void> {
          try {
            co_await report(std::move(c), std::move(ch), std::move(id));
          } catch (const std::exception&) {
            // the bot learns of it later or not at all; the wallet's own memory has it
          }
        }(parts_.reportOwn, code, chain, txid));
  }
  co_await parts_.wallet.saveWatch();
}

// Builds the view without storing it. A failed chain adds "network name: message" to errors, and
// the other chains are still listed.
Task<Json> Monitor::fetchApprovalsView(Json account, std::string mode) {
  const std::vector<ChainApprovals> results =
      co_await allApprovals(parts_.fetchApprovals, account, mode);
  Json list = Json::array();
  Json errors = Json::array();
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].error) {
      errors.push_back(chainConfig(mode, kApprovalChains[i]).name + ": " + *results[i].error);
      continue;
    }
    for (const ApprovalRecord& record : results[i].list.records)
      list.push_back(approvalRecordJson(record));
  }
  co_return Json{{"walletId", textOf(account, "id")},
                 {"mode", mode},
                 {"list", std::move(list)},
                 {"errors", std::move(errors)},
                 {"indexerDown", parts_.indexerDown && parts_.indexerDown()}};
}

// Answers from one of three sources, tried in order: a running fetch for the same generation,
// account and mode, the cached view, or a new fetch. Even with force a matching fetch is joined,
// not repeated.
Task<Json> Monitor::loadApprovals(bool force) {
  const Json* current = parts_.wallet.currentAccount();
  if (!current || !parts_.wallet.state().unlocked)
    throw std::invalid_argument("the approvals need an unlocked wallet");
  const Json account = *current;
  const std::string walletId = textOf(account, "id");
  const std::string mode = parts_.wallet.mode();
  const int generation = parts_.shell.generation();
  Json& view = parts_.shell.views().approvals;
  if (approvalsFlight_ && approvalsFlight_->work.running() &&
      approvalsFlight_->generation == generation && approvalsFlight_->walletId == walletId &&
      approvalsFlight_->mode == mode)
    co_return co_await approvalsFlight_->work.join();
  if (!force && view.is_object() && textOf(view, "walletId") == walletId &&
      textOf(view, "mode") == mode)
    co_return view;

  auto flight = std::make_shared<Flight>();
  flight->generation = generation;
  flight->walletId = walletId;
  flight->mode = mode;
  flight->work.start();
  approvalsFlight_ = flight;
  // A string, not an object, so the cache test above does not take it for a finished view.
  view = "loading";
  const std::shared_ptr<bool> alive = alive_;
  Json entry = co_await fetchApprovalsView(account, mode);
  if (!*alive) co_return entry;
  // A load for another account, mode or generation may have put its own flight here meanwhile;
  // that one must stay.
  if (approvalsFlight_ == flight) approvalsFlight_.reset();
  // An outdated result still goes to this caller and to those who joined, but it neither replaces
  // the cached view nor reaches the page.
  if (parts_.shell.generation() == generation && isCurrent(walletId, mode)) {
    parts_.shell.views().approvals = entry;
    parts_.shell.emit("approvals", entry);
  }
  flight->work.finish(entry);
  co_return entry;
}

void Monitor::reloadApprovalsLater(Millis delayMs) {
  parts_.loop.spawn([](Monitor* self, std::shared_ptr<bool> alive, Millis ms) -> Task<void> {
    co_await self->parts_.loop.sleep(ms);
    // The monitor may have been destroyed during the sleep, so the shared flag is read before self
    // is used again.
    if (!*alive || !self->parts_.wallet.state().unlocked) co_return;
    try {
      (void)co_await self->loadApprovals(true);
    } catch (const std::exception&) {
      // locked or the wallet removed meanwhile: the page loads when it opens
    }
  }(this, alive_, delayMs));
}

Json Monitor::securityLog(const Json& account) const {
  const std::string walletId = textOf(account, "id");
  const std::string mode = parts_.wallet.mode();
  Json out = Json::array();
  const Json& watch = parts_.wallet.state().watch;
  auto events = watch.find("events");
  if (events == watch.end() || !events->is_array()) return out;
  for (const Json& event : *events) {
    // Counts entries already accepted, so events of other accounts do not use up the places.
    if (out.size() >= kShownSecurityEvents) break;
    if (!event.is_object() || textOf(event, "accountId") != walletId) continue;
    Json item = event;
    const std::string chain = textOf(event, "chain");
    const std::string txid = textOf(event, "txid");
    // The id came from an indexer: only the characters of a transaction id go into a link.
    const bool plainId =
        !txid.empty() && txid.size() <= 128 &&
        std::all_of(txid.begin(), txid.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
    // A txid such as "ab/12" fails the character test, and its entry is listed without a link.
    if (plainId && isChainKey(chain))
      item["explorer"] = explorerTxUrl(chainConfig(mode, chain), txid);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace quarnel::app
