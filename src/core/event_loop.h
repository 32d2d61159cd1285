#pragma once
// The engine's event loop: one per engine thread, no locks in the engine code above it.
// Helper threads hand results back with post(); timers run on an injectable clock, and on a
// VirtualClock an idle loop jumps straight to its next timer.

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/task.h"

namespace quarnel {

using Millis = std::int64_t;

class Clock {
 public:
  virtual ~Clock() = default;
  /// Milliseconds since the Unix epoch; never goes backwards.
  [[nodiscard]] virtual Millis now() const = 0;
};

/// Wall-clock time taken once at construction, then advanced by the monotonic clock, so
/// timers are immune to changes of the system time.
class SteadyClock final : public Clock {
 public:
  SteadyClock();
  [[nodiscard]] Millis now() const override;

 private:
  Millis startEpoch_;
  std::int64_t startSteadyNs_;
};

/// Time that moves only when told to (or when an idle loop jumps to its next timer).
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(Millis start = 0) : now_(start) {}
  [[nodiscard]] Millis now() const override { return now_.load(); }
  /// Moves the time to `time` when that is later than now.
  void advanceTo(Millis time);
  /// Moves the time on by `delta` milliseconds (nothing for delta <= 0).
  void advance(Millis delta) { advanceTo(now() + delta); }

 private:
  std::atomic<Millis> now_;
};

class EventLoop {
 public:
  /// A loop on a SteadyClock.
  EventLoop();
  /// A loop on `clock`, which must outlive the loop.
  explicit EventLoop(Clock& clock);
  /// A loop owning its clock.
  explicit EventLoop(std::unique_ptr<Clock> clock);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  /// The loop driving the calling thread (inside run/runForever); throws std::logic_error
  /// when the thread runs none.
  [[nodiscard]] static EventLoop& current();
  /// The loop driving the calling thread, or null.
  [[nodiscard]] static EventLoop* currentOrNull() noexcept;

  /// Queues `fn` to run on the loop's thread; safe from any thread, wakes the loop.
  /// An exception escaping `fn` is logged to stderr.
  void post(std::function<void()> fn);
  /// Starts `task` detached on the loop (safe from any thread); an exception escaping it is
  /// logged to stderr. Tasks still pending when the loop is destroyed are destroyed with it.
  void spawn(Task<void> task);

  /// Drives the loop on the calling thread until `task` completes; gives its value or rethrows
  /// its exception. Other work stays queued for the next run.
  template <class T>
  T run(Task<T> task);
  /// Drives the loop until stop() is called (a stop() before this call ends it at once).
  void runForever();
  /// Ends runForever; safe from any thread.
  void stop();

  /// For a program whose outer loop is not this one (the browser's): runs the posted work and
  /// the due timers without blocking until none is left, and gives the loop time of the next
  /// timer, or nothing when none is set.
  std::optional<Millis> runReady();
  /// Called after every post (on the posting thread, outside the loop's lock), so that such an
  /// outer loop knows to call runReady again; empty by default.
  void setWakeHandler(std::function<void()> handler);

  /// The loop clock's time.
  [[nodiscard]] Millis now() const { return clock_->now(); }
  [[nodiscard]] Clock& clock() const { return *clock_; }

  /// Completes after `ms` milliseconds of the loop's clock (at once for ms <= 0, still through
  /// the loop).
  [[nodiscard]] Task<void> sleep(Millis ms);

  /// While a WorkGuard lives, an idle loop on a VirtualClock waits for posts instead of jumping
  /// time: real work on another thread is about to post its result.
  class WorkGuard {
   public:
    explicit WorkGuard(EventLoop& loop);
    WorkGuard(WorkGuard&& other) noexcept : loop_(std::exchange(other.loop_, nullptr)) {}
    WorkGuard& operator=(WorkGuard&&) = delete;
    ~WorkGuard();

   private:
    EventLoop* loop_;
  };

  /// Awaitable of sleep(): registers a timer, and withdraws it if destroyed before it fires.
  class TimerAwaiter {
   public:
    TimerAwaiter(EventLoop& loop, Millis due) : loop_(&loop), due_(due) {}
    TimerAwaiter(const TimerAwaiter&) = delete;
    TimerAwaiter& operator=(const TimerAwaiter&) = delete;
    ~TimerAwaiter();
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() noexcept { armed_ = false; }

   private:
    EventLoop* loop_;
    Millis due_;
    std::uint64_t id_ = 0;
    bool armed_ = false;
  };
  /// The timer awaitable firing at loop time `due`.
  [[nodiscard]] TimerAwaiter at(Millis due) { return TimerAwaiter(*this, due); }

