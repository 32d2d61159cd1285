/*
 * Drives coroutines, posted functions and timers on one thread at a time, and runs jobs on a pool
 * of worker threads. Other threads enter through post, which queues under mutex_ and signals
 * wake_; drive and runReady take one queued function or one due timer per turn, posted work first,
 * and run it with the mutex released. Timers belong to the loop's thread and need no lock. A
 * spawned task is wrapped in a frame recorded in detached_, which frees itself at its end or is
 * destroyed by the loop's destructor.
 */
#include "core/event_loop.h"

#include <chrono>
#include <iostream>

namespace quarnel {

namespace {

// Set for the length of a drive, a runReady or the loop's destructor, then put back to the earlier
// value, so nested loops on one thread restore the outer one.
thread_local EventLoop* currentLoop = nullptr;

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void logEscaped(const char* what) {
  std::cerr << "quarnel: unhandled error in background work: " << what << std::endl;
}

// The coroutine that runs a detached task and frees its own frame at the end.
struct DetachedCoroutine {
  struct promise_type {
    EventLoop* loop = nullptr;
    // Empty until spawn fills it in, before the frame can first run.
    std::function<void(void*)> forget;
    DetachedCoroutine get_return_object() {
      return {std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    struct Final {
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        // The callback moves to a local because h.destroy() frees the promise and this awaiter
        // with it; from then on only locals may be touched. The frame's address serves merely as a
        // key.
        auto forget = std::move(h.promise().forget);
        void* frame = h.address();
        h.destroy();
        if (forget) forget(frame);
      }
      void await_resume() const noexcept {}
    };
    Final final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { std::terminate(); }  // the body catches everything
    void return_void() noexcept {}
  };
  std::coroutine_handle<promise_type> handle;
};

// Taking the task by value puts it in this frame, so destroying the frame also destroys a task
// that is still suspended.
DetachedCoroutine detachedBody(Task<void> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    logEscaped(e.what());
  } catch (...) {
    logEscaped("unknown exception");
  }
}

}  // namespace

SteadyClock::SteadyClock()
    : startEpoch_(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count()),
      startSteadyNs_(steadyNs()) {}

// Elapsed nanoseconds are cut to whole milliseconds: a start of 1000 and 2,500,000 ns gives 1002.
Millis SteadyClock::now() const {
  return startEpoch_ + (steadyNs() - startSteadyNs_) / 1000000;
}

void VirtualClock::advanceTo(Millis time) {
  Millis seen = now_.load();
  // A failed exchange reloads `seen`, so the loop ends once the time is set or another thread has
  // moved it as far. With the clock at 100, advanceTo(50) changes nothing.
  while (time > seen && !now_.compare_exchange_weak(seen, time)) {
  }
}

EventLoop::EventLoop() : EventLoop(std::make_unique<SteadyClock>()) {}

EventLoop::EventLoop(Clock& clock) : clock_(&clock) {}

// clock_ reads ownedClock_, which works because ownedClock_ is declared first and so is
// initialised first.
EventLoop::EventLoop(std::unique_ptr<Clock> clock)
    : ownedClock_(std::move(clock)), clock_(ownedClock_.get()) {
  if (!clock_) throw std::logic_error("event loop without a clock");
}

EventLoop::~EventLoop() {
  // Frames are taken out under the lock but destroyed after it is released, since destructors
  // inside them may lock mutex_ again, as ~WorkGuard does.
  std::set<void*> detached;
  {
    std::lock_guard lock(mutex_);
    destroying_ = true;
    posted_.clear();
    detached.swap(detached_);
  }
  // Destroying a root destroys the whole chain of tasks it awaits; their timers withdraw.
  EventLoop* previous = std::exchange(currentLoop, this);
  // currentLoop names this loop meanwhile, so code run by the frames' destructors can still find
  // it; whatever it posts is dropped because destroying_ is set.
  for (void* frame : detached) std::coroutine_handle<>::from_address(frame).destroy();
  std::lock_guard lock(mutex_);
  posted_.clear();
  timers_.clear();
  currentLoop = previous;
}

EventLoop& EventLoop::current() {
  if (!currentLoop) throw std::logic_error("no event loop runs on this thread");
  return *currentLoop;
}

EventLoop* EventLoop::currentOrNull() noexcept {
  return currentLoop;
}

void EventLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (destroying_) return;
    posted_.push_back(std::move(fn));
  }
  wake_.notify_all();
  if (wakeHandler_) wakeHandler_();
}

