// The outside-transfer monitor over a scripted history: which passes raise alarms, what reaches
// the user (notification, toast, security log) and what survives a restart.
#include "app/monitor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "app/engine.h"
#include "core/translate.h"
#include "protect/monitor.h"
#include "wallet/accounts.h"

namespace quarnel::app {
namespace {

// Its seed gives the fixture's accounts their public keys; on Ethereum it yields an address that
// starts with 0x9858 and ends with Eda94.
constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "about";
// Agrees with the wallet's own Ethereum address in the leading 0x9858 and the trailing Eda94 and
// differs in between, the way a poisoned history entry imitates a familiar address.
constexpr const char* kLookalike = "0x9858aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaEda94";

// Permission is granted from the start, so a notification lands in `shown` without a request
// first. Entries stay in the order they were shown, which is why front() is the first alarm.
struct RecordingNotes final : Notifier {
  std::vector<Json> shown;
  bool permissionGranted() override { return true; }
  Task<bool> requestPermission() override { co_return true; }
  void show(const std::string& title, const std::string& body) override {
    shown.push_back(Json{{"title", title}, {"body", body}});
  }
};

// Builds a record that is neither failed nor pending unless the caller says so. Chains other than
// btc and tron get the ETH shape: 250000000000000000 at 18 decimals is 0.25 ETH, the figure the
// alarm texts are checked against.
HistoryRecord record(const std::string& chain, const std::string& txid, const std::string& dir,
                     Millis time) {
  HistoryRecord r;
  r.chain = chain;
  r.txid = txid;
  r.time = time;
  r.dir = dir;
  r.symbol = chain == "btc" ? "BTC" : chain == "tron" ? "TRX" : "ETH";
  r.decimals = chain == "btc" ? 8 : chain == "tron" ? 6 : 18;
  r.amount = chain == "btc" ? Amount(150000) : Amount("250000000000000000");
  r.counterparty = chain == "btc" ? "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu"
                                  : "0x00000000000000000000000000000000000000b0";
  return r;
}

// USDT has 18 decimals on bsc and 6 elsewhere, so the token address and the decimals must change
// together. The `unlimited` flag is computed from the amount by the program's own rule, so a
// script cannot contradict it.
ApprovalRecord approval(const std::string& chain, const std::string& spender, Amount amount) {
  ApprovalRecord a;
  a.chain = chain;
  a.token = chain == "bsc" ? "0x55d398326f99059fF775485246999027B3197955"
                           : "0xdAC17F958D2ee523a2206206994597C13D831ec7";
  a.symbol = "USDT";
  a.decimals = chain == "bsc" ? 18 : 6;
  a.spender = spender;
  a.amount = amount;
  a.unlimited = isUnlimitedAllowance(amount);
  return a;
}

// An engine with an unlocked wallet whose chains are all loaded; the monitor's history and
// approvals come from the script below instead of the network.
struct MonitorFixture {
  // The wallet is put straight into the state instead of being created through the engine.
  // resetCaches has to come before loadBalances, because it discards balance entries and would
  // leave no chain loaded for the monitor.
  MonitorFixture() : clock(1'700'000'000'000), loop(clock) {
    EngineOptions options;
    options.memoryStore = true;
    options.lang = "en";
    engine = std::make_unique<Engine>(std::move(options), loop);
    engine->setEventSink([this](const std::string& event, const Json& payload) {
      events.push_back(Json{{"event", event}, {"payload", payload}});
    });
    AppState& state = engine->wallet().state();
    state.accounts = Json::array({Json{{"id", "00112233445566ff"},
                                       {"name", "Main"},
                                       {"kind", "hot"},
                                       {"fingerprint", 1},
                                       {"xpubs", xpubsToJson(accountXpubs(seedRoot(kPhrase)))},
                                       {"createdAt", 1}}});
    state.settings["mode"] = "mainnet";
    state.unlocked = true;
    // Writing accounts and settings to the memory store is what lets a test play a restart later:
    // loadProfile("main") reads them back from there.
    loop.run(engine->wallet().saveWallets());
    loop.run(engine->wallet().saveSettings());
    engine->shell().resetCaches();
    loadBalances();
    monitor = makeMonitor();
  }
  // The monitor goes first because it was handed the engine's shell and wallet. Both go before the
  // other members, since their callbacks reach into `events`, `history` and `approvals`, which are
  // declared later and would otherwise be destroyed earlier. The language is shared by the
  // process, so it is set back after the engine's "en".
  ~MonitorFixture() {
    monitor.reset();
    engine.reset();
    setLanguage("uk");
  }

