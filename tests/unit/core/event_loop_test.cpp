#include "core/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "core/async.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;

Task<int> valueAfter(Millis ms, int value) {
  co_await sleep(ms);
  co_return value;
}

Task<int> failAfter(Millis ms, std::string message) {
  co_await sleep(ms);
  throw std::runtime_error(message);
}

class VirtualLoop : public ::testing::Test {
 protected:
  VirtualClock clock{1000};
  EventLoop loop{clock};
};

TEST_F(VirtualLoop, SleepOnVirtualTimeCostsNoRealTime) {
  auto started = std::chrono::steady_clock::now();
  auto waited = loop.run([]() -> Task<Millis> {
    Millis before = EventLoop::current().now();
    co_await sleep(800);
    co_await sleep(1600);
    co_await sleep(0);
    co_await sleep(-5);
    co_return EventLoop::current().now() - before;
  }());
  EXPECT_EQ(waited, 2400);
  EXPECT_EQ(clock.now(), 3400);
  // An hour of timers still takes no real time.
  loop.run(sleep(3600 * 1000));
  EXPECT_EQ(clock.now(), 3400 + 3600 * 1000);
  // Far below the hour it stands for, and high enough for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 120s);
}

TEST_F(VirtualLoop, TimersFireInTimeOrderThenInOrderOfArming) {
  std::vector<std::string> order;
  auto note = [&](Millis ms, std::string name) -> Task<void> {
    co_await sleep(ms);
    order.push_back(name + "@" + std::to_string(EventLoop::current().now() - 1000));
  };
  loop.run(whenAll(note(300, "c"), note(100, "a"), note(300, "d"), note(200, "b")));
  EXPECT_EQ(order, (std::vector<std::string>{"a@100", "b@200", "c@300", "d@300"}));
}

TEST_F(VirtualLoop, ExceptionsPropagateThroughAwaitsToRun) {
  auto outer = []() -> Task<int> {
    int first = co_await valueAfter(10, 1);
    try {
      co_await failAfter(10, "inner failed");
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "inner failed");
    }
    co_return first + co_await failAfter(10, "second failure");
  };
  try {
    (void)loop.run(outer());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "second failure");
  }
  EXPECT_EQ(loop.run(valueAfter(5, 7)), 7);  // the loop is still usable
}

// Each finished child hands control straight back to its parent, so a million awaits of
// tasks that finish at once use no more stack than one.
TEST_F(VirtualLoop, LongChainsOfImmediateTasksDoNotGrowTheStack) {
  auto immediate = [](int i) -> Task<int> { co_return i; };
  auto sum = [&]() -> Task<long long> {
    long long total = 0;
    for (int i = 0; i < 1000000; ++i) total += co_await immediate(1);
    co_return total;
  };
  EXPECT_EQ(loop.run(sum()), 1000000);
}

Task<int> nested(int depth) {
  if (depth == 0) {
    co_await sleep(1);
    co_return 0;
  }
  co_return 1 + co_await nested(depth - 1);
}

TEST_F(VirtualLoop, DeepNestingUnwindsWithoutRecursion) {
  EXPECT_EQ(loop.run(nested(100000)), 100000);
}

// A hand-written awaitable that resumes its waiter directly, inside the opener's own run.
struct Gate {
  std::coroutine_handle<> waiter;
  struct Awaiter {
    Gate& gate;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { gate.waiter = h; }
    void await_resume() const noexcept {}
  };
  Awaiter wait() { return {*this}; }
  void open() { std::exchange(waiter, nullptr).resume(); }
};

TEST_F(VirtualLoop, CoroutinesResumedDirectlyFromAnotherStillRunToTheEnd) {
  Gate gate;
  std::vector<std::string> steps;
  auto waiter = [&]() -> Task<int> {
    co_await gate.wait();
    steps.push_back("waiter resumed");
    int v = co_await valueAfter(0, 5);  // hands control over while the opener still runs
    steps.push_back("waiter done");
    co_return v;
  };
  auto opener = [&]() -> Task<int> {
    co_await sleep(10);
    gate.open();
    steps.push_back("opener continues");
    co_return co_await valueAfter(10, 1);
  };
  auto [a, b] = loop.run(whenAll(waiter(), opener()));
  EXPECT_EQ(a + b, 6);
  EXPECT_EQ(steps, (std::vector<std::string>{"waiter resumed", "opener continues", "waiter done"}));
}