 private:
  friend class TimerAwaiter;
  friend class WorkGuard;

  // Runs ready work until `done()` is true (or, with honourStop, until stop()); blocks while idle.
  void drive(const std::function<bool()>& done, bool honourStop);
  void runPosted(std::function<void()>& fn);
  std::uint64_t addTimer(Millis due, std::coroutine_handle<> handle);
  void cancelTimer(Millis due, std::uint64_t id);
  void startRoot(std::coroutine_handle<> root, bool detached);
  void forgetDetached(void* frame);
  template <class T>
  static std::coroutine_handle<> runRoot(Task<T> task, std::optional<T>& value,
                                         std::exception_ptr& error, bool& finished);
  static std::coroutine_handle<> runRootVoid(Task<void> task, std::exception_ptr& error,
                                             bool& finished);

  std::unique_ptr<Clock> ownedClock_;
  Clock* clock_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;
  std::set<void*> detached_;  // addresses of detached root frames still alive
  std::map<std::pair<Millis, std::uint64_t>, std::coroutine_handle<>> timers_;  // loop thread only
  std::uint64_t nextTimerId_ = 1;
  int guards_ = 0;
  bool stopRequested_ = false;
  bool destroying_ = false;
  std::function<void()> wakeHandler_;
};

/// Sleeps `ms` milliseconds on the loop running the calling coroutine.
[[nodiscard]] Task<void> sleep(Millis ms);

/// A one-shot result that a callback-based service settles (from any thread) and one coroutine
/// awaits through future(). Copies share the result; when the last copy goes away unsettled,
/// the awaiter gets a std::runtime_error("promise abandoned").
template <class T>
class Promise;

template <class T>
class Future;

namespace detail {

template <class T>
struct PromiseState {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::mutex mutex;
  std::optional<Stored> value;
  std::exception_ptr error;
  std::coroutine_handle<> waiter;
  EventLoop* loop = nullptr;

  [[nodiscard]] bool settledLocked() const { return value.has_value() || error; }
  // Called with the mutex held and the outcome just stored: hands the waiter back to its loop.
  void wakeLocked(const std::shared_ptr<PromiseState>& self) {
    if (!waiter || !loop) return;
    loop->post([self] {
      std::coroutine_handle<> handle;
      {
        std::lock_guard lock(self->mutex);
        handle = std::exchange(self->waiter, nullptr);
        self->loop = nullptr;
      }
      if (handle) resumeChain(handle);
    });
  }
};

template <class T>
struct PromiseResolver {
  std::shared_ptr<PromiseState<T>> state;
  explicit PromiseResolver(std::shared_ptr<PromiseState<T>> s) : state(std::move(s)) {}
  PromiseResolver(const PromiseResolver&) = delete;
  PromiseResolver& operator=(const PromiseResolver&) = delete;
  ~PromiseResolver() {
    std::lock_guard lock(state->mutex);
    if (state->settledLocked()) return;
    state->error = std::make_exception_ptr(std::runtime_error("promise abandoned"));
    state->wakeLocked(state);
  }
};

}  // namespace detail

template <class T>
class Future {
 public:
  explicit Future(std::shared_ptr<detail::PromiseState<T>> state) : state_(std::move(state)) {}
  Future(Future&&) noexcept = default;
  Future& operator=(Future&&) noexcept = default;
  Future(const Future&) = delete;
  Future& operator=(const Future&) = delete;
  ~Future() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->waiter = nullptr;  // a destroyed awaiter must never be resumed
    state_->loop = nullptr;
  }

  bool await_ready() {
    std::lock_guard lock(state_->mutex);
    return state_->settledLocked();
  }
  bool await_suspend(std::coroutine_handle<> handle) {
    EventLoop& loop = EventLoop::current();
    std::lock_guard lock(state_->mutex);
    if (state_->settledLocked()) return false;
    state_->waiter = handle;
    state_->loop = &loop;
    return true;
  }
  T await_resume() {
    std::lock_guard lock(state_->mutex);
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

 private:
  std::shared_ptr<detail::PromiseState<T>> state_;
};

template <class T>
class Promise {
 public:
  Promise()
      : state_(std::make_shared<detail::PromiseState<T>>()),
        resolver_(std::make_shared<detail::PromiseResolver<T>>(state_)) {}

  /// The awaitable side; take it once.
  [[nodiscard]] Future<T> future() const { return Future<T>(state_); }

