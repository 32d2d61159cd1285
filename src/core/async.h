#pragma once
// Running several tasks at once on one loop: whenAll and mapLimited.
//
// Failures: every started task is allowed to settle (nothing is abandoned half-way), then the
// failure that happened first in time is rethrown. mapLimited starts no further item once an
// item has failed.

#include <coroutine>
#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/task.h"

namespace quarnel {

namespace detail {

struct JoinState {
  std::size_t remaining = 0;
  std::coroutine_handle<> parent;
  std::exception_ptr firstError;
  void fail(std::exception_ptr error) {
    if (!firstError) firstError = std::move(error);
  }
};

// One child of a join: started by the join, it hands control to the parent when it is the
// last to finish.
class JoinChild {
 public:
  struct promise_type {
    JoinState* state = nullptr;
    JoinChild get_return_object() {
      return JoinChild(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    struct Final {
      bool await_ready() const noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        JoinState& s = *h.promise().state;
        return --s.remaining == 0 ? transferTo(s.parent) : std::noop_coroutine();
      }
      void await_resume() const noexcept {}
    };
    Final final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { state->fail(std::current_exception()); }
    void return_void() noexcept {}
  };

  explicit JoinChild(std::coroutine_handle<promise_type> h) : handle_(h) {}
  JoinChild(JoinChild&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  JoinChild& operator=(JoinChild&&) = delete;
  JoinChild(const JoinChild&) = delete;
  ~JoinChild() {
    if (handle_) handle_.destroy();
  }
  void start(JoinState& state) {
    handle_.promise().state = &state;
    resumeChain(handle_);
  }

 private:
  std::coroutine_handle<promise_type> handle_;
};

// Awaits every child; resumes when the last one settles.
struct JoinAwaiter {
  std::vector<JoinChild>& children;
  JoinState& state;
  bool await_ready() const noexcept { return children.empty(); }
  bool await_suspend(std::coroutine_handle<> parent) {
    state.parent = parent;
    state.remaining = children.size() + 1;
    for (auto& child : children) child.start(state);
    return --state.remaining != 0;
  }
  void await_resume() const noexcept {}
};

template <class T>
using Slot = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
JoinChild joinOne(Task<T> task, std::optional<Slot<T>>& slot) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    slot.emplace();
  } else {
    slot.emplace(co_await std::move(task));
  }
}

template <class... Ts, std::size_t... I>
Task<std::tuple<Slot<Ts>...>> whenAllTuple(std::index_sequence<I...>, Task<Ts>... tasks) {
  std::tuple<std::optional<Slot<Ts>>...> slots;
  std::vector<JoinChild> children;
  children.reserve(sizeof...(Ts));
  (children.push_back(joinOne<Ts>(std::move(tasks), std::get<I>(slots))), ...);
  JoinState state;
  co_await JoinAwaiter{children, state};
  if (state.firstError) std::rethrow_exception(state.firstError);
  co_return std::tuple<Slot<Ts>...>(std::move(*std::get<I>(slots))...);
}

}  // namespace detail

/// Runs all tasks at once; gives their values in argument order (std::monostate for a
/// Task<void>) after all have settled, or rethrows the first failure.
template <class... Ts>
[[nodiscard]] Task<std::tuple<detail::Slot<Ts>...>> whenAll(Task<Ts>... tasks) {
  return detail::whenAllTuple<Ts...>(std::index_sequence_for<Ts...>{}, std::move(tasks)...);
}

/// Runs all tasks at once; gives their values in order after all have settled, or rethrows
/// the first failure.
template <class T>
[[nodiscard]] Task<std::vector<T>> whenAll(std::vector<Task<T>> tasks) {
  std::vector<std::optional<T>> slots(tasks.size());
  std::vector<detail::JoinChild> children;
  children.reserve(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i)
    children.push_back(detail::joinOne<T>(std::move(tasks[i]), slots[i]));
  detail::JoinState state;
  co_await detail::JoinAwaiter{children, state};
  if (state.firstError) std::rethrow_exception(state.firstError);
  std::vector<T> values;
  values.reserve(slots.size());
  for (auto& slot : slots) values.push_back(std::move(*slot));
  co_return values;
}

/// Runs all void tasks at once; completes after all have settled, or rethrows the first failure.
[[nodiscard]] inline Task<void> whenAll(std::vector<Task<void>> tasks) {
  std::vector<std::optional<std::monostate>> slots(tasks.size());
  std::vector<detail::JoinChild> children;
  children.reserve(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i)
    children.push_back(detail::joinOne<void>(std::move(tasks[i]), slots[i]));
  detail::JoinState state;
  co_await detail::JoinAwaiter{children, state};
  if (state.firstError) std::rethrow_exception(state.firstError);
}

namespace detail {
template <class R, class Item, class F>
Task<void> mapWorker(std::vector<Item>& items, F& action, std::vector<std::optional<R>>& results,
                     std::size_t& next, bool& failed) {
  while (!failed && next < items.size()) {
    std::size_t index = next++;
    try {
      results[index].emplace(co_await action(items[index]));
    } catch (...) {
      failed = true;
      throw;
    }
  }
}
}  // namespace detail

/// Runs `action(item)` (giving a Task<R>) for every item with at most `limit` in flight, each
/// worker taking the next unstarted item; gives the results in item order. After a failure no
/// new item starts; the ones in flight settle and the first failure is rethrown.
/// Throws std::invalid_argument for limit 0.
template <class Item, class F, class R = typename std::invoke_result_t<F&, Item&>::value_type>
[[nodiscard]] Task<std::vector<R>> mapLimited(std::vector<Item> items, std::size_t limit,
                                              F action) {
  static_assert(!std::is_void_v<R>, "mapLimited needs actions that give a value");
  if (limit == 0) throw std::invalid_argument("mapLimited: limit must be at least 1");
  std::vector<std::optional<R>> results(items.size());
  std::size_t next = 0;
  bool failed = false;
  std::vector<Task<void>> workers;
  for (std::size_t i = 0; i < limit && i < items.size(); ++i)
    workers.push_back(detail::mapWorker<R>(items, action, results, next, failed));
  co_await whenAll(std::move(workers));
  std::vector<R> values;
  values.reserve(results.size());
  for (auto& result : results) values.push_back(std::move(*result));
  co_return values;
}

}  // namespace quarnel