TEST_F(VirtualLoop, WhenAllRunsAtOnceAndKeepsOrder) {
  auto [a, b, c] = loop.run(whenAll(valueAfter(300, 1), valueAfter(100, 2), sleep(200)));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  (void)c;
  EXPECT_EQ(clock.now(), 1300);  // concurrent: the longest, not the sum

  std::vector<Task<int>> tasks;
  for (int i = 0; i < 5; ++i) tasks.push_back(valueAfter(100 * (5 - i), i));
  EXPECT_EQ(loop.run(whenAll(std::move(tasks))), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(clock.now(), 1800);

  EXPECT_TRUE(loop.run(whenAll(std::vector<Task<int>>{})).empty());
}

TEST_F(VirtualLoop, WhenAllWaitsForEveryTaskThenRaisesTheFirstFailure) {
  bool slowFinished = false;
  auto slow = [&]() -> Task<int> {
    co_await sleep(500);
    slowFinished = true;
    co_return 1;
  };
  try {
    (void)loop.run(whenAll(slow(), failAfter(200, "late"), failAfter(100, "early")));
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "early");
  }
  EXPECT_TRUE(slowFinished);
  EXPECT_EQ(clock.now(), 1500);

  std::vector<Task<void>> voids;
  voids.push_back(sleep(10));
  voids.push_back([]() -> Task<void> {
    throw std::logic_error("void failed");
    co_return;
  }());
  EXPECT_THROW(loop.run(whenAll(std::move(voids))), std::logic_error);
}

TEST_F(VirtualLoop, MapLimitedKeepsItemOrderAndTheLimit) {
  int inFlight = 0;
  int most = 0;
  std::vector<int> startOrder;
  // Item i takes (10 - i) * 10 ms, so later items finish first.
  auto action = [&](const int& item) -> Task<std::string> {
    startOrder.push_back(item);
    most = std::max(most, ++inFlight);
    co_await sleep((10 - item) * 10);
    --inFlight;
    co_return "r" + std::to_string(item);
  };
  std::vector<int> items{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  auto results = loop.run(mapLimited(items, 4, action));
  ASSERT_EQ(results.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(results[i], "r" + std::to_string(i));
  EXPECT_EQ(most, 4);
  EXPECT_EQ(startOrder, items);  // each worker takes the next unstarted item
  EXPECT_EQ(inFlight, 0);

  EXPECT_TRUE(loop.run(mapLimited(std::vector<int>{}, 4, action)).empty());
  EXPECT_EQ(loop.run(mapLimited(std::vector<int>{9}, 100, action)), std::vector<std::string>{"r9"});
  EXPECT_THROW(loop.run(mapLimited(items, 0, action)), std::invalid_argument);
}

TEST_F(VirtualLoop, MapLimitedStopsStartingAfterAFailureAndRaisesIt) {
  std::vector<int> started;
  int settled = 0;
  auto action = [&](const int& item) -> Task<int> {
    started.push_back(item);
    co_await sleep(item == 1 ? 10 : 50);
    ++settled;
    if (item == 1) throw std::runtime_error("item 1 failed");
    co_return item;
  };
  try {
    (void)loop.run(mapLimited(std::vector<int>{0, 1, 2, 3, 4, 5}, 2, action));
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "item 1 failed");
  }
  EXPECT_EQ(started, (std::vector<int>{0, 1}));  // nothing new after the failure
  EXPECT_EQ(settled, 2);                         // item 0, in flight, was allowed to finish
}

TEST(EventLoop, PostFromOtherThreadsWakesTheLoop) {
  EventLoop loop;  // real time: the loop must sleep until the posts arrive
  Promise<int> promise;
  std::atomic<int> posted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        loop.post([&] {
          if (++posted == 1000) (void)promise.resolve(posted.load());
        });
      }
    });
  }
  EXPECT_EQ(loop.run([&]() -> Task<int> { co_return co_await promise.future(); }()), 1000);
  for (auto& thread : threads) thread.join();
}