// Neither this nor post guards the handler with the mutex, so set it before other threads begin
// posting.
void EventLoop::setWakeHandler(std::function<void()> handler) {
  wakeHandler_ = std::move(handler);
}

// Work posted by a running function is run in the same call. A post from another thread that
// arrives after the queue was seen empty waits for the next call, which the wake handler can
// request.
std::optional<Millis> EventLoop::runReady() {
  struct CurrentScope {
    EventLoop* previous;
    explicit CurrentScope(EventLoop* loop) : previous(std::exchange(currentLoop, loop)) {}
    ~CurrentScope() { currentLoop = previous; }
  } scope(this);
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (!posted_.empty()) {
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
    }
    if (fn) {
      runPosted(fn);
      continue;
    }
    if (!timers_.empty() && timers_.begin()->first.first <= clock_->now()) {
      auto first = timers_.begin();
      auto handle = first->second;
      // Erase before resuming: the coroutine may add or cancel timers, and its own entry must be
      // gone by then.
      timers_.erase(first);
      resumeChain(handle);
      continue;
    }
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
  }
}

void EventLoop::spawn(Task<void> task) {
  auto coroutine = detachedBody(std::move(task));
  auto handle = coroutine.handle;
  handle.promise().forget = [this](void* frame) { forgetDetached(frame); };
  {
    std::lock_guard lock(mutex_);
    if (destroying_) {
      handle.destroy();
      return;
    }
    // Must come before startRoot, whose posted function resumes the frame only if it finds the
    // address in this set.
    detached_.insert(handle.address());
  }
  startRoot(handle, true);
}

void EventLoop::forgetDetached(void* frame) {
  std::lock_guard lock(mutex_);
  detached_.erase(frame);
}

void EventLoop::startRoot(std::coroutine_handle<> root, bool detached) {
  if (detached) {
    // The frame may be destroyed (loop teardown) before the start runs: look it up first.
    void* frame = root.address();
    post([this, frame] {
      bool alive;
      {
        std::lock_guard lock(mutex_);
        alive = detached_.count(frame) != 0;
      }
      if (alive) resumeChain(std::coroutine_handle<>::from_address(frame));
    });
  } else {
    post([root] { resumeChain(root); });
  }
}

void EventLoop::runForever() {
  drive([] { return false; }, true);
}

// The request stays set until a runForever takes it; run() ignores it.
void EventLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  wake_.notify_all();
}

void EventLoop::runPosted(std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    logEscaped(e.what());
  } catch (...) {
    logEscaped("unknown exception");
  }
}

// `done` is checked before each single piece of work, so a finished run() leaves the rest queued.
void EventLoop::drive(const std::function<bool()>& done, bool honourStop) {
  struct CurrentScope {
    EventLoop* previous;
    explicit CurrentScope(EventLoop* loop) : previous(std::exchange(currentLoop, loop)) {}
    ~CurrentScope() { currentLoop = previous; }
  } scope(this);
  auto* virtualClock = dynamic_cast<VirtualClock*>(clock_);

  while (!done()) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (honourStop && stopRequested_) {
        // Clearing the flag here lets a later runForever start normally. A stop goes ahead of
        // functions still queued.
        stopRequested_ = false;
        return;
      }
      if (!posted_.empty()) {
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
    }
    if (fn) {
      runPosted(fn);
      continue;
    }
    if (!timers_.empty() && timers_.begin()->first.first <= clock_->now()) {
      auto first = timers_.begin();
      auto handle = first->second;
      timers_.erase(first);
      resumeChain(handle);
      continue;
    }

    // The queue is checked again under the lock that the wait releases, so a post made since the
    // first look is not slept through.
    std::unique_lock lock(mutex_);
    auto woken = [&] { return !posted_.empty() || (honourStop && stopRequested_); };
    if (woken()) continue;
    if (timers_.empty()) {
      wake_.wait(lock, woken);
      continue;
    }
    Millis due = timers_.begin()->first.first;
    if (virtualClock) {
      // With time at 0 and a timer due at 5000, the clock jumps to 5000 and the next turn fires
      // it. A live guard prevents the jump until something is posted or the last guard ends.
      if (guards_ == 0) {
        virtualClock->advanceTo(due);
      } else {
        wake_.wait(lock, [&] { return woken() || guards_ == 0; });
      }
      continue;
    }
    Millis wait = due - clock_->now();
    if (wait > 0) wake_.wait_for(lock, std::chrono::milliseconds(wait), woken);
  }
}

