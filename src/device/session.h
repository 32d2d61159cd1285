#pragma once
// One session with the signing device: requests carry ids, answers are matched to them in any
// order, each request has a time-out after which the device is told to cancel it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/event_loop.h"
#include "device/one_shot_timer.h"
#include "device/transport.h"

namespace quarnel::device {

/// Time-outs of the device commands, in milliseconds.
inline constexpr Millis kDefaultTimeout = 10000;
inline constexpr Millis kPingTimeout = 700;
inline constexpr int kPingAttempts = 8;
inline constexpr Millis kXpubTimeout = 120000;
inline constexpr Millis kAddrTimeout = 15000;
inline constexpr Millis kSignTimeout = 300000;  // the user reads and confirms on the device

class DeviceSession : public std::enable_shared_from_this<DeviceSession> {
  struct PrivateTag {};

 public:
  /// Opens a session on a transport made by `opener`, on the calling loop. The opener's
  /// errors reach the caller unchanged.
  [[nodiscard]] static Task<std::shared_ptr<DeviceSession>> open(const TransportOpener& opener);

  DeviceSession(PrivateTag, EventLoop& loop) : loop_(loop) {}
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;
  ~DeviceSession();

  /// Sends `command` (the request without its id) and gives the OK result text (empty when
  /// none). Raises DeviceError "closed" on a closed session, DeviceError of the device's code
  /// on ERR, DeviceError "timeout" after `timeout` ms (then a CANCEL goes to the device), or
  /// the transport's sending error. Throws std::invalid_argument for a command that would not
  /// fit in one line.
  [[nodiscard]] Task<std::string> call(std::string command, Millis timeout = kDefaultTimeout);
  /// Checks that the device is this product's (PING, up to 8 attempts of 700 ms; only time-outs
  /// and sending errors lead to another attempt) and stores its version and state.
  [[nodiscard]] Task<void> ping();
  /// Marks the session closed and closes its transport; pending calls fail with "closed".
  [[nodiscard]] Task<void> close();

  /// Whether a call still waits for its answer (a confirmation on the device, say).
  [[nodiscard]] bool waiting() const noexcept { return !waiters_.empty(); }

  /// Whether the line is gone or the session was closed; a closed session stays closed.
  [[nodiscard]] bool closed() const noexcept { return closed_; }
  /// The firmware version and state word of the last successful PING; empty before.
  [[nodiscard]] const std::string& version() const noexcept { return version_; }
  [[nodiscard]] const std::string& state() const noexcept { return state_; }

 private:
  struct Waiter {
    Promise<std::string> promise;
    std::unique_ptr<OneShotTimer> timer;
  };

  void receive(std::string_view line);
  void lineGone();
  void timedOut(const std::string& id);
  [[nodiscard]] std::string takeId() { return std::to_string(nextId_++); }

  EventLoop& loop_;
  std::unique_ptr<DeviceTransport> transport_;
  std::unordered_map<std::string, Waiter> waiters_;
  std::uint64_t nextId_ = 1;
  bool closed_ = false;
  std::string version_;
  std::string state_;
};

/// The parts of a PING result, "Quarnel <version> <state>"; nothing when it is not exactly
/// that.
struct PingAnswer {
  std::string version;
  std::string state;
};
[[nodiscard]] std::optional<PingAnswer> parsePingResult(std::string_view result);

}  // namespace quarnel::device
