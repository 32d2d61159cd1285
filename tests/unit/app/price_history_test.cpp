// The engine's price timer, price alerts and history loader on virtual time over a fake network.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "../chains/fake_http.h"
#include "app/engine.h"
#include "app/history_loader.h"
#include "app/price_commands.h"
#include "chains/endpoints.h"
#include "chains/network.h"
#include "core/errors.h"
#include "core/translate.h"
#include "wallet/accounts.h"

namespace quarnel::app {
namespace {

using test::FakeHttp;
using test::FakeReply;
using test::startsWith;

// The last word of a BIP-39 phrase carries its checksum, so eleven equal words need a matching
// twelfth. The wallet address in the history tests is derived from this phrase and changes with
// it.
constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Keeps each notification in the order it was shown, so a test can compare counts and texts.
// Permission counts as granted, which keeps prompts out of the alert tests.
class ShownNotifier final : public Notifier {
 public:
  bool permissionGranted() override { return true; }
  Task<bool> requestPermission() override { co_return true; }
  void show(const std::string& title, const std::string& body) override {
    shown.push_back({title, body});
  }
  std::vector<std::pair<std::string, std::string>> shown;
};

// A price answer in CoinGecko's shape, keyed by coin id. Only the bitcoin price varies; TRX stays
// at 0.25, which the alert test relies on to keep its "below 0.2" alert waiting.
std::string coinGecko(double btc) {
  return Json{{"bitcoin", {{"usd", btc}, {"usd_24h_change", 1.5}}},
              {"tron", {{"usd", 0.25}}},
              {"tether", {{"usd", 1}}}}
      .dump();
}

struct Fixture {
  // The clock starts at 2025-12-19 12:00 UTC, two and three hours after the timestamps of the two
  // history records below.
  Fixture() : clock(1'766'145'600'000), loop(clock) {
    EngineOptions options;
    options.memoryStore = true;
    options.lang = "uk";
    // The engine owns the client it gets from this factory, while the tests must still reach
    // `http` to set handlers and count requests. Forward bridges the two with a reference, so
    // `http` has to outlive the engine.
    options.makeHttp = [this] {
      struct Forward final : Http {
        FakeHttp& to;
        explicit Forward(FakeHttp& t) : to(t) {}
        Task<HttpResponse> send(HttpRequest request, std::stop_token stop) override {
          return to.send(std::move(request), stop);
        }
      };
      return std::make_unique<Forward>(http);
    };
    engine = std::make_unique<Engine>(std::move(options), loop);
    engine->setNotifier(&notifier);
    engine->setEventSink([this](const std::string& event, const Json& payload) {
      events.push_back(Json{{"event", event}, {"payload", payload}});
    });
    account = makeHotAccount("Гаманець 1", kPhrase, "", clock.now());
  }
  // The event sink writes to `events`, which is declared after `engine` and would be destroyed
  // before it. Resetting the engine here ends it while everything it refers to still exists.
  ~Fixture() { engine.reset(); }

  // Writes the unlocked state straight into the wallet, with no password involved. The current id
  // must be that of the one account listed, and the caches are reset last, once the new state is
  // complete.
  void unlock(std::string mode = "mainnet") {
    AppState& s = engine->wallet().state();
    s.accounts = Json::array({account});
    s.settings["mode"] = mode;
    // The outside-transfer monitor's own timer is tested with the monitor; its requests
    // would be counted here.
    s.settings["watchOut"] = false;
    s.settings["autoLockMin"] = 0;
    s.settings["currentId"] = account["id"];
    s.unlocked = true;
    engine->shell().resetCaches();
  }
  // Runs the loop until the command's task ends, moving virtual time as the command needs it. What
  // the command throws comes out here, which the EXPECT_THROW checks depend on.
  Json call(const std::string& name, Json args = Json::object()) {
    return loop.run(engine->call(name, args));
  }
  void wait(Millis ms) { loop.run(loop.sleep(ms)); }
  // Lets virtual time pass until `done` holds, looking once a second, for at most `maxMs`.
  bool waitFor(const std::function<bool()>& done, Millis maxMs) {
    // The closure is kept in a local variable because a coroutine lambda reads its captures from
    // the closure object, which must live until the coroutine ends.
    auto watch = [&]() -> Task<bool> {
      // With maxMs 120000 the condition is checked at 0, 1000, ... 120000, and once more after the
      // last sleep, at 121000.
      for (Millis waited = 0; waited <= maxMs; waited += 1000) {
        if (done()) co_return true;
        co_await loop.sleep(1000);
      }
      co_return done();
    };
    return loop.run(watch());
  }
  int count(const std::string& event) const {
    int n = 0;
    for (const Json& e : events) n += e["event"] == event;
    return n;
  }
  int sentTo(const std::string& part) const {
    int n = 0;
    for (const auto& s : http.sent) n += s.request.url.find(part) != std::string::npos;
    return n;
  }

