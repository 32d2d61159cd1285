#include "core/event_loop.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/async.h"

namespace quarnel {
namespace {

TEST(EventLoop, SleepOnVirtualTimeCostsNoRealTime) {
  VirtualClock clock(1000);
  EventLoop loop(clock);
  auto started = std::chrono::steady_clock::now();
  auto waited = loop.run([]() -> Task<Millis> {
    Millis before = EventLoop::current().now();
    co_await sleep(800);
    co_await sleep(1600);
    co_return EventLoop::current().now() - before;
  }());
  EXPECT_EQ(waited, 2400);
  EXPECT_EQ(clock.now(), 3400);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace quarnel
