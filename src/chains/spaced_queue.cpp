#include "chains/spaced_queue.h"

namespace quarnel {

void SpacedQueue::State::release(const std::shared_ptr<State>& self) {
  while (!waiters.empty()) {
    std::shared_ptr<Waiter> next = std::move(waiters.front());
    waiters.pop_front();
    if (next->abandoned) continue;
    // The turn passes straight to the next waiter; it resumes from the loop, not inside the
    // frame that is finishing here. Should it be destroyed first, it hands the turn on.
    EventLoop* loop = EventLoop::currentOrNull();
    if (!loop) break;  // no loop left to run the line on
    loop->post([self, next] {
      if (next->abandoned) {
        self->release(self);
      } else {
        next->handle.resume();
      }
    });
    return;
  }
  busy = false;
}

SpacedQueue::Turn::~Turn() {
  if (waiter_) waiter_->abandoned = true;
}

bool SpacedQueue::Turn::await_ready() noexcept {
  if (state_->busy) return false;
  state_->busy = true;
  return true;
}

void SpacedQueue::Turn::await_suspend(std::coroutine_handle<> handle) {
  waiter_ = std::make_shared<Waiter>();
  waiter_->handle = handle;
  state_->waiters.push_back(waiter_);
}

}  // namespace quarnel