  // Declaration order matters: the loop is built on the clock, and the engine on the loop, so each
  // must come after what it uses.
  VirtualClock clock;
  EventLoop loop;
  FakeHttp http;
  ShownNotifier notifier;
  std::unique_ptr<Engine> engine;
  std::vector<Json> events;
  Json account;
};

TEST(PriceTimer, RefreshesEveryMinuteOnlyWhileUnlockedOnTheMainNetworks) {
  Fixture t;
  t.http.setHandler([](const HttpRequest&) { return FakeReply::json(coinGecko(65000)); });
  t.engine->startTimers();
  // One second more than the timer's period, so at least one tick falls into the locked time.
  t.wait(61000);
  EXPECT_EQ(t.http.sent.size(), 0u);  // locked

  t.unlock();
  // The timer has been running since before the unlock, so the first refresh can come at any point
  // of the next minute. Only the distance between two refreshes is exactly 60000.
  const Millis unlocked = t.clock.now();
  ASSERT_TRUE(t.waitFor([&] { return t.count("prices") == 1; }, 120000));
  EXPECT_LE(t.clock.now() - unlocked, 60000);
  EXPECT_EQ(t.http.sent.size(), 1u);
  EXPECT_EQ(t.call("priceView")["prices"]["BTC"]["usd"], 65000.0);
  EXPECT_EQ(t.call("priceView")["error"], "");
  const Millis first = t.clock.now();
  ASSERT_TRUE(t.waitFor([&] { return t.count("prices") == 2; }, 120000));
  EXPECT_EQ(t.clock.now() - first, 60000);
  EXPECT_EQ(t.http.sent.size(), 2u);

  // The mode is changed without restarting the timers, so a tick has to look at the current mode.
  // 125 seconds cover two full periods.
  t.engine->wallet().state().settings["mode"] = "testnet";
  t.wait(125000);
  EXPECT_EQ(t.http.sent.size(), 2u);
  // Back on mainnet before locking, so the silence that follows can only come from the lock.
  t.engine->wallet().state().settings["mode"] = "mainnet";
  t.call("lockApp");
  t.wait(125000);
  EXPECT_EQ(t.http.sent.size(), 2u);
}

TEST(PriceTimer, AnAnswerAfterALockOrResetIsDroppedAndAFailureKeepsTheLastTable) {
  Fixture t;
  t.unlock();
  t.http.setHandler([](const HttpRequest&) {
    FakeReply reply = FakeReply::json(coinGecko(65000));
    // Five seconds in flight leave room for the reset, which happens after one second.
    reply.delayMs = 5000;
    return reply;
  });
  auto refreshThenReset = [&]() -> Task<Json> {
    Task<Json> refresh = t.engine->prices().refreshPrices(false);
    auto reset = [&]() -> Task<void> {
      co_await t.loop.sleep(1000);
      t.engine->shell().resetCaches();  // the user switched wallet meanwhile
    };
    // The reset runs beside the refresh: it strikes at 1 s, the answer arrives at 5 s. The closure
    // `reset` lives in this coroutine's frame, which stays until the refresh is done.
    t.loop.spawn(reset());
    co_return co_await std::move(refresh);
  };
  EXPECT_TRUE(t.loop.run(refreshThenReset())["prices"].is_null());
  EXPECT_EQ(t.count("prices"), 0);

  // The table fetched meanwhile is fresh: the next refresh takes it without a request.
  EXPECT_EQ(t.call("refreshPrices")["prices"]["TRX"]["usd"], 0.25);
  // Still the one request of the dropped refresh, while the event count goes from 0 to 1: a table
  // taken from the cache is announced too.
  EXPECT_EQ(t.http.sent.size(), 1u);
  EXPECT_EQ(t.count("prices"), 1);

  t.http.setHandler([](const HttpRequest&) { return FakeReply::json("{}", 502); });
  // Without `force` the fresh table would be served and the 502 never seen. The failed refresh
  // still sends an event, and its answer carries the old prices beside the error.
  Json failed = t.call("refreshPrices", {{"force", true}});
  EXPECT_EQ(failed["prices"]["BTC"]["usd"], 65000.0);
  EXPECT_TRUE(
      failed["error"].get<std::string>().starts_with("HTTP 502 from https://api.binance.com"));
  EXPECT_EQ(t.count("prices"), 2);
}

TEST(PriceAlerts, FireOnceWhenThePriceIsReachedAndAreStored) {
  Fixture t;
  t.unlock();
  double btc = 49999;
  // The handler holds `btc` by reference, so assigning to it changes the next answer.
  t.http.setHandler([&btc](const HttpRequest&) { return FakeReply::json(coinGecko(btc)); });

  Json above = t.call("addPriceAlert", {{"symbol", "BTC"}, {"op", "above"}, {"price", "50000"}});
  // A comma works as the decimal separator: "0,2" is stored as 0.2, as the confirmation text below
  // shows.
  t.call("addPriceAlert", {{"symbol", "TRX"}, {"op", "below"}, {"price", "0,2"}});
  EXPECT_EQ(above["op"], "above");
  EXPECT_EQ(above["price"], 50000.0);
  // Adding an alert shows a confirmation at once, so the later counts start from 2.
  ASSERT_EQ(t.notifier.shown.size(), 2u);
  EXPECT_EQ(t.notifier.shown[0],
            (std::pair<std::string, std::string>{"Сповіщення увімкнено", "BTC: вище $50,000.00"}));
  EXPECT_EQ(t.notifier.shown[1].second, "TRX: нижче $0.2");
  // A price that is not positive is reported as a UserError, while a symbol or direction outside
  // the known ones is an invalid argument.
  EXPECT_THROW(t.call("addPriceAlert", {{"symbol", "BTC"}, {"op", "above"}, {"price", "0"}}),
               quarnel::UserError);
  EXPECT_THROW(t.call("addPriceAlert", {{"symbol", "DOGE"}, {"op", "above"}, {"price", 1}}),
               std::invalid_argument);
  EXPECT_THROW(t.call("addPriceAlert", {{"symbol", "BTC"}, {"op", "at"}, {"price", 1}}),
               std::invalid_argument);

  // Neither alert is met yet: 49999 is below 50000, and TRX at 0.25 is above 0.2.
  t.call("refreshPrices");
  EXPECT_EQ(t.notifier.shown.size(), 2u);
  btc = 50000;  // exactly the alert's price
  t.call("refreshPrices", {{"force", true}});
  ASSERT_EQ(t.notifier.shown.size(), 3u);
  EXPECT_EQ(t.notifier.shown[2],
            (std::pair<std::string, std::string>{"BTC вище $50,000.00", "Зараз $50,000.00"}));
  // The fired alert has left the list, and the stored settings must agree, or it would come back
  // with the next start.
  Json left = t.call("priceAlerts");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["symbol"], "TRX");
  EXPECT_EQ(t.engine->store().get("settings")->at("alerts"), left);

