#pragma once
// A queue that runs one request at a time and starts each at least a fixed interval after the
// previous one started, whatever became of that one. The TRON API is reached through one.

#include <coroutine>
#include <list>
#include <memory>

#include "core/event_loop.h"
#include "core/task.h"

namespace quarnel {

class SpacedQueue {
 public:
  /// A queue whose requests start at least `intervalMs` apart.
  explicit SpacedQueue(Millis intervalMs) : state_(std::make_shared<State>(intervalMs)) {}

  /// Runs `request` after every request queued before it has settled (well or not) and at
  /// least the interval after the previous start; gives its value or rethrows its failure.
  /// Requests run in the order they were queued, which is the order run() was awaited.
  template <class T>
  [[nodiscard]] Task<T> run(Task<T> request) {
    return runTurn<T>(state_, std::move(request));
  }

  /// The start time of the latest request (0 before the first).
  [[nodiscard]] Millis lastStart() const { return state_->lastStart; }

 private:
  struct Waiter {
    std::coroutine_handle<> handle;
    bool abandoned = false;
  };
  struct State {
    explicit State(Millis interval) : intervalMs(interval) {}
    Millis intervalMs;
    Millis lastStart = 0;
    bool busy = false;
    std::list<std::shared_ptr<Waiter>> waiters;
    void release(const std::shared_ptr<State>& self);
  };

  // Awaiting it gives the caller the turn; destroying an unserved awaiter leaves the line.
  class Turn {
   public:
    explicit Turn(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();
    bool await_ready() noexcept;
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() noexcept { waiter_.reset(); }

   private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Waiter> waiter_;
  };

  // Hands the turn on when the request settles, and also when its frame is destroyed.
  struct Release {
    std::shared_ptr<State> state;
    ~Release() { state->release(state); }
  };

  template <class T>
  static Task<T> runTurn(std::shared_ptr<State> state, Task<T> request);

  std::shared_ptr<State> state_;
};

// ---- templates ----

template <class T>
Task<T> SpacedQueue::runTurn(std::shared_ptr<State> state, Task<T> request) {
  co_await Turn(state);
  Release release{state};
  EventLoop& loop = EventLoop::current();
  Millis wait = state->lastStart + state->intervalMs - loop.now();
  if (wait > 0) co_await loop.sleep(wait);
  state->lastStart = loop.now();
  co_return co_await std::move(request);
}

}  // namespace quarnel
