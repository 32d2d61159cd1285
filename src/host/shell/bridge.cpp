/*
 * Takes a page message from text to outcome. Bridge::handle parses it, compares the token, checks
 * the permission table and the service map, and only then runs the handler; each refusal replies
 * at once and stops there. The handler gets a wrapped reply that lets one outcome through, and
 * what it throws becomes a failure. encodeReply turns an outcome into the page's text.
 */
#include "host/shell/bridge.h"

#include <sodium.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace quarnel::host {

std::optional<BridgeCall> parseBridgeCall(std::string_view message) {
  // The page's arguments nest a few levels; far deeper ones would overflow the engine's stack
  // in the JSON library's recursive copies.
  if (!nestsWithin(message, kMaxBridgeDepth)) return std::nullopt;
  auto parsed = parseJson(message);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Json& json = *parsed;
  // Gives null both for a missing key and for a value that is not a string, so one test below
  // covers the two.
  auto text = [&](const char* key) -> const std::string* {
    auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* token = text("token");
  const std::string* service = text("service");
  const std::string* command = text("command");
  if (!token || !service || !command) return std::nullopt;
  // Copies the three strings, so `call` does not depend on `json`, which ends with this function.
  BridgeCall call{*token, *service, *command, Json::object()};
  if (auto it = json.find("args"); it != json.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    call.args = std::move(*it);
  }
  return call;
}

std::string encodeForPage(const Json& value) {
  return dumpJson(value);
}

std::string encodeReply(const BridgeOutcome& outcome) {
  Json reply = Json::object();
  reply["ok"] = outcome.ok;
  if (outcome.ok)
    reply["value"] = outcome.value;
  else
    reply["error"] = outcome.error;
  return encodeForPage(reply);
}

std::string newBridgeToken() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // Two digits for each of the 32 bytes and the closing NUL: 65 characters.
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return hex;
}

Bridge::Bridge(std::string token, PermissionTable permissions)
    : token_(std::move(token)), permissions_(std::move(permissions)) {
  // An empty token would match a call that sends an empty one.
  if (token_.empty()) throw std::logic_error("bridge token is empty");
}

void Bridge::addService(const std::string& service, ServiceHandler handler) {
  services_[service] = std::move(handler);
}

void Bridge::handle(std::string_view message, BridgeReply reply) const {
  auto call = parseBridgeCall(message);
  if (!call) return reply(BridgeOutcome::failure("malformed bridge call"));
  // sodium_memcmp reads the same length from both sides, so the sizes must agree first; its time
  // does not depend on where the bytes differ.
  bool tokenMatches = call->token.size() == token_.size() &&
                      sodium_memcmp(call->token.data(), token_.data(), token_.size()) == 0;
  if (!tokenMatches) return reply(BridgeOutcome::failure("bridge call not authenticated"));
  auto service = services_.find(call->service);
  // An ungranted command and an unregistered service get the same answer.
  if (!permissions_.granted(call->service, call->command) || service == services_.end())
    return reply(
        BridgeOutcome::failure("command not granted: " + call->service + "." + call->command));

  // The handler may reply and then throw, or throw after handing the reply elsewhere; only
  // the first outcome reaches the page.
  auto replied = std::make_shared<std::atomic<bool>>(false);
  BridgeReply once = [replied, reply](BridgeOutcome outcome) {
    // Copies of `once` share the flag, and the atomic exchange lets one caller win even when two
    // threads reply together.
    if (!replied->exchange(true)) reply(std::move(outcome));
  };
  try {
    service->second(call->command, std::move(call->args), once);
  } catch (const std::exception& e) {
    once(BridgeOutcome::failure(e.what()));
  } catch (...) {
    once(BridgeOutcome::failure("internal error"));
  }
}

}  // namespace quarnel::host