  // An empty balance list is enough for a chain to count as loaded. The current generation is
  // passed for both arguments, so the entry belongs to the present state of the caches.
  void loadBalances() {
    Shell& shell = engine->shell();
    for (const char* chain : {"btc", "eth", "bsc", "tron"})
      (void)shell.balances().store(chain, Json{{"chain", chain}, {"balances", Json::array()}},
                                   shell.generation(), shell.generation());
  }

  // Builds a monitor with no memory of its own over the same engine, so calling it a second time
  // stands for a restart. Without an argument there is no reporter, and own transactions are
  // recorded without being reported.
  std::unique_ptr<Monitor> makeMonitor(Monitor::OwnReporter reportOwn = {}) {
    auto loader =
        std::make_shared<HistoryLoader>(engine->shell(), engine->wallet(), engine->chains());
    return std::make_unique<Monitor>(Monitor::Parts{
        .shell = engine->shell(),
        .wallet = engine->wallet(),
        .history = loader,
        .loop = loop,
        .fetchHistory = [this](Json, std::string, std::string chain)
            -> Task<std::vector<HistoryRecord>> { return script(chain); },
        .fetchApprovals = [this](Json, std::string, std::string chain) -> Task<ApprovalList> {
          return scriptApprovals(chain);
        },
        .reportOwn = std::move(reportOwn),
        .notifier = [this]() -> Notifier* { return &notes; },
        .indexerDown = {},
    });
  }

  // A coroutine, so the exception for a failing chain surfaces where the result is awaited, not
  // where the call is made. The records are copied out, and a chain without a script yields an
  // empty history.
  Task<std::vector<HistoryRecord>> script(std::string chain) {
    if (failing.contains(chain)) throw std::runtime_error("indexer down");
    co_return history[chain];
  }
  Task<ApprovalList> scriptApprovals(std::string chain) {
    ApprovalList list;
    for (const ApprovalRecord& a : approvals)
      if (a.chain == chain) list.records.push_back(a);
    co_return list;
  }

  Json pass() {
    Json result = loop.run(monitor->run());
    loop.run(loop.sleep(1));  // the notifications are spawned
    return result;
  }
  // The txids of the foreign events and the texts of the approval events added since `from`.
  std::vector<std::string> alarmsSince(std::size_t from) const {
    const Json& log = engine->wallet().state().watch["events"];
    std::vector<std::string> out;
    // The log keeps its newest entry at index 0, so the entries added since `from` are the first
    // size - from. Inserting each at the front turns them into the order raised: with 5 entries
    // and from = 3, log[0] and log[1] come out as log[1], log[0]. Writing the bound as a sum
    // avoids an unsigned subtraction that could wrap.
    for (std::size_t i = 0; i + from < log.size(); ++i) {
      const Json& e = log[i];
      out.insert(out.begin(), e["kind"] == "foreign" ? e["txid"].get<std::string>()
                                                     : e["text"].get<std::string>());
    }
    return out;
  }
  // Take this before a pass and give it to alarmsSince afterwards to get what that pass added.
  std::size_t logSize() const { return engine->wallet().state().watch["events"].size(); }

