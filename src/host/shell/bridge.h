#pragma once
// The command bridge between the page and the host: authenticates each call with the run's
// token, refuses what the permission table does not grant, and hands the rest to the
// service that owns it. Knows nothing of GTK or WebKit.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "host/shell/permissions.h"

namespace quarnel::host {

/// The answer to one call: a JSON value, or an error message for the page.
struct BridgeOutcome {
  bool ok = false;
  Json value;
  std::string error;

  [[nodiscard]] static BridgeOutcome success(Json value) { return {true, std::move(value), {}}; }
  [[nodiscard]] static BridgeOutcome failure(std::string message) {
    return {false, nullptr, std::move(message)};
  }
};

/// Receives the outcome of a call; may be called from any thread, exactly once.
using BridgeReply = std::function<void(BridgeOutcome)>;

/// Runs `command` of one service with its named arguments and replies once. Exceptions it
/// throws before replying become an error outcome.
using ServiceHandler = std::function<void(const std::string& command, Json args, BridgeReply)>;

/// A call as the page sends it: {"token", "service", "command", "args"}.
struct BridgeCall {
  std::string token;
  std::string service;
  std::string command;
  Json args;
};

/// The deepest nesting of lists and objects a message from the page may have.
inline constexpr int kMaxBridgeDepth = 64;

/// Parses one message from the page; nothing when it is not a well-formed call (args, when
/// present, must be an object or null; null and absence give an empty object) or when it nests
/// deeper than kMaxBridgeDepth.
[[nodiscard]] std::optional<BridgeCall> parseBridgeCall(std::string_view message);

/// The reply text for the page: {"ok":true,"value":…} or {"ok":false,"error":"…"}; invalid
/// UTF-8 in strings is replaced rather than failing.
[[nodiscard]] std::string encodeReply(const BridgeOutcome& outcome);

/// JSON text of `value` for the page, with invalid UTF-8 replaced.
[[nodiscard]] std::string encodeForPage(const Json& value);

/// 32 random bytes as 64 lower-case hex digits.
[[nodiscard]] std::string newBridgeToken();

class Bridge {
 public:
  Bridge(std::string token, PermissionTable permissions);

  /// Replaces the permission table (the engine's commands are known once it has started);
  /// not safe while calls are being handled.
  void setPermissions(PermissionTable permissions) { permissions_ = std::move(permissions); }

  /// Routes calls of `service` to `handler` (granted commands only).
  void addService(const std::string& service, ServiceHandler handler);

  /// Handles one message from the page; `reply` gets the outcome exactly once (refusals at
  /// once, on the calling thread).
  void handle(std::string_view message, BridgeReply reply) const;

  [[nodiscard]] const PermissionTable& permissions() const { return permissions_; }

 private:
  std::string token_;
  PermissionTable permissions_;
  std::map<std::string, ServiceHandler, std::less<>> services_;
};

}  // namespace quarnel::host
