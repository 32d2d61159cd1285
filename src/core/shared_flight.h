#pragma once
// One piece of work that several callers wait for: the first caller runs it, the others join
// and get the same outcome, instead of sending the same requests again.

#include <exception>
#include <utility>
#include <vector>

#include "core/event_loop.h"
#include "core/task.h"

namespace quarnel {

template <class T>
class SharedFlight {
 public:
  /// Whether the work runs now.
  [[nodiscard]] bool running() const { return running_; }
  /// The runner marks the start of the work.
  void start() { running_ = true; }
  /// Waits for the running work's value or error. Engine thread only.
  [[nodiscard]] Task<T> join() {
    Promise<T> promise;
    Future<T> future = promise.future();
    waiters_.push_back(std::move(promise));
    co_return co_await future;
  }
  /// The runner hands its value to every joined caller.
  void finish(const T& value) {
    running_ = false;
    for (auto& waiter : std::exchange(waiters_, {})) waiter.resolve(value);
  }
  /// The runner hands its error to every joined caller.
  void fail(std::exception_ptr error) {
    running_ = false;
    for (auto& waiter : std::exchange(waiters_, {})) waiter.reject(error);
  }

 private:
  bool running_ = false;
  std::vector<Promise<T>> waiters_;
};

}  // namespace quarnel