  // The declaration order matters: the loop is built from the clock, so the clock must come first
  // and outlive it.
  VirtualClock clock;
  EventLoop loop;
  RecordingNotes notes;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<Monitor> monitor;
  std::vector<Json> events;
  std::map<std::string, std::vector<HistoryRecord>> history;
  // Chains listed here throw from script() until they are removed; their scripted records stay in
  // `history` meanwhile.
  std::set<std::string> failing;
  std::vector<ApprovalRecord> approvals;
};

const Millis kMinute = 60000;

// The steps share one fixture and build on each other, so they cannot be reordered or run alone.
// Each changes the script, runs one pass and compares just the alarms which that pass added.
TEST(Monitor, ScriptedHistoryRaisesExactlyTheAlarmsItShould) {
  MonitorFixture f;
  // Serves as an allowance far above any real balance. The alarm text for the stranger says "all
  // your USDT", so this amount counts as unlimited.
  const Amount twoTo96 = Amount(1) << 96;
  const std::string uniswap = "0x000000000022D473030F116dDEE9F6B43aC78BA3";
  const std::string pancake = "0x13f4EA83D0bd40E75C8222255bc855a974568Dd4";
  const std::string stranger = "0x00000000000000000000000000000000000000c1";
  // Puts the scripted records ten minutes in the past; the steps add a few milliseconds to it to
  // keep later records newer.
  Millis t = f.clock.now() - 10 * kMinute;

  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> alarms;  // in the order raised
  };
  const std::vector<Step> steps = {
      {"the first pass notes everything silently, however much went out",
       [&] {
         // Histories are listed newest first, here t before t - 5, which is why later steps insert
         // at the front. Three outgoing transfers and a self-transfer raise nothing, because the
         // first look at a chain only sets the starting point.
         f.history["btc"] = {record("btc", "b1", "out", t), record("btc", "b0", "in", t - 5)};
         f.history["eth"] = {record("eth", "0xe2", "out", t), record("eth", "0xe1", "self", t - 1)};
         f.history["tron"] = {record("tron", "t1", "out", t)};
         f.approvals = {approval("eth", uniswap, twoTo96)};
       },
       {}},
      {"a transaction this program broadcast is never alarmed, whatever the case of its id",
       [&] {
         (void)f.loop.run(f.monitor->recordOwnTransaction("mainnet", "eth", "0xABC0"));
         // The program recorded 0xABC0 while the history says 0xabc0, so the comparison must
         // ignore case. Recording has to happen before the pass, or this record would be alarmed
         // like any other outgoing one.
         f.history["eth"].insert(f.history["eth"].begin(), record("eth", "0xabc0", "out", t + 1));
       },
       {}},
      {"the same seed used by another program is alarmed once",
       [&] {
         // Apart from its id and time this record equals the previous one; the missing own record
         // is what makes it foreign. The alarm keeps the id's spelling from the history.
         f.history["eth"].insert(f.history["eth"].begin(), record("eth", "0xF00D", "out", t + 2));
       },
       {"0xF00D"}},
      {"and not again on the next pass", [] {}, {}},
      {"incoming and failed records raise nothing; a self-transfer and a pending send do",
       [&] {
         // Four Tron records arrive together, newest first. Of these the failed and the incoming
         // one stay silent, and the pending one at t + 5 is alarmed before the self-transfer at t
         // + 4, so alarms follow the order of the history.
         HistoryRecord failed = record("tron", "t-failed", "out", t + 3);
         failed.failed = true;
         HistoryRecord pending = record("tron", "t-pending", "out", t + 5);
         pending.pending = true;
         f.history["tron"].insert(f.history["tron"].begin(),
                                  {pending, record("tron", "t-self", "self", t + 4), failed,
                                   record("tron", "t-in", "in", t + 3)});
       },
       {"t-pending", "t-self"}},
      {"a zero-value transfer planted by a poisoner looks outgoing and is alarmed",
       [&] {
         // Nothing leaves the wallet here: the amount is 0 and the token is the real USDT
         // contract. The alarm goes by direction, not by amount, and the lookalike counterparty
         // earns the record the warning checked at the end.
         HistoryRecord poison = record("eth", "0xpoison", "out", t + 6);
         poison.amount = 0;
         poison.symbol = "USDT";
         poison.decimals = 6;
         poison.token = "0xdAC17F958D2ee523a2206206994597C13D831ec7";
         poison.knownToken = true;
         poison.counterparty = kLookalike;
         f.history["eth"].insert(f.history["eth"].begin(), poison);
       },
       {"0xpoison"}},
      {"a chain whose history fails is skipped without a word",
       [&] {
         // b2 appears while btc cannot be read. It must not be marked as seen during this pass,
         // otherwise the next step would find nothing to alarm.
         f.failing = {"btc"};
         f.history["btc"].insert(f.history["btc"].begin(), record("btc", "b2", "out", t + 7));
       },
       {}},
      {"and alarmed once it answers again", [&] { f.failing.clear(); }, {"b2"}},
      {"a new BNB Chain approval within the hour after an own Ethereum transaction is taken as "
       "the program's own",
       [&] {
         // Approvals are checked less often than history, so the clock has to move before the new
         // one is looked at. The own transaction 0xABC0 is then about 16 minutes old, and being on
         // eth it also accounts for an approval on bsc.
         f.clock.advance(16 * kMinute);  // the next approval check is due
         f.approvals.push_back(approval("bsc", pancake, twoTo96 - 1));
       },
       {}},
      {"an approval two hours after the last own transaction of the family is alarmed",
       [&] {
         // About 2 hours 16 minutes have now passed since 0xABC0, so it no longer accounts for an
         // approval. The Tron transaction recorded at this moment is fresh but belongs to another
         // family and does not excuse one on Ethereum.
         f.clock.advance(2 * 60 * kMinute);
         (void)f.loop.run(f.monitor->recordOwnTransaction("mainnet", "tron", "t-own"));
         f.approvals.push_back(approval("eth", stranger, twoTo96));
       },
       {"0x00000000000000000000000000000000000000c1 can spend all your USDT (Ethereum)"}},
      {"with the monitor off nothing is looked at and nothing is noted",
       [&] {
         // 0xwhileoff must stay unnoted while the monitor is off, so that the next step can alarm
         // it. That step erases the key instead of setting it to true, which shows that a missing
         // setting means on.
         f.engine->wallet().state().settings["watchOut"] = false;
         f.history["eth"].insert(f.history["eth"].begin(),
                                 record("eth", "0xwhileoff", "out", t + 9));
       },
       {}},
      {"switched on again, what came meanwhile is alarmed",
       [&] { f.engine->wallet().state().settings.erase("watchOut"); },
       {"0xwhileoff"}},
  };

  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // The length is read after the change and before the pass, so the comparison covers the pass
    // alone.
    const std::size_t before = f.logSize();
    (void)f.pass();
    EXPECT_EQ(f.alarmsSince(before), step.alarms);
  }

