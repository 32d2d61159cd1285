#pragma once
// The JSON-RPC client of an EVM node: one request per HTTP POST (public nodes refuse or cut
// batches), a 10000 ms time-out and two retries for the failures that public nodes recover
// from. Its error texts are not translated.

#include <cstdint>
#include <string>

#include "core/amount.h"
#include "core/json.h"
#include "core/platform/http.h"
#include "core/task.h"

namespace quarnel {

/// Each node request is abandoned after this long.
inline constexpr int kEvmRequestTimeoutMs = 10000;
/// A Retry-After longer than this is cut to it, so a node cannot stall a load for long.
inline constexpr int kEvmMaxRetryAfterMs = 10000;

/// Whether a JSON-RPC error code is one that public nodes recover from: -1, -32005 (limit
/// exceeded), -32603 (internal error), -32007 or 429.
[[nodiscard]] bool isRetriedRpcCode(std::int64_t code);
/// Whether an HTTP status is retried: 403, 408, 413, 429, 500, 502, 503, 504.
[[nodiscard]] bool isRetriedRpcStatus(int status);

class EvmClient {
 public:
  /// A client of the node at `rpc`; `http` must outlive it.
  EvmClient(Http& http, std::string rpc) : http_(http), rpc_(std::move(rpc)) {}

  [[nodiscard]] const std::string& rpc() const { return rpc_; }

  /// The `result` of `method`. Retries twice, after 150 ms then 300 ms (or the Retry-After
  /// delay), when the transport failed, the status is one of isRetriedRpcStatus or the node
  /// answered an isRetriedRpcCode error. Raises JsonRpcError for the node's error, HttpError for
  /// another status, std::runtime_error for a failed transport and UserError for an answer that
  /// is not JSON-RPC.
  [[nodiscard]] Task<Json> request(std::string method, Json params);

  /// eth_getBalance of `address` at the latest block, in wei.
  [[nodiscard]] Task<Amount> balance(std::string address);
  /// eth_call of `data` on `to` at the latest block; gives the returned hex data.
  [[nodiscard]] Task<std::string> call(std::string to, std::string data);
  /// ERC-20 balanceOf(`owner`) on the token contract `token`.
  [[nodiscard]] Task<Amount> tokenBalance(std::string token, std::string owner);

 private:
  Http& http_;
  std::string rpc_;
  std::int64_t nextId_ = 1;
};

}  // namespace quarnel