TEST(EventLoop, StopEndsRunForeverFromAnotherThread) {
  EventLoop loop;
  std::atomic<int> ticks{0};
  std::promise<void> ticked;
  // Spawned coroutines outlive the full expression: no lambda captures, only parameters.
  loop.spawn([](std::atomic<int>* count, std::promise<void>* first) -> Task<void> {
    for (;;) {
      co_await sleep(1);
      if (++*count == 1) first->set_value();
    }
  }(&ticks, &ticked));
  // The stop comes once the loop is running its timers, however late this thread gets to run.
  std::thread stopper([&] {
    (void)ticked.get_future().wait_for(120s);
    loop.stop();
  });
  loop.runForever();
  stopper.join();
  EXPECT_GT(ticks.load(), 0);
  // A stop before runForever ends it at once.
  loop.stop();
  loop.runForever();
}

TEST_F(VirtualLoop, SpawnedTasksRunDetachedAndTheirErrorsAreOnlyLogged) {
  int done = 0;
  loop.spawn([](int* count) -> Task<void> {
    co_await sleep(100);
    ++*count;
  }(&done));
  loop.spawn([]() -> Task<void> {
    co_await sleep(50);
    throw std::runtime_error("background failure");
  }());
  loop.post([] { throw std::runtime_error("posted failure"); });
  testing::internal::CaptureStderr();
  loop.run(sleep(200));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(done, 1);
  EXPECT_NE(log.find("background failure"), std::string::npos);
  EXPECT_NE(log.find("posted failure"), std::string::npos);
}

TEST(EventLoop, DestroyingTheLoopDestroysPendingDetachedTasks) {
  auto alive = std::make_shared<int>(0);
  {
    VirtualClock clock;
    EventLoop loop(clock);
    // Waits on a timer, on a promise nobody settles, and on one never started.
    loop.spawn([](std::shared_ptr<int> keep) -> Task<void> {
      co_await sleep(1000000);
      ++*keep;
    }(alive));
    Promise<int> never;
    loop.spawn([](std::shared_ptr<int> keep, Future<int> f) -> Task<void> {
      *keep += co_await std::move(f);
    }(alive, never.future()));
    loop.run(sleep(10));
    loop.spawn([](std::shared_ptr<int> keep) -> Task<void> {
      ++*keep;
      co_return;
    }(alive));
    EXPECT_EQ(alive.use_count(), 4);
    (void)never.reject(std::make_exception_ptr(std::runtime_error("late")));  // posts, unrun
  }
  EXPECT_EQ(alive.use_count(), 1);  // every frame freed (ASan also checks for leaks)
  EXPECT_EQ(*alive, 0);
}

TEST_F(VirtualLoop, PromisesSettleFromTheLoopOrOtherThreads) {
  Promise<std::string> early;
  (void)early.resolve("already");
  EXPECT_FALSE(early.resolve("twice"));
  EXPECT_EQ(loop.run([](Future<std::string> f) -> Task<std::string> {
    co_return co_await std::move(f);
  }(early.future())),
            "already");

  Promise<void> later;
  loop.spawn([](Promise<void> p) -> Task<void> {
    co_await sleep(300);
    (void)p.resolve();
  }(later));
  loop.run([](Future<void> f) -> Task<void> { co_await std::move(f); }(later.future()));
  EXPECT_EQ(clock.now(), 1300);

  Promise<int> rejected;
  std::thread([rejected] {
    (void)rejected.reject(std::make_exception_ptr(std::runtime_error("device unplugged")));
  }).join();
  EXPECT_THROW(loop.run([](Future<int> f) -> Task<int> {
    co_return co_await std::move(f);
  }(rejected.future())),
               std::runtime_error);

  // A promise dropped by its service without an answer fails its awaiter instead of hanging.
  std::optional<Promise<int>> dropped(std::in_place);
  auto future = dropped->future();
  loop.spawn([](std::optional<Promise<int>>* holder) -> Task<void> {
    co_await sleep(10);
    holder->reset();
  }(&dropped));
  try {
    (void)loop.run(
        [](Future<int> f) -> Task<int> { co_return co_await std::move(f); }(std::move(future)));
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "promise abandoned");
  }
}