  // The price still meets the BTC condition, yet nothing is shown, because the alert was removed
  // when it fired.
  t.call("refreshPrices", {{"force", true}});
  EXPECT_EQ(t.notifier.shown.size(), 3u);
  EXPECT_EQ(t.call("removePriceAlert", {{"id", left[0]["id"]}}), Json::array());
}

// Blockscout's pages of the wallet's Ethereum address: an incoming transfer from a look-alike of
// a book entry, and a fake USDT.
struct HistoryFixture : Fixture {
  HistoryFixture() {
    unlock();
    me = chainAddresses(account).eth;
    // The book entry is on bsc while the first test loads eth: a look-alike is recognised across
    // both chains, as they share the address format.
    engine->wallet().state().book =
        Json::array({{{"id", "b1"}, {"name", "Аліса"}, {"chain", "bsc"}, {"address", kFriend}}});
    http.setHandler([this](const HttpRequest& r) {
      FakeReply reply;
      if (r.url.find("/token-transfers") != std::string::npos) {
        reply = FakeReply::json(Json{{"items", Json::array({tokenItem()})}}.dump());
      } else if (r.url.find("/transactions") != std::string::npos) {
        reply = FakeReply::json(Json{{"items", Json::array({nativeItem()})}}.dump());
      } else {
        reply = FakeReply::json("{}", 404);
      }
      // The delay keeps a load in flight long enough for a reset after 100 ms to fall in the
      // middle of it.
      reply.delayMs = 200;
      if (broken) reply = FakeReply::json("{}", 500);
      return reply;
    });
  }
  // An hour newer than the token transfer, so it comes first in the loaded list.
  Json nativeItem() const {
    return {{"hash", "0x01"}, {"from", {{"hash", kLookalike}}},      {"to", {{"hash", me}}},
            {"value", "5"},   {"timestamp", "2025-12-19T10:00:00Z"}, {"block_number", 10},
            {"status", "ok"}};
  }
  // Calls itself USDT but names another contract, which is what earns the fake-token warning. Its
  // sender resembles nobody in the book.
  Json tokenItem() const {
    return {{"transaction_hash", "0x02"},
            {"from", {{"hash", "0x9999999999999999999999999999999999999999"}}},
            {"to", {{"hash", me}}},
            {"timestamp", "2025-12-19T09:00:00Z"},
            {"token",
             {{"address_hash", "0x1111111111111111111111111111111111111111"},
              {"symbol", "USDT"},
              {"decimals", "6"}}},
            {"total", {{"value", "100"}, {"decimals", "6"}}}};
  }
  // Both addresses begin with abc and end with dead once case is ignored, and differ in between.
  // The mixed case of the book entry shows that the comparison ignores case.
  static constexpr const char* kFriend = "0xAbC1234567890123456789012345678901234dEaD";
  static constexpr const char* kLookalike = "0xabc9999999999999999999999999999999999dead";
  std::string me;
  bool broken = false;
};

TEST(HistoryLoader, MarksCachesForAMinuteJoinsARunningLoadAndKeepsFailures) {
  HistoryFixture t;
  Json entry = t.call("loadHistory", {{"chain", "eth"}});
  ASSERT_EQ(entry["items"].size(), 2u);
  // The stamp is the time the load finished, not the time it began 200 ms or more earlier.
  EXPECT_EQ(entry["at"], t.clock.now());
  EXPECT_EQ(entry["items"][0]["warning"], translate("Адреса-двійник: схожа на {0} ({1}), але інша",
                                                    {HistoryFixture::kFriend, "Аліса"}));
  EXPECT_EQ(entry["items"][1]["warning"],
            translate("Підробний токен {0}: контракт не збігається зі справжнім", {"USDT"}));
  EXPECT_EQ(t.count("history"), 1);
  // Measured rather than written as a number, so the later checks count whole loads however many
  // requests one load takes.
  const std::size_t fetches = t.http.sent.size();

  // One millisecond short of the minute, so the same entry must come back with its old stamp.
  t.clock.advance(59999);
  EXPECT_EQ(t.call("loadHistory", {{"chain", "eth"}}), entry);
  EXPECT_EQ(t.http.sent.size(), fetches);
  EXPECT_NE(t.call("loadHistory", {{"chain", "eth"}, {"force", true}})["at"], entry["at"]);
  EXPECT_EQ(t.http.sent.size(), 2 * fetches);

  // The send dialog's check sees the planted record of the cache.
  Json check =
      t.call("checkRecipient", {{"chain", "eth"}, {"recipient", HistoryFixture::kLookalike}});
  EXPECT_EQ(check["lookalike"]["label"], "Аліса");
  EXPECT_EQ(check["fromPoison"]["txid"], "0x01");

  // Two loads at once send one set of requests.
  t.clock.advance(60000);
  auto twice = [&]() -> Task<bool> {
    // Both loads are created before either is awaited. With the cached entry a minute old, they
    // could otherwise send two sets of requests; the total of three sets shows that they shared
    // one.
    Task<Json> a = t.engine->history().load(t.account, "mainnet", "eth", false);
    Task<Json> b = t.engine->history().load(t.account, "mainnet", "eth", false);
    Json first = co_await std::move(a);
    Json second = co_await std::move(b);
    co_return first == second;
  };
  EXPECT_TRUE(t.loop.run(twice()));
  EXPECT_EQ(t.http.sent.size(), 3 * fetches);

  // A failure is an entry with its error and no records, kept like a success.
  t.broken = true;
  Json failed = t.call("loadHistory", {{"chain", "eth"}, {"force", true}});
  EXPECT_EQ(failed["items"], Json::array());
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("HTTP 500"));
  const std::size_t afterFailure = t.http.sent.size();
  // Without `force` the failed entry is served from the cache, so repeated calls do not send new
  // requests to a failing server within the minute.
  EXPECT_EQ(t.call("loadHistory", {{"chain", "eth"}}), failed);
  EXPECT_EQ(t.http.sent.size(), afterFailure);
  // The failed entry replaced the earlier list, so the planted record is no longer there to be
  // found.
  EXPECT_FALSE(t.call("checkRecipient",
                      {{"chain", "eth"}, {"recipient", HistoryFixture::kLookalike}})["fromPoison"]
                   .is_object());
}

