/*
 * Checks the session side of the engine: locking, unlocking, idle time, cached balances and views,
 * and periodic work. The tests move a virtual clock by hand, so minutes or a whole day of idling
 * pass at once and the moment of a lock can be compared to the millisecond. A generation number
 * ties the caches to a session: a reset raises it, and a load that began under an older number is
 * thrown away. Timers have to be started with startTimers before idle locks or periodic work can
 * happen.
 */
#include "app/shell.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/engine.h"

namespace quarnel::app {
namespace {

struct ShellFixture {
  ShellFixture() : clock(1700000000000), loop(clock) {
    EngineOptions options;
    options.memoryStore = true;
    options.recordParams = {1024, 8, 1};
    engine = std::make_unique<Engine>(std::move(options), loop);
    // Records events and their virtual times in two lists filled together, so eventTimes[i] is the
    // moment of events[i].
    engine->setEventSink([this](const std::string& event, const Json& payload) {
      events.push_back(Json{{"event", event}, {"payload", payload}});
      eventTimes.push_back(clock.now());
    });
  }
  Shell& shell() { return engine->shell(); }
  AppState& state() { return engine->wallet().state(); }
  Json call(const std::string& name, Json args = Json::object()) {
    return loop.run(engine->call(name, args));
  }
  std::string failure(const std::string& name, Json args = Json::object()) {
    try {
      call(name, std::move(args));
    } catch (const std::exception& e) {
      return e.what();
    }
    ADD_FAILURE() << name << " did not fail";
    return {};
  }
  // Lets `ms` of virtual time pass with the loop running its timers.
  void wait(Millis ms) { loop.run(loop.sleep(ms)); }
  // Opens the app without a password by writing the state directly. noteActivity comes last so
  // that idle time counts from now, and resetCaches raises the generation, which is why tests read
  // that number after this call.
  void unlock(Json settings) {
    state().settings = std::move(settings);
    state().unlocked = true;
    shell().resetCaches();
    shell().noteActivity();
  }

