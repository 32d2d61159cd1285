#include "device/one_shot_timer.h"

#include <utility>

namespace quarnel::device {

OneShotTimer::OneShotTimer(EventLoop& loop, Millis delay, std::function<void()> fire)
    : fire_(std::make_shared<std::function<void()>>(std::move(fire))) {
  frame_ = wait(loop, loop.now() + delay, fire_).handle;
  frame_.resume();  // runs up to the timer's suspension
}

void OneShotTimer::cancel() noexcept {
  if (fire_) *fire_ = nullptr;
  fire_.reset();
  // A frame still waiting withdraws its timer as it is destroyed; a finished one just goes.
  if (frame_) std::exchange(frame_, nullptr).destroy();
}

OneShotTimer::Coroutine OneShotTimer::wait(EventLoop& loop, Millis due,
                                           std::shared_ptr<std::function<void()>> fire) {
  co_await loop.at(due);
  // Fired through the queue, so `fire` may destroy this timer (and this frame) safely.
  loop.post([fire] {
    if (*fire) {
      auto call = std::exchange(*fire, nullptr);
      call();
    }
  });
}

}  // namespace quarnel::device