  // What reached the user for the outside transfer and the approval.
  EXPECT_EQ(f.notes.shown.front(),
            (Json{{"title", "⚠️ A transfer not from this app"},
                  {"body",
                   "0.25 ETH · Ethereum · Main. If it wasn't you, the key is stolen: move "
                   "the funds to a new wallet."}}));
  std::vector<std::string> toasts;
  for (const Json& e : f.events)
    if (e["event"] == "toast") toasts.push_back(e["payload"]["text"]);
  // The first alarm of the whole run is 0xF00D, so both front() checks describe the same transfer.
  EXPECT_EQ(toasts.front(),
            "⚠️ A transfer left the wallet that this app didn't make: 0.25 ETH · "
            "Ethereum · Main");
  // Equal counts show that no alarm reached the user through one channel without the other.
  EXPECT_EQ(f.notes.shown.size(), toasts.size());
  // Index 0 is the latest entry, the one for 0xwhileoff.
  const Json& newest = f.engine->wallet().state().watch["events"][0];
  EXPECT_EQ(newest["kind"], "foreign");
  EXPECT_EQ(newest["accountId"], "00112233445566ff");
  EXPECT_EQ(newest["chain"], "eth");
  // The poisoning mark is kept in the history the monitor hands to the screens.
  const Json& eth = f.engine->shell().views().history["eth"];
  bool marked = false;
  for (const Json& item : eth["items"])
    marked |= item["txid"] == "0xpoison" && item.contains("warning");
  EXPECT_TRUE(marked);

  // A restart reads the memory from the store: nothing seen before is news.
  const std::size_t before = f.logSize();
  // Replaces the state in memory with what the store holds. The wallet has to be unlocked again by
  // hand, and the new monitor starts without anything the old one kept in memory.
  f.engine->wallet().loadProfile("main");
  f.engine->wallet().state().unlocked = true;
  f.monitor = f.makeMonitor();
  Json again = f.pass();
  EXPECT_TRUE(again["ran"].get<bool>());
  // Confirms that approvals were looked at in this pass, although the clock was not advanced for
  // it; otherwise the empty alarm list below would say nothing about them.
  EXPECT_TRUE(again["approvalsChecked"].get<bool>());
  EXPECT_EQ(f.alarmsSince(before), std::vector<std::string>{});
}

