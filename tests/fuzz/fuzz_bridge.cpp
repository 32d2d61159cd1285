// Messages from the page to the command bridge: any bytes parse or are refused, a parsed call
// survives a round trip, and a call is answered exactly once and granted only with the token.
//
// The fuzz build has no desktop host, so the bridge's two sources (standard library, JSON and
// libsodium only) are compiled into this target directly.
#include <cstdint>
#include <cstdlib>

#include "host/shell/bridge.cpp"
#include "host/shell/permissions.cpp"

namespace {

using namespace quarnel;
using namespace quarnel::host;

const std::string kToken(64, '7');

const Bridge& bridge() {
  static const Bridge instance = [] {
    PermissionTable permissions;
    permissions.grant("engine", "formatUnits");
    permissions.grant("opener", "open");
    Bridge b(kToken, permissions);
    b.addService("engine", [](const std::string&, Json args, BridgeReply reply) {
      reply(BridgeOutcome::success(std::move(args)));
    });
    b.addService("opener", [](const std::string&, Json args, BridgeReply reply) {
      reply(BridgeOutcome::failure(requireString(args, "url")));  // throws on a bad url
    });
    return b;
  }();
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view message(reinterpret_cast<const char*>(data), size);
  auto call = parseBridgeCall(message);
  if (call) {
    if (!call->args.is_object()) std::abort();
    Json again{{"token", call->token},
               {"service", call->service},
               {"command", call->command},
               {"args", call->args}};
    auto round = parseBridgeCall(dumpJson(again));
    if (!round || round->token != call->token || round->service != call->service ||
        round->command != call->command || round->args != call->args)
      std::abort();
  }

  int replies = 0;
  bridge().handle(message, [&](BridgeOutcome outcome) {
    ++replies;
    if (outcome.ok && (!call || call->token != kToken)) std::abort();
    auto reply = parseJson(encodeReply(outcome));
    if (!reply || !reply->is_object() || (*reply)["ok"] != outcome.ok) std::abort();
  });
  if (replies != 1) std::abort();
  return 0;
}
