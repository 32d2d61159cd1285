/*
 * Matches device answers to pending calls by id. A call registers a waiter with a promise and a
 * timer, sends its line and awaits the promise; an answer, a time-out or the loss of the line
 * takes the waiter out of the map and settles it. Whichever comes first wins, since the later ones
 * no longer find the id.
 */
#include "device/session.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/translate.h"
#include "device/device_error.h"
#include "device/line.h"

namespace quarnel::device {

std::optional<PingAnswer> parsePingResult(std::string_view result) {
  // The match is exact: a doubled space yields an empty fourth part, and the result is refused.
  auto parts = splitAt(result, ' ');
  if (parts.size() != 3 || parts[0] != "Quarnel" || parts[1].empty() || parts[2].empty())
    return std::nullopt;
  return PingAnswer{std::string(parts[1]), std::string(parts[2])};
}

Task<std::shared_ptr<DeviceSession>> DeviceSession::open(const TransportOpener& opener) {
  auto session = std::make_shared<DeviceSession>(PrivateTag{}, EventLoop::current());
  std::weak_ptr<DeviceSession> weak = session;
  // The callbacks hold the session weakly because the session owns the transport that keeps them;
  // strong pointers would form a cycle and neither would be freed.
  TransportCallbacks callbacks{[weak](std::string_view line) {
                                 if (auto self = weak.lock()) self->receive(line);
                               },
                               [weak] {
                                 if (auto self = weak.lock()) self->lineGone();
                               }};
  session->transport_ = co_await opener(std::move(callbacks));
  co_return session;
}

DeviceSession::~DeviceSession() {
  // Nobody can await these any more; their timers go with them.
  waiters_.clear();
}

Task<std::string> DeviceSession::call(std::string command, Millis timeout) {
  if (!fitsInOneLine(command)) throw std::invalid_argument("device command spans lines");
  auto self = shared_from_this();
  if (closed_ || !transport_) throw makeDeviceError("closed");
  std::string id = takeId();
  Promise<std::string> promise;
  auto answer = promise.future();
  std::weak_ptr<DeviceSession> weak = self;
  auto timer = std::make_unique<OneShotTimer>(loop_, timeout, [weak, id] {
    if (auto session = weak.lock()) session->timedOut(id);
  });
  // The waiter is registered before sending, so an answer that arrives while the send is still
  // suspended finds it.
  waiters_.emplace(id, Waiter{promise, std::move(timer)});
  std::exception_ptr sendError;
  try {
    co_await transport_->send(id + " " + command);
  } catch (...) {
    sendError = std::current_exception();
  }
  if (sendError) {
    // Dropping the waiter also drops its timer, so a failed send causes no later CANCEL. If the
    // time-out has already removed the id, this does nothing.
    waiters_.erase(id);
    std::rethrow_exception(sendError);
  }
  co_return co_await std::move(answer);
}

void DeviceSession::receive(std::string_view line) {
  auto answer = parseAnswerLine(line);
  if (!answer) return;
  auto found = waiters_.find(answer->id);
  if (found == waiters_.end()) return;  // never sent, or given up after a time-out
  // The waiter leaves the map before its promise is settled, so a repeated answer with the same id
  // is ignored and waiting() no longer counts this call.
  Waiter waiter = std::move(found->second);
  waiters_.erase(found);
  waiter.timer.reset();
  if (answer->ok) {
    waiter.promise.resolve(sanitizeUtf8(answer->result));
  } else {
    waiter.promise.reject(std::make_exception_ptr(
        makeDeviceError(sanitizeUtf8(answer->code), sanitizeUtf8(answer->detail))));
  }
}

void DeviceSession::lineGone() {
  closed_ = true;
  // Emptying the map first keeps the loop valid whatever the rejected calls do to the session. A
  // second run, as when the transport reports closing after close(), finds nothing to reject.
  auto waiters = std::exchange(waiters_, {});
  for (auto& [id, waiter] : waiters) {
    waiter.timer.reset();
    waiter.promise.reject(std::make_exception_ptr(makeDeviceError("closed")));
  }
}

void DeviceSession::timedOut(const std::string& id) {
  auto found = waiters_.find(id);
  if (found == waiters_.end()) return;
  Promise<std::string> promise = std::move(found->second.promise);
  // This destroys the timer whose callback is running, which works because the timer moves the
  // callback out before calling it.
  waiters_.erase(found);
  // The CANCEL takes its id now, so ids stay in the order the lines were meant to go out; the
  // call fails once the CANCEL has been handed to the transport.
  std::string cancelLine = takeId() + " CANCEL";
  // Everything the coroutine needs is a parameter, so it lives in the coroutine's own frame;
  // captures would be lost with the lambda when timedOut returns.
  auto finish = [](std::shared_ptr<DeviceSession> self, std::string line,
                   Promise<std::string> promise) -> Task<void> {
    if (!self->closed_ && self->transport_) {
      try {
        co_await self->transport_->send(std::move(line));
      } catch (...) {
        // The device may be gone; the time-out is what the caller learns.
      }
    }
    promise.reject(std::make_exception_ptr(makeDeviceError("timeout")));
  };
  loop_.spawn(finish(shared_from_this(), std::move(cancelLine), std::move(promise)));
}

Task<void> DeviceSession::ping() {
  auto self = shared_from_this();
  std::exception_ptr last;
  for (int attempt = 0; attempt < kPingAttempts; ++attempt) {
    try {
      // Each attempt takes a new id, so a late answer to an earlier PING is dropped. Silence on
      // all 8 attempts costs about 8 × 700 = 5600 ms.
      std::string result = co_await call("PING", kPingTimeout);
      auto ping = parsePingResult(result);
      if (!ping) throw protoError(translate("Це не пристрій Quarnel"));
      version_ = std::move(ping->version);
      state_ = std::move(ping->state);
      co_return;
    } catch (const DeviceError& error) {
      // A closed session or a wrong product ends the loop at once, as repeating would not help.
      if (error.code() != "timeout") throw;
      last = std::current_exception();
    } catch (...) {
      last = std::current_exception();  // a sending error: try again
    }
  }
  std::rethrow_exception(last);
}

Task<void> DeviceSession::close() {
  auto self = shared_from_this();
  // Pending calls fail before the transport is awaited, so they do not depend on how long closing
  // takes.
  lineGone();
  if (transport_) co_await transport_->close();
}

}  // namespace quarnel::device