  /// Settles with a value; false (nothing changes) when already settled.
  template <class U = T>
  requires(!std::is_void_v<T>) bool resolve(U&& value) const {
    std::lock_guard lock(state_->mutex);
    if (state_->settledLocked()) return false;
    state_->value.emplace(std::forward<U>(value));
    state_->wakeLocked(state_);
    return true;
  }
  /// Settles a Promise<void>; false when already settled.
  bool resolve() const requires std::is_void_v<T> {
    std::lock_guard lock(state_->mutex);
    if (state_->settledLocked()) return false;
    state_->value.emplace();
    state_->wakeLocked(state_);
    return true;
  }
  /// Settles with an error; false when already settled.
  bool reject(std::exception_ptr error) const {
    std::lock_guard lock(state_->mutex);
    if (state_->settledLocked()) return false;
    state_->error = std::move(error);
    state_->wakeLocked(state_);
    return true;
  }
  /// Whether the promise is settled.
  [[nodiscard]] bool settled() const {
    std::lock_guard lock(state_->mutex);
    return state_->settledLocked();
  }

 private:
  std::shared_ptr<detail::PromiseState<T>> state_;
  std::shared_ptr<detail::PromiseResolver<T>> resolver_;
};

/// A fixed set of worker threads running jobs in order of submission. Jobs still queued when
/// the pool is destroyed are dropped (their captured promises reject); running ones finish.
/// In a build without threads (WebAssembly without pthreads, where the whole engine already runs
/// off the page's thread) the jobs run in order on the loop of the thread that submits them.
class ThreadPool {
 public:
  explicit ThreadPool(unsigned threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  /// Queues `job` for a worker thread; safe from any thread.
  void submit(std::function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

namespace detail {
template <class T, class F>
Task<T> offloadImpl(ThreadPool& pool, F fn) {
  Promise<T> promise;
  auto future = promise.future();
  // The guard stays in this frame and ends on the loop's thread after the result is taken: a
  // worker that dropped it after resolving could touch a loop its caller had already left.
  EventLoop::WorkGuard guard(EventLoop::current());
  pool.submit([promise, fn = std::move(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
        promise.resolve();
      } else {
        promise.resolve(fn());
      }
    } catch (...) {
      promise.reject(std::current_exception());
    }
  });
  co_return co_await std::move(future);
}
}  // namespace detail

/// Runs `fn` on a worker of `pool` and completes on the calling loop with its value or its
/// exception. The engine thread stays free meanwhile.
template <class F>
[[nodiscard]] Task<std::invoke_result_t<F&>> offload(ThreadPool& pool, F fn) {
  return detail::offloadImpl<std::invoke_result_t<F&>>(pool, std::move(fn));
}

// ---- templates of EventLoop ----

namespace detail {
// A root coroutine frame owned by the loop (detached) or by run(); resumed first through post.
struct RootPromise {
  std::suspend_always initial_suspend() const noexcept { return {}; }
  std::suspend_always final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { std::terminate(); }  // bodies catch everything
  void return_void() noexcept {}
};
struct RootCoroutine {
  struct promise_type : RootPromise {
    RootCoroutine get_return_object() {
      return {std::coroutine_handle<promise_type>::from_promise(*this)};
    }
  };
  std::coroutine_handle<> handle;
};
}  // namespace detail

template <class T>
T EventLoop::run(Task<T> task) {
  std::exception_ptr error;
  bool finished = false;
  if constexpr (std::is_void_v<T>) {
    auto root = runRootVoid(std::move(task), error, finished);
    startRoot(root, false);
    struct Destroy {
      std::coroutine_handle<> h;
      ~Destroy() { h.destroy(); }
    } destroy{root};
    drive([&] { return finished; }, false);
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<T> value;
    auto root = runRoot<T>(std::move(task), value, error, finished);
    startRoot(root, false);
    struct Destroy {
      std::coroutine_handle<> h;
      ~Destroy() { h.destroy(); }
    } destroy{root};
    drive([&] { return finished; }, false);
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
}

template <class T>
std::coroutine_handle<> EventLoop::runRoot(Task<T> task, std::optional<T>& value,
                                           std::exception_ptr& error, bool& finished) {
  auto body = [](Task<T> t, std::optional<T>& v, std::exception_ptr& e,
                 bool& f) -> detail::RootCoroutine {
    try {
      v.emplace(co_await std::move(t));
    } catch (...) {
      e = std::current_exception();
    }
    f = true;
  };
  return body(std::move(task), value, error, finished).handle;
}

}  // namespace quarnel
