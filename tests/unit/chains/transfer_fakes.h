#pragma once
// Stand-ins of an EVM node, a gas sponsor and the TRON API for the transfer planners, on top of
// FakeHttp: each answers by JSON-RPC method or by path, and records what it was asked.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chains/access.h"
#include "chains/network.h"
#include "core/json.h"
#include "fake_http.h"

namespace quarnel::test {

inline constexpr const char* kNodeUrl = "https://node.example/rpc";
inline constexpr const char* kSponsorUrl = "https://sponsor.example/rpc";
inline constexpr const char* kTronUrl = "https://api.tron.example";

struct Call {
  std::string url;
  std::string method;  ///< JSON-RPC method, or the path below the TRON base
  Json params;         ///< JSON-RPC params, or the POST body
};

class FakeChains {
 public:
  using RpcHandler = std::function<Json(const Json& params)>;  // result; throw to fail
  using TronHandler = std::function<Json(const Json& body)>;

  FakeChains() {
    http.setHandler([this](const HttpRequest& request) { return answer(request); });
  }

  /// The JSON-RPC error answer a handler raises.
  struct RpcFailure {
    int code;
    std::string message;
  };
  /// An HTTP status a handler raises.
  struct StatusFailure {
    int status;
  };

  std::map<std::string, RpcHandler> node;
  std::map<std::string, RpcHandler> sponsor;
  std::map<std::string, TronHandler> tron;
  std::vector<Call> calls;

  /// The calls to `url` of `method`.
  [[nodiscard]] std::size_t count(const std::string& url, const std::string& method) const {
    std::size_t n = 0;
    for (const Call& c : calls) n += c.url == url && c.method == method;
    return n;
  }
  [[nodiscard]] std::size_t countUrl(const std::string& url) const {
    std::size_t n = 0;
    for (const Call& c : calls) n += c.url == url;
    return n;
  }

  FakeHttp http;
  ChainAccess access{http};

 private:
  FakeReply answer(const HttpRequest& request) {
    if (startsWith(request.url, kTronUrl)) {
      const std::string path = request.url.substr(std::string(kTronUrl).size());
      Json body = request.body.empty() ? Json::object() : Json::parse(request.body);
      calls.push_back({kTronUrl, path, body});
      auto handler = tron.find(path);
      if (handler == tron.end()) return FakeReply::json("{}", 404);
      try {
        return FakeReply::json(dumpJson(handler->second(body)));
      } catch (const StatusFailure& f) {
        return FakeReply::json("{}", f.status);
      }
    }
    const Json body = Json::parse(request.body);
    const std::string method = body["method"];
    const std::string url = request.url;
    calls.push_back({url, method, body["params"]});
    auto& handlers = url == kSponsorUrl ? sponsor : node;
    auto handler = handlers.find(method);
    Json reply = {{"jsonrpc", "2.0"}, {"id", body["id"]}};
    if (handler == handlers.end()) {
      reply["error"] = {{"code", -32601}, {"message", "method not found"}};
      return FakeReply::json(dumpJson(reply));
    }
    try {
      reply["result"] = handler->second(body["params"]);
    } catch (const RpcFailure& f) {
      reply["error"] = {{"code", f.code}, {"message", f.message}};
    } catch (const StatusFailure& f) {
      return FakeReply::json("{}", f.status);
    }
    return FakeReply::json(dumpJson(reply));
  }
};

/// A chain of kind "evm" served by the fakes.
inline ChainConfig evmChain(bool eip1559, bool withSponsor) {
  ChainConfig cfg;
  cfg.kind = "evm";
  cfg.key = eip1559 ? "eth" : "bsc";
  cfg.name = eip1559 ? "Ethereum" : "BNB Smart Chain";
  cfg.native = {eip1559 ? "ETH" : "BNB", 18};
  cfg.chainId = eip1559 ? 1 : 56;
  cfg.rpc = kNodeUrl;
  cfg.eip1559 = eip1559;
  if (withSponsor) cfg.paymaster = kSponsorUrl;
  cfg.tokens = {{"USDT",
                 eip1559 ? "0xdAC17F958D2ee523a2206206994597C13D831ec7"
                         : "0x55d398326f99059fF775485246999027B3197955",
                 eip1559 ? 6 : 18}};
  return cfg;
}

/// A chain of kind "tron" served by the fakes.
inline ChainConfig tronChain() {
  ChainConfig cfg;
  cfg.kind = "tron";
  cfg.key = "tron";
  cfg.name = "TRON";
  cfg.native = {"TRX", 6};
  cfg.api = kTronUrl;
  cfg.tokens = {{"USDT", "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t", 6}};
  return cfg;
}

/// "0x" + the hex digits of a number.
inline std::string hexOf(const Amount& value) {
  if (value == 0) return "0x0";
  std::string out;
  Amount rest = value;
  const char* digits = "0123456789abcdef";
  while (rest > 0) {
    out.insert(out.begin(), digits[static_cast<int>(rest % 16)]);
    rest /= 16;
  }
  return "0x" + out;
}

}  // namespace quarnel::test