TEST_F(VirtualLoop, OffloadRunsOnAWorkerAndHoldsVirtualTimeMeanwhile) {
  ThreadPool pool(2);
  auto loopThread = std::this_thread::get_id();
  std::atomic<bool> ranElsewhere{false};
  // A time-out timer races the real work: virtual time must not jump past it while the worker
  // still runs.
  auto work = [&]() -> Task<std::string> {
    co_return co_await offload(pool, [&] {
      ranElsewhere = std::this_thread::get_id() != loopThread;
      std::this_thread::sleep_for(30ms);
      return std::string("derived");
    });
  };
  auto [result, timedOutAt] = loop.run(whenAll(work(), [&]() -> Task<Millis> {
    co_await sleep(700);
    co_return EventLoop::current().now();
  }()));
  EXPECT_EQ(result, "derived");
  EXPECT_TRUE(ranElsewhere);
  EXPECT_EQ(timedOutAt, 1700);

  auto failing = [&]() -> Task<int> {
    co_return co_await offload(pool, []() -> int { throw std::invalid_argument("bad input"); });
  };
  EXPECT_THROW(loop.run(failing()), std::invalid_argument);
  loop.run([&]() -> Task<void> { co_await offload(pool, [] {}); }());
}

TEST(EventLoop, CurrentIsOnlySetWhileTheLoopRuns) {
  EXPECT_EQ(EventLoop::currentOrNull(), nullptr);
  EXPECT_THROW((void)EventLoop::current(), std::logic_error);
  VirtualClock clock;
  EventLoop loop(clock);
  EventLoop* seen = nullptr;
  loop.run([&]() -> Task<void> {
    seen = &EventLoop::current();
    co_return;
  }());
  EXPECT_EQ(seen, &loop);
  EXPECT_EQ(EventLoop::currentOrNull(), nullptr);
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

// A loop driven from outside (the browser's event loop in the web version): runReady runs what
// is ready without blocking and names the next timer; every post calls the wake handler.
TEST(OuterDrivenLoop, RunsReadyWorkAndDueTimersThenNamesTheNextTimer) {
  VirtualClock clock{1000};
  EventLoop loop(clock);
  int wakes = 0;
  loop.setWakeHandler([&] { ++wakes; });
  std::vector<std::string> seen;
  auto task = [&](std::string name, Millis ms) -> Task<void> {
    co_await sleep(ms);
    seen.push_back(name);
  };
  loop.spawn(task("late", 500));
  loop.spawn(task("soon", 20));
  loop.spawn(task("now", 0));
  EXPECT_GE(wakes, 3);

  // Nothing is due before its time, whatever the loop is asked: the clock moves only here.
  EXPECT_EQ(loop.runReady(), std::optional<Millis>(1020));
  EXPECT_EQ(seen, std::vector<std::string>{"now"});
  clock.advanceTo(1020);
  EXPECT_EQ(loop.runReady(), std::optional<Millis>(1500));
  EXPECT_EQ(seen, (std::vector<std::string>{"now", "soon"}));
  clock.advanceTo(2000);
  EXPECT_EQ(loop.runReady(), std::nullopt);
  EXPECT_EQ(seen, (std::vector<std::string>{"now", "soon", "late"}));

  // A result handed back later (a fetch's answer) wakes the outer loop and runs on the next call.
  Promise<int> answer;
  int got = 0;
  auto await = [](Future<int> future, int& out) -> Task<void> { out = co_await std::move(future); };
  loop.spawn(await(answer.future(), got));
  EXPECT_EQ(loop.runReady(), std::nullopt);
  const int wakesBefore = wakes;
  answer.resolve(7);
  EXPECT_GT(wakes, wakesBefore);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(loop.runReady(), std::nullopt);
  EXPECT_EQ(got, 7);
}

}  // namespace
}  // namespace quarnel