// The first pass marks 0xe1 as seen for the first wallet. Everything after it turns on 0xe2, which
// arrives in a pass that the wallet change interrupts.
TEST(Monitor, PassesDoNotOverlapAndStopWhenTheWalletChanges) {
  MonitorFixture f;
  f.history["eth"] = {record("eth", "0xe1", "out", 1)};
  (void)f.pass();
  // A second wallet becomes current while the first one's history is on its way.
  f.engine->wallet().state().accounts.push_back(
      Json{{"id", "aaaaaaaaaaaaaaaa"},
           {"name", "Other"},
           {"kind", "hot"},
           {"fingerprint", 2},
           {"xpubs", xpubsToJson(accountXpubs(seedRoot(kPhrase)))},
           {"createdAt", 2}});
  f.history["eth"].insert(f.history["eth"].begin(), record("eth", "0xe2", "out", 2));
  f.monitor = std::make_unique<Monitor>(Monitor::Parts{
      .shell = f.engine->shell(),
      .wallet = f.engine->wallet(),
      .history = std::make_shared<HistoryLoader>(f.engine->shell(), f.engine->wallet(),
                                                 f.engine->chains()),
      .loop = f.loop,
      .fetchHistory = [&f](Json, std::string,
                           std::string chain) -> Task<std::vector<HistoryRecord>> {
        // The inner lambda captures nothing and takes its data as parameters, which the coroutine
        // keeps in its own frame. With captures instead, resuming after the sleep could read a
        // closure that is already gone.
        return [](MonitorFixture* fx, std::string c) -> Task<std::vector<HistoryRecord>> {
          co_await fx->loop.sleep(1000);
          co_return fx->history[c];
        }(&f, chain);
      },
      .fetchApprovals = [&f](Json, std::string, std::string chain) -> Task<ApprovalList> {
        return f.scriptApprovals(chain);
      },
      .reportOwn = {},
      .notifier = {},
      .indexerDown = {}});
  Json firstResult;
  // Spawned rather than run to its end, so the test can act while the pass is under way. The
  // result is written through a pointer, so `firstResult` must live until the loop has finished
  // the pass.
  f.loop.spawn([](Monitor* m, Json* out) -> Task<void> { *out = co_await m->run(); }(
                                             f.monitor.get(), &firstResult));
  f.loop.run(f.loop.sleep(10));  // the first pass waits for the Bitcoin history
  // The second call returns at once with ran = false instead of waiting for the pass in progress.
  EXPECT_FALSE(f.loop.run(f.monitor->run())["ran"].get<bool>());
  f.engine->wallet().state().settings["currentId"] = "aaaaaaaaaaaaaaaa";
  // Longer than four chains need even one after another: 4 × 1000 ms.
  f.loop.run(f.loop.sleep(5000));
  // A pass cut short by a wallet change still reports that it ran.
  EXPECT_TRUE(firstResult["ran"].get<bool>());
  // Nothing of the first wallet was stored under the second, and 0xe2 was not taken as seen.
  const Json& seen = f.engine->wallet().state().watch["seen"];
  EXPECT_FALSE(seen.contains("aaaaaaaaaaaaaaaa:mainnet:eth"));
  // Seen ids are stored per wallet, mode and chain. As 0xe2 is absent from the first wallet's
  // list, it is still news there.
  EXPECT_EQ(seen["00112233445566ff:mainnet:eth"], Json::array({"0xe1"}));
  EXPECT_EQ(f.logSize(), 0u);
}

// Recording an own transaction and reporting it are separate: all four below are remembered, two
// are reported.
TEST(Monitor, OwnTransactionsReachTheBotOnlyWithALinkOnTheMainNetworks) {
  MonitorFixture f;
  std::vector<Json> reported;
  bool failing = false;
  f.monitor =
      f.makeMonitor([&](std::string code, std::string chain, std::string txid) -> Task<void> {
        // The `failing` flag is copied when the report starts, and the item is stored before the
        // throw. An attempt that fails therefore still shows up in `reported`.
        return [](std::vector<Json>* out, bool fail, Json item) -> Task<void> {
          out->push_back(std::move(item));
          if (fail) throw std::runtime_error("bot unreachable");
          co_return;
        }(&reported, failing, Json::array({code, chain, txid}));
      });
  auto record = [&](const char* mode, const char* chain, const char* txid) {
    f.loop.run(f.monitor->recordOwnTransaction(mode, chain, txid));
    f.loop.run(f.loop.sleep(1));  // the report is sent beside the broadcast
  };
  record("mainnet", "eth", "0xAA");  // no link yet
  f.engine->wallet().state().settings["tgCode"] = "LINK42";
  record("testnet", "eth", "0xBB");
  // Read before the call, because the helper lets a millisecond pass after recording and the
  // stored time must equal the moment of the call.
  const Millis tronAt = f.clock.now();
  record("mainnet", "tron", "Cc");
  failing = true;
  record("mainnet", "bsc", "0xDD");  // a bot that fails changes nothing here
  // 0xAA had no link and 0xBB was on the test network, so neither is here. The reporter gets the
  // id as "Cc", in its original spelling.
  EXPECT_EQ(reported, (std::vector<Json>{Json::array({"LINK42", "tron", "Cc"}),
                                         Json::array({"LINK42", "bsc", "0xDD"})}));
  const Json& own = f.engine->wallet().state().watch["own"];
  ASSERT_EQ(own.size(), 4u);
  // Own transactions are kept oldest first, so index 2 is the third one recorded. The id is stored
  // in lower case, which is what makes the later comparison with the history independent of case.
  EXPECT_EQ(own[2], (Json{{"id", "cc"}, {"t", tronAt}, {"chain", "tron"}}));
  // And it is what a restart reads.
  f.engine->wallet().loadProfile("main");
  // No save is called in this test, so the four entries come back because recordOwnTransaction
  // stored them itself.
  EXPECT_EQ(f.engine->wallet().state().watch["own"].size(), 4u);
}

}  // namespace
}  // namespace quarnel::app
