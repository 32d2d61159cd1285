// The energy page's snapshot in the engine: fresh for 30000 ms, one read at a time, dropped by a
// reset of the caches, and a failed read kept as the page's error.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../chains/fake_http.h"
#include "app/engine.h"
#include "core/translate.h"
#include "wallet/accounts.h"

namespace quarnel::app {
namespace {

using test::FakeHttp;
using test::FakeReply;

constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "about";

// The engine on virtual time with an unlocked wallet whose TRON node answers from `balance`,
// `staked` and `energyLimit`; each TRON request takes `delayMs`.
struct EnergyFixture {
  EnergyFixture() : clock(1'700'000'000'000), loop(clock) {
    EngineOptions options;
    options.memoryStore = true;
    options.lang = "en";
    options.makeHttp = [this] {
      // The engine owns the client that makeHttp returns, so it gets this forwarder, while the
      // fake stays in the fixture, where its handler and counters can be reached.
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
    http.setHandler([this](const HttpRequest& request) { return answer(request); });
    // The wallet is written straight into the state, past the commands, so no password is needed
    // and unlocked has to be set by hand.
    AppState& state = engine->wallet().state();
    state.accounts = Json::array({Json{{"id", "00112233445566ff"},
                                       {"name", "Main"},
                                       {"kind", "hot"},
                                       {"fingerprint", 1},
                                       {"xpubs", xpubsToJson(accountXpubs(seedRoot(kPhrase)))},
                                       {"createdAt", 1}}});
    state.settings["mode"] = "mainnet";
    state.unlocked = true;
    // Those writes bypassed the engine's own handling, so the caches are dropped before a test
    // begins.
    engine->shell().resetCaches();
  }
  // The engine goes first, while the loop and the fake client it uses still exist. The language is
  // set outside any object and would otherwise stay English for the tests that follow.
  ~EnergyFixture() {
    engine.reset();
    setLanguage("uk");
  }

  FakeReply answer(const HttpRequest& request) {
    // This return comes before the counter and the delay, so a failed read arrives at once and
    // leaves accountReads as it was.
    if (down) return FakeReply::fail(HttpFailure::failed, "Connection refused");
    FakeReply reply;
    if (request.url.ends_with("/wallet/getaccount")) {
      // A load asks for the account once, so this counter tells the tests how many loads really
      // went to the node.
      ++accountReads;
      lastAddress = Json::parse(request.body).value("address", "");
      reply = FakeReply::json(
          Json{{"balance", balance},
               {"frozenV2", Json::array({Json{{"type", "ENERGY"}, {"amount", staked}}})}}
              .dump());
    } else if (request.url.ends_with("/wallet/getaccountresource")) {
      // The reply names no used energy, so the whole limit is free: 66315 here is the energyNow of
      // the page.
      reply = FakeReply::json(Json{
          {"EnergyLimit", energyLimit},
          {"TotalEnergyLimit", 180000000000},
          {"TotalEnergyWeight",
           19000000000}}.dump());
    } else if (request.url.ends_with("/wallet/getchainparameters")) {
      reply = FakeReply::json(
          R"({"chainParameter":[{"key":"getEnergyFee","value":210},{"key":"getTransactionFee","value":1000}]})");
    } else {
      return FakeReply::json("{}", 404);
    }
    reply.delayMs = delayMs;
    return reply;
  }
  Json call(const std::string& name, Json args = Json::object()) {
    return loop.run(engine->call(name, args));
  }
  // Sleeping on the loop, unlike moving the clock by hand, lets spawned work run while the virtual
  // time passes.
  void wait(Millis ms) { loop.run(loop.sleep(ms)); }

  VirtualClock clock;
  EventLoop loop;
  FakeHttp http;
  std::unique_ptr<Engine> engine;
  std::int64_t balance = 25'000'000;
  // In sun, a millionth of a TRX: 7'000'000'000 here is the "7000" in stakedTrx.
  std::int64_t staked = 7'000'000'000;
  std::int64_t energyLimit = 66'315;
  Millis delayMs = 0;
  bool down = false;
  int accountReads = 0;
  std::string lastAddress;
};

TEST(EnergyPage, TheSnapshotIsFreshFor30sUnlessForced) {
  EnergyFixture t;
  EXPECT_TRUE(t.call("energySnapshot").is_null());
  Json first = t.call("loadEnergyPage");
  EXPECT_EQ(first["state"], "loaded");
  EXPECT_TRUE(first["fresh"].get<bool>());
  EXPECT_EQ(first["address"], t.lastAddress);
  EXPECT_EQ(first["figures"]["stakedTrx"], "7000");
  EXPECT_EQ(first["figures"]["energyNow"], 66315);
  EXPECT_EQ(first["figures"]["transfers"], 1);
  EXPECT_TRUE(first["figures"]["trxUsd"].is_null());  // no prices loaded
  EXPECT_EQ(t.accountReads, 1);

  // The node now has another figure, but at an age of 29000 ms the kept one must still be given,
  // with no further read.
  t.staked = 8'000'000'000;
  t.wait(29'000);
  EXPECT_EQ(t.call("loadEnergyPage")["figures"]["stakedTrx"], "7000");
  EXPECT_EQ(t.call("energySnapshot")["at"], first["at"]);
  EXPECT_EQ(t.accountReads, 1);
  // The forced read starts a new period of freshness, so the next wait is measured from here and
  // not from the first load.
  EXPECT_EQ(t.call("loadEnergyPage", {{"force", true}})["figures"]["stakedTrx"], "8000");
  EXPECT_EQ(t.accountReads, 2);

  t.staked = 9'000'000'000;
  // An age of exactly 30000 ms is already stale. energySnapshot still gives the snapshot, marked
  // as not fresh, and the next load reads again.
  t.wait(30'000);
  EXPECT_FALSE(t.call("energySnapshot")["fresh"].get<bool>());
  EXPECT_EQ(t.call("loadEnergyPage")["figures"]["stakedTrx"], "9000");
  EXPECT_EQ(t.accountReads, 3);
}

TEST(EnergyPage, CallsDuringAReadJoinIt) {
  EnergyFixture t;
  t.delayMs = 500;
  auto results = std::make_shared<std::vector<Json>>();
  // The lambda is a coroutine without captures: captures live in the lambda object, a temporary
  // that is gone once spawn returns, while parameters are kept in the coroutine's own frame. The
  // first call is not forced, the other two are.
  for (int i = 0; i < 3; ++i)
    t.loop.spawn(
        [](EnergyFixture* f, std::shared_ptr<std::vector<Json>> out, bool force) -> Task<void> {
          // A named value lives in the frame until the co_await ends.
          const Json args{{"force", force}};
          Json answer = co_await f->engine->call("loadEnergyPage", args);
          out->push_back(std::move(answer));
        }(&t, results, i > 0));
  // 10 of the 500 ms: the read has begun and nothing has been answered yet.
  t.wait(10);
  EXPECT_EQ(t.call("energySnapshot")["state"], "loading");
  // Enough even if the three requests of a read went one after another, which would take 1500 ms.
  t.wait(5'000);
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ(t.accountReads, 1) << "a forced call while a read runs joins it";
  // Equal times show that the three callers got one and the same snapshot.
  for (const Json& result : *results) EXPECT_EQ(result["at"], (*results)[0]["at"]);
}

TEST(EnergyPage, AReadFromBeforeAResetNeverLands) {
  EnergyFixture t;
  t.delayMs = 500;
  auto startRead = [&t] {
    t.loop.spawn([](EnergyFixture* f) -> Task<void> {
      const Json args = Json::object();
      (void)co_await f->engine->call("loadEnergyPage", args);
    }(&t));
    t.wait(10);
  };
  // A lock, or another wallet or network, while the read is on its way.
  startRead();
  t.engine->shell().resetCaches();
  t.wait(5'000);
  EXPECT_EQ(t.accountReads, 1);
  // The node did answer in the meantime, but the reset made that read obsolete, so its result must
  // be dropped and not stored.
  EXPECT_TRUE(t.call("energySnapshot").is_null());

  // The page draws again right after the reset: a read of its own, not the old one joined.
  startRead();
  t.engine->shell().resetCaches();
  Json fresh = t.call("loadEnergyPage");
  EXPECT_EQ(fresh["state"], "loaded");
  // One read before each of the two resets and one for the page itself. A load that had joined the
  // old read would leave this at 2.
  EXPECT_EQ(t.accountReads, 3);
  t.wait(5'000);
  // Waiting on gives the abandoned read time to finish; it must not overwrite the newer snapshot.
  EXPECT_EQ(t.call("energySnapshot")["at"], fresh["at"]);
}

TEST(EnergyPage, AFailedReadIsThePagesErrorUntilItIsRefreshed) {
  EnergyFixture t;
  t.down = true;
  // A failed read does not make the command throw: it answers with state "error" and the cause in
  // its text, and that answer is kept like a good one.
  Json failed = t.call("loadEnergyPage");
  EXPECT_EQ(failed["state"], "error");
  EXPECT_NE(failed["error"].get<std::string>().find("Connection refused"), std::string::npos);
  EXPECT_FALSE(failed.contains("figures"));
  t.down = false;
  EXPECT_EQ(t.call("loadEnergyPage")["state"], "error");  // still fresh
  EXPECT_EQ(t.call("loadEnergyPage", {{"force", true}})["state"], "loaded");
}

TEST(EnergyPage, AnotherWalletOrNetworkIsNeverShownTheKeptSnapshot) {
  EnergyFixture t;
  (void)t.call("loadEnergyPage");
  const std::string mainAddress = t.lastAddress;
  t.engine->wallet().state().settings["mode"] = "testnet";
  // No reset yet: the kept snapshot is the main network's and is not given out.
  EXPECT_TRUE(t.call("energySnapshot").is_null());
  // The fake looks at the end of the URL and not at the host, so it answers for the testnet node
  // too.
  Json testnet = t.call("loadEnergyPage");
  EXPECT_EQ(testnet["mode"], "testnet");
  EXPECT_EQ(t.accountReads, 2);
  EXPECT_EQ(testnet["address"], mainAddress);  // the same key on both networks
}

TEST(EnergyPage, NeedsAnUnlockedWallet) {
  EnergyFixture t;
  t.engine->wallet().state().unlocked = false;
  // The test pins that it throws, and leaves the type and text of the error open.
  EXPECT_ANY_THROW((void)t.call("loadEnergyPage"));
}

}  // namespace
}  // namespace quarnel::app