// The id makes keys unique and orders ties: of two timers due at 500, the one added first fires
// first.
std::uint64_t EventLoop::addTimer(Millis due, std::coroutine_handle<> handle) {
  std::uint64_t id = nextTimerId_++;
  timers_.emplace(std::make_pair(due, id), handle);
  return id;
}

void EventLoop::cancelTimer(Millis due, std::uint64_t id) {
  timers_.erase(std::make_pair(due, id));
}

// armed_ holds only from suspension to resumption, so a timer that fired and resumed its coroutine
// is not cancelled again.
EventLoop::TimerAwaiter::~TimerAwaiter() {
  if (armed_) loop_->cancelTimer(due_, id_);
}

void EventLoop::TimerAwaiter::await_suspend(std::coroutine_handle<> handle) {
  id_ = loop_->addTimer(due_, handle);
  armed_ = true;
}

Task<void> EventLoop::sleep(Millis ms) {
  co_await at(now() + ms);
}

Task<void> sleep(Millis ms) {
  EventLoop& loop = EventLoop::current();
  co_await loop.at(loop.now() + ms);
}

EventLoop::WorkGuard::WorkGuard(EventLoop& loop) : loop_(&loop) {
  std::lock_guard lock(loop_->mutex_);
  ++loop_->guards_;
}

// A moved-from guard has a null loop_ and gives nothing back, so each count is returned once. The
// notification lets a drive waiting on guards_ look again.
EventLoop::WorkGuard::~WorkGuard() {
  if (!loop_) return;
  {
    std::lock_guard lock(loop_->mutex_);
    --loop_->guards_;
  }
  loop_->wake_.notify_all();
}

std::coroutine_handle<> EventLoop::runRootVoid(Task<void> task, std::exception_ptr& error,
                                               bool& finished) {
  // The lambda captures nothing because its closure is gone when this function returns, while the
  // frame is still suspended. The references point to locals of run(), which outlive the frame.
  auto body = [](Task<void> t, std::exception_ptr& e, bool& f) -> detail::RootCoroutine {
    try {
      co_await std::move(t);
    } catch (...) {
      e = std::current_exception();
    }
    // Set last, so the error is already stored when drive sees the task as finished.
    f = true;
  };
  return body(std::move(task), error, finished).handle;
}

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define QUARNEL_NO_THREADS 1
#endif

ThreadPool::ThreadPool(unsigned threads) {
  if (threads == 0) throw std::invalid_argument("thread pool without threads");
#ifndef QUARNEL_NO_THREADS
  // threads_ is the last member declared, so the mutex, condition and queue exist before a worker
  // uses them.
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
#endif
}

ThreadPool::~ThreadPool() {
  // Dropped jobs are destroyed on return, after the joins and without the mutex, so a capture's
  // destructor may call submit, which then does nothing.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void ThreadPool::submit(std::function<void()> job) {
#ifdef QUARNEL_NO_THREADS
  if (stopping_) return;
  // Needs a loop running on the submitting thread; current() throws std::logic_error otherwise.
  EventLoop::current().post([job = std::move(job)] {
    try {
      job();
    } catch (const std::exception& e) {
      logEscaped(e.what());
    } catch (...) {
      logEscaped("unknown exception");
    }
  });
#else
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
#endif
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // Stopping wins over queued jobs, so a worker ends after its present job even when more were
      // waiting.
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      // Runs without the mutex so that other workers can take jobs meanwhile. Catching here
      // matters because an exception leaving a thread's function would terminate the program.
      job();
    } catch (const std::exception& e) {
      logEscaped(e.what());
    } catch (...) {
      logEscaped("unknown exception");
    }
  }
}

}  // namespace quarnel
