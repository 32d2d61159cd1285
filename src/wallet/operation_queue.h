#pragma once
// Operations that change the wallet wait for the KDF pool for seconds at a time. Were two of
// them to interleave at those waits, the later write would replace what the earlier one stored
// (a password change would drop a wallet added meanwhile, or write one profile's seeds into
// the other after a lock). They therefore run one at a time, in the order they were started.

#include <coroutine>
#include <deque>
#include <utility>

namespace quarnel {

class OperationQueue {
 public:
  OperationQueue() = default;
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  /// Ownership of the queue; the next waiting operation starts when it is destroyed.
  class Turn {
   public:
    explicit Turn(OperationQueue* queue) : queue_(queue) {}
    Turn(Turn&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn() {
      if (queue_) queue_->release();
    }

   private:
    OperationQueue* queue_;
  };

  class Awaiter {
   public:
    explicit Awaiter(OperationQueue& queue) : queue_(queue) {}
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    // An operation destroyed while it waits leaves the queue.
    ~Awaiter() {
      if (!handle_) return;
      for (auto it = queue_.waiting_.begin(); it != queue_.waiting_.end(); ++it) {
        if (*it == handle_) {
          queue_.waiting_.erase(it);
          break;
        }
      }
    }
    bool await_ready() {
      if (queue_.busy_) return false;
      queue_.busy_ = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> handle) {
      handle_ = handle;
      queue_.waiting_.push_back(handle);
    }
    [[nodiscard]] Turn await_resume() {
      handle_ = nullptr;
      return Turn(&queue_);
    }

   private:
    OperationQueue& queue_;
    std::coroutine_handle<> handle_;
  };

  /// Waits until every operation started earlier has finished; gives the turn. Engine loop only.
  [[nodiscard]] Awaiter turn() { return Awaiter(*this); }
  /// Whether an operation holds the turn.
  [[nodiscard]] bool busy() const { return busy_; }

 private:
  void release() {
    if (waiting_.empty()) {
      busy_ = false;
      return;
    }
    // The turn passes straight to the next operation, which runs until its first wait.
    auto next = waiting_.front();
    waiting_.pop_front();
    next.resume();
  }

  bool busy_ = false;
  std::deque<std::coroutine_handle<>> waiting_;
};

}  // namespace quarnel
