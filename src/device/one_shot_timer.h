#pragma once
// A timer that can be withdrawn: the loop forgets it when it is cancelled or destroyed, so
// abandoned time-outs neither linger in the loop nor move a virtual clock.

#include <coroutine>
#include <functional>
#include <memory>

#include "core/event_loop.h"

namespace quarnel::device {

class OneShotTimer {
 public:
  /// Calls `fire` through the loop's queue `delay` ms from now, unless cancelled first. Must
  /// be made on the loop's thread and must not outlive the loop.
  OneShotTimer(EventLoop& loop, Millis delay, std::function<void()> fire);
  ~OneShotTimer() { cancel(); }
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  /// Withdraws the timer; `fire` is not called afterwards. Safe to call more than once.
  void cancel() noexcept;

 private:
  struct Coroutine {
    struct promise_type {
      Coroutine get_return_object() {
        return {std::coroutine_handle<promise_type>::from_promise(*this)};
      }
      std::suspend_always initial_suspend() const noexcept { return {}; }
      std::suspend_always final_suspend() const noexcept { return {}; }
      void unhandled_exception() noexcept { std::terminate(); }  // the body cannot throw
      void return_void() noexcept {}
    };
    std::coroutine_handle<promise_type> handle;
  };
  static Coroutine wait(EventLoop& loop, Millis due, std::shared_ptr<std::function<void()>> fire);

  std::shared_ptr<std::function<void()>> fire_;
  std::coroutine_handle<> frame_;
};

}  // namespace quarnel::device