  VirtualClock clock;
  EventLoop loop;
  std::unique_ptr<Engine> engine;
  std::vector<Json> events;
  std::vector<Millis> eventTimes;
};

TEST(Shell, ALoadThatStartedBeforeAResetIsDropped) {
  ShellFixture t;
  BalanceCache& cache = t.shell().balances();
  cache.markLoading("eth");
  EXPECT_EQ(cache.entry("eth"), "loading");
  // A loader must remember the generation at its start; reading it when the data arrives would
  // make an outdated load look current.
  const int startedUnder = t.shell().generation();

  // The user switches wallet or network mode while the load runs.
  EXPECT_EQ(t.call("resetCaches"), startedUnder + 1);
  EXPECT_TRUE(cache.entry("eth").is_null());
  // The two numbers are the generation the load started under and the present one. They differ by
  // one here, so store answers false and leaves the entry empty.
  EXPECT_FALSE(cache.store("eth", Json{{"native", "5"}}, startedUnder, t.shell().generation()));
  EXPECT_TRUE(cache.entry("eth").is_null());

  // A load of the new generation lands.
  EXPECT_TRUE(
      cache.store("eth", Json{{"native", "7"}}, t.shell().generation(), t.shell().generation()));
  EXPECT_EQ(t.call("shellState")["balances"], (Json{{"eth", {{"native", "7"}}}}));
  // An unknown chain throws at once and does not create an entry.
  EXPECT_THROW(cache.markLoading("doge"), std::invalid_argument);
}

TEST(Shell, ResetKeepsPricesAndClearsTheWalletsViews) {
  ShellFixture t;
  // A reference into the shell, so the checks below see what resetCaches did to the same object.
  ViewCache& views = t.shell().views();
  views.prices = Json{{"btc", 1}};
  views.history["tron"] = Json::array({1});
  views.approvals = Json::array();
  views.energy = Json::object();
  t.shell().resetCaches();
  // Prices survive because they do not depend on the wallet. History returns to an empty object,
  // while approvals and energy become null, which differs from the empty array and object set
  // above.
  EXPECT_EQ(views.prices, (Json{{"btc", 1}}));
  EXPECT_EQ(views.history, Json::object());
  EXPECT_TRUE(views.approvals.is_null());
  EXPECT_TRUE(views.energy.is_null());
}

TEST(Shell, LockingEmptiesTheCachesAndReturnsToTheMainProfile) {
  ShellFixture t;
  t.unlock(defaultSettings());
  t.state().profile = "duress";
  t.shell().balances().markLoading("btc");
  // Read after unlock, which has already raised the generation once; the lock must add exactly one
  // more.
  const int before = t.shell().generation();

  Json view = t.call("lockApp");
  EXPECT_EQ(view["unlocked"], false);
  EXPECT_EQ(view["profile"], "main");
  EXPECT_FALSE(t.state().unlocked);
  EXPECT_EQ(t.state().profile, "main");
  EXPECT_EQ(t.shell().generation(), before + 1);
  EXPECT_EQ(t.shell().balances().entries(), Json::object());
  ASSERT_EQ(t.events.size(), 1u);
  EXPECT_EQ(t.events[0], (Json{{"event", "locked"}, {"payload", {{"reason", "button"}}}}));
}

TEST(Shell, UnlockingOpensTheMatchingProfileWithFreshCaches) {
  ShellFixture t;
  t.call("setAppPassword", {{"password", "main password"}});
  t.call("setupDuress", {{"mainPassword", "main password"}, {"duressPassword", "duress password"}});
  t.call("lockApp");
  t.events.clear();

  EXPECT_EQ(t.failure("unlockApp", {{"password", "wrong password"}}), "Невірний пароль");
  EXPECT_FALSE(t.state().unlocked);

  // Leaves an entry in the cache while locked, so the empty cache after unlocking proves that the
  // unlock itself cleared it.
  t.shell().balances().markLoading("tron");
  const int before = t.shell().generation();
  // Moves the clock away from earlier activity; otherwise lastActivity could equal the present
  // time without the unlock having set it.
  t.wait(60000);
  Json view = t.call("unlockApp", {{"password", "duress password"}});
  EXPECT_EQ(view["unlocked"], true);
  EXPECT_EQ(view["profile"], "duress");
  EXPECT_EQ(t.shell().generation(), before + 1);
  EXPECT_EQ(t.shell().balances().entries(), Json::object());
  EXPECT_EQ(t.shell().lastActivity(), t.clock.now());

  // Locking from the decoy returns to the main profile.
  EXPECT_EQ(t.call("lockApp")["profile"], "main");
  EXPECT_EQ(t.call("unlockApp", {{"password", "main password"}})["profile"], "main");
}

TEST(Shell, FiveIdleMinutesLockWithinTheNextCheck) {
  ShellFixture t;
  Json settings = defaultSettings();
  settings["autoLockMin"] = 5;
  t.unlock(settings);
  t.engine->startTimers();
  t.engine->startTimers();  // once only

  // Input after two minutes moves the deadline.
  t.wait(120000 + 7);
  t.call("reportActivity");
  // Counted from the reported activity, at 120007 ms after the start, so the deadline is 420007
  // ms. Without the report it would have been 300000 ms and the check below would find the app
  // locked.
  const Millis deadline = t.clock.now() + 5 * 60000;
  t.wait(5 * 60000);
  EXPECT_TRUE(t.state().unlocked) << "locked before five idle minutes passed";
  // One check period and a millisecond more, so at least one check falls after the deadline
  // wherever the deadline lies between two checks.
  t.wait(kAutoLockCheckMs + 1);
  EXPECT_FALSE(t.state().unlocked);
  ASSERT_EQ(t.events.size(), 1u);
  EXPECT_EQ(t.events[0]["payload"]["reason"], "idle");
  // The lock comes strictly after the deadline and at most one check period late.
  EXPECT_GT(t.eventTimes[0], deadline);
  EXPECT_LE(t.eventTimes[0] - deadline, kAutoLockCheckMs);

  // Locked, nothing more happens.
  t.wait(30 * 60000);
  // Half an hour of further checks must not send a second "locked" event.
  EXPECT_EQ(t.events.size(), 1u);
}

TEST(Shell, ZeroMinutesNeverLocks) {
  ShellFixture t;
  Json settings = defaultSettings();
  // Zero turns the idle lock off; it does not mean a lock at the first check.
  settings["autoLockMin"] = 0;
  t.unlock(settings);
  t.engine->startTimers();
  t.wait(24 * 3600000);
  EXPECT_TRUE(t.state().unlocked);
  EXPECT_TRUE(t.events.empty());
  EXPECT_FALSE(t.shell().autoLockDue());
}

TEST(Shell, TheDefaultIsTenMinutes) {
  ShellFixture t;
  t.unlock(defaultSettings());
  t.engine->startTimers();
  // Exactly ten minutes is not yet too long; the lock needs a check made after that moment.
  t.wait(10 * 60000);
  EXPECT_TRUE(t.state().unlocked);
  t.wait(kAutoLockCheckMs + 1);
  EXPECT_FALSE(t.state().unlocked);
}

TEST(Shell, BackgroundWorkRunsFromUnlockToLock) {
  ShellFixture t;
  int early = 0;
  int late = 0;
  int unlocks = 0;
  // Registered before startTimers, unlike "late" below; both must tick at the same rate.
  t.shell().addPeriodic("early", 1000, [&]() -> Task<void> {
    ++early;
    co_return;
  });
  t.shell().onUnlock([&] { ++unlocks; });
  t.call("setAppPassword", {{"password", "main password"}});
  t.call("addHotWallet",
         {{"phrase",
           "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
           "abandon about"},
          {"password", "main password"}});
  t.engine->startTimers();
  // Work registered once the timers run starts as well.
  t.shell().addPeriodic("late", 1000, [&]() -> Task<void> {
    ++late;
    co_return;
  });
  t.wait(3500);
  // The first tick comes one full period after the start: at 1000, 2000 and 3000 ms, which makes
  // three within 3500 ms.
  EXPECT_EQ(early, 3);
  EXPECT_EQ(late, 3);

  const auto before = t.shell().sessionId();
  t.call("lockApp");
  // The session id changes on locking and again on unlocking, so work begun in one session can
  // tell that it has ended.
  EXPECT_NE(t.shell().sessionId(), before);
  t.wait(60000);
  EXPECT_EQ(early, 3) << "no tick while locked";
  EXPECT_EQ(late, 3);
  // Setting the password left the app unlocked without running the after-unlock tasks; these
  // belong to unlockApp.
  EXPECT_EQ(unlocks, 0);

  const auto locked = t.shell().sessionId();
  t.call("unlockApp", {{"password", "main password"}});
  EXPECT_NE(t.shell().sessionId(), locked);
  EXPECT_EQ(unlocks, 1) << "the after-unlock tasks run once, before the next tick";
  // Unlocking does not tick by itself. The two seconds that follow add two ticks, from 3 to 5.
  EXPECT_EQ(early, 3);
  t.wait(2000);
  EXPECT_EQ(early, 5);
  EXPECT_EQ(late, 5);
  EXPECT_EQ(unlocks, 1);

  // A wrong password is no unlock.
  t.call("lockApp");
  (void)t.failure("unlockApp", {{"password", "wrong password"}});
  EXPECT_EQ(unlocks, 1);

  Json work = t.call("backgroundWork");
  // Gives -1 for a name not in the list, so a missing entry shows up as a wrong period.
  auto periodOf = [&](const std::string& name) {
    for (const Json& item : work)
      if (item["name"] == name) return item["periodMs"].get<Millis>();
    return Millis(-1);
  };
  EXPECT_EQ(periodOf("watched addresses"), 1800000);
  EXPECT_EQ(periodOf("automatic lock"), kAutoLockCheckMs);
  EXPECT_EQ(periodOf("early"), 1000);
}

TEST(Shell, AShortenedMinuteShortensTheLockAndItsCheck) {
  ShellFixture t;
  EXPECT_THROW(t.shell().setMinuteMs(0), std::invalid_argument);
  t.shell().setMinuteMs(1000);
  // The check period shrinks with the minute: a minute of 1000 ms gives a check each 250 ms, and
  // five minutes become 5000 ms.
  EXPECT_EQ(t.shell().autoLockCheckMs(), 250);
  Json settings = defaultSettings();
  settings["autoLockMin"] = 5;
  t.unlock(settings);
  const Millis deadline = t.clock.now() + 5000;
  t.engine->startTimers();
  t.wait(5000);
  EXPECT_TRUE(t.state().unlocked);
  t.wait(251);
  EXPECT_FALSE(t.state().unlocked);
  ASSERT_EQ(t.events.size(), 1u);
  EXPECT_GT(t.eventTimes[0], deadline);
  EXPECT_LE(t.eventTimes[0] - deadline, 250);
}

}  // namespace
}  // namespace quarnel::app
