#pragma once
// Lazy coroutines. A Task starts when it is awaited and its awaiter resumes when it finishes.
// On the event loop control passes between them through resumeChain's loop rather than by
// nested calls (compilers need not turn symmetric transfer into a tail call, gcc at -O0 does
// not), so neither deep nesting nor long chains of tasks that finish at once grow the stack.

#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace quarnel {

template <class T = void>
class Task;

namespace detail {
// Coroutines ready to resume, waiting for the innermost resumeChain on this thread.
struct Trampoline {
  std::deque<std::coroutine_handle<>> ready;
  int depth = 0;  // resumeChain frames active on this thread
};
inline thread_local Trampoline trampoline;

// Where an awaiter sends control: inside resumeChain the coroutine is queued for it and the
// current one just suspends; outside any, plain symmetric transfer.
inline std::coroutine_handle<> transferTo(std::coroutine_handle<> next) noexcept {
  if (trampoline.depth == 0) return next;
  trampoline.ready.push_back(next);
  return std::noop_coroutine();
}
}  // namespace detail

/// Resumes `handle`, then every coroutine that control passes to, one after another in this
/// frame. The event loop resumes every coroutine (timers, posted wake-ups, joins) through here;
/// a coroutine resumed directly still works, its successors then run when the resumeChain
/// below it regains control.
inline void resumeChain(std::coroutine_handle<> handle) {
  auto& t = detail::trampoline;
  const std::size_t mark = t.ready.size();  // entries below belong to an outer resumeChain
  struct Depth {
    Depth() { ++detail::trampoline.depth; }
    ~Depth() { --detail::trampoline.depth; }
  } depth;
  handle.resume();
  while (t.ready.size() > mark) {
    auto next = t.ready[mark];
    t.ready.erase(t.ready.begin() + static_cast<std::ptrdiff_t>(mark));
    next.resume();
  }
}

namespace detail {

struct TaskPromiseBase {
  std::coroutine_handle<> continuation;

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> done) noexcept {
      auto next = done.promise().continuation;
      return next ? transferTo(next) : std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };

  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
};

template <class T>
struct TaskPromise : TaskPromiseBase {
  std::variant<std::monostate, T, std::exception_ptr> result;

  Task<T> get_return_object() noexcept;
  void unhandled_exception() noexcept { result.template emplace<2>(std::current_exception()); }
  template <class U>
  requires std::is_convertible_v<U&&, T>
  void return_value(U&& value) { result.template emplace<1>(std::forward<U>(value)); }
  T take() {
    if (result.index() == 2) std::rethrow_exception(std::get<2>(result));
    if (result.index() != 1) throw std::logic_error("task has no result");
    return std::move(std::get<1>(result));
  }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
  std::exception_ptr error;
  bool finished = false;

  Task<void> get_return_object() noexcept;
  void unhandled_exception() noexcept { error = std::current_exception(); }
  void return_void() noexcept { finished = true; }
  void take() {
    if (error) std::rethrow_exception(error);
    if (!finished) throw std::logic_error("task has no result");
  }
};

}  // namespace detail

/// A lazy coroutine giving a T (or nothing). Move-only; awaiting it runs it and gives its value
/// or rethrows its exception. Destroying a Task destroys its coroutine frame.
template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using value_type = T;

  Task() noexcept = default;
  explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  /// Whether this Task holds a coroutine.
  [[nodiscard]] bool valid() const noexcept { return static_cast<bool>(handle_); }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) {
    if (!handle_ || handle_.done()) throw std::logic_error("task awaited twice or empty");
    handle_.promise().continuation = awaiting;
    return detail::transferTo(handle_);
  }
  T await_resume() { return handle_.promise().take(); }

 private:
  std::coroutine_handle<promise_type> handle_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
}  // namespace detail

}  // namespace quarnel