TEST(HistoryLoader, AResultForAWalletNoLongerShownIsNotKept) {
  HistoryFixture t;
  auto loadThenReset = [&]() -> Task<Json> {
    Task<Json> load = t.engine->history().load(t.account, "mainnet", "eth", false);
    auto reset = [&]() -> Task<void> {
      co_await t.loop.sleep(100);
      t.engine->shell().resetCaches();
    };
    t.loop.spawn(reset());
    co_return co_await std::move(load);
  };
  // The caller still receives both records; only the cache and the event are withheld, because the
  // caches were reset while the load ran.
  EXPECT_EQ(t.loop.run(loadThenReset())["items"].size(), 2u);
  EXPECT_EQ(t.call("historyCache"), Json::object());
  EXPECT_EQ(t.count("history"), 0);
}

TEST(HistoryLoader, AMonitorPassReplacesTheListAndADropForgetsIt) {
  HistoryFixture t;
  t.call("loadHistory", {{"chain", "bsc"}});
  EXPECT_TRUE(t.call("historyCache").contains("bsc"));
  t.engine->history().drop("bsc");
  EXPECT_FALSE(t.call("historyCache").contains("bsc"));

  HistoryRecord planted;
  planted.chain = "bsc";
  planted.dir = "in";
  planted.symbol = "BNB";
  planted.amount = 1;
  planted.counterparty = HistoryFixture::kLookalike;
  // A leftover text that `keep` must replace: warnings are worked out anew against the address
  // book, not taken from the record passed in.
  planted.warning = "stale";
  Json entry = t.engine->history().keep(t.account, "mainnet", "bsc", {planted});
  EXPECT_EQ(entry["items"][0]["warning"], translate("Адреса-двійник: схожа на {0} ({1}), але інша",
                                                    {HistoryFixture::kFriend, "Аліса"}));
  EXPECT_EQ(t.call("historyCache")["bsc"], entry);
}

}  // namespace
}  // namespace quarnel::app
