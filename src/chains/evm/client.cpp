/*
 * Posts one JSON-RPC call at a time and hands back its `result`, waiting and trying again after
 * failures that may pass. The balance and call methods build their parameters, await `request` and
 * convert what it returns inside `readAnswer`, which is given the node's URL. Retry decisions are
 * made only in `request`, so the other methods deal with final answers. Attempts share one id
 * counter, which grows with each POST.
 */
#include "chains/evm/client.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <stdexcept>

#include "chains/answer.h"
#include "chains/http_access.h"
#include "core/event_loop.h"

namespace quarnel {

namespace {

constexpr int kRetries = 2;
// Indexed by the attempt that failed: attempt 0 waits 150 ms, attempt 1 waits 300 ms. The last
// attempt has no entry because nothing follows it.
constexpr Millis kRetryDelays[kRetries] = {150, 300};

// Retry-After in delta-seconds ("2", "0.5"); an HTTP date or anything else is ignored.
std::optional<Millis> retryAfter(const HttpResponse& response) {
  auto header = response.header("retry-after");
  if (!header) return std::nullopt;
  std::string_view text = *header;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must be consumed, so "2s" is refused. Writing the test as !(seconds >= 0) also
  // refuses NaN, which from_chars can parse.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(seconds >= 0))
    return std::nullopt;
  // The cap is applied while the value is still a double, so a huge or infinite delay cannot
  // overflow the cast: "0.5" gives 500, "60" gives 10000.
  return static_cast<Millis>(std::min(seconds * 1000.0, double(kEvmMaxRetryAfterMs)));
}

std::string addressWord(const std::string& address) {
  std::string_view hex = address;
  if (hex.size() != 42 || !(hex.starts_with("0x") || hex.starts_with("0X")))
    throw std::invalid_argument("not an EVM address: " + address);
  hex.remove_prefix(2);
  // 24 zeros and 40 digits make the 64 digits of one ABI word. There is no "0x", because the word
  // is appended to a selector.
  std::string word(24, '0');
  for (char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      throw std::invalid_argument("not an EVM address: " + address);
    word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return word;
}

Json callParams(const std::string& to, const std::string& data);

}  // namespace

bool isRetriedRpcCode(std::int64_t code) {
  return code == -1 || code == -32005 || code == -32603 || code == -32007 || code == 429;
}

bool isRetriedRpcStatus(int status) {
  switch (status) {
    case 403:
    case 408:
    case 413:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

Task<Json> EvmClient::request(std::string method, Json params) {
  const std::string host = hostOf(rpc_);
  for (int attempt = 0;; ++attempt) {
    // Attempts run 0, 1, 2, so a call is posted at most three times.
    const bool last = attempt == kRetries;
    Millis delay = attempt < kRetries ? kRetryDelays[attempt] : 0;
    // Built anew on each pass because `send` takes the request by move; `method` and `params` are
    // copied so that they survive for the next attempt.
    HttpRequest request{
        .method = "POST",
        .url = rpc_,
        .headers = {{"content-type", "application/json"}},
        .body = dumpJson(
            Json{{"jsonrpc", "2.0"}, {"id", nextId_++}, {"method", method}, {"params", params}}),
        .timeoutMs = kEvmRequestTimeoutMs};
    HttpResponse response;
    std::string failure;
    // co_await is not allowed inside a catch handler, so the handlers only record the failure and
    // the waiting happens after them.
    bool failed = false;
    try {
      response = co_await http_.send(std::move(request));
    } catch (const HttpTransportError& e) {
      failed = true;
      failure = e.aborted() ? "RPC request to " + host + " timed out"
                            : "RPC request to " + host + " failed: " + e.what();
    } catch (const std::exception& e) {
      failed = true;
      failure = "RPC request to " + host + " failed: " + e.what();
    }
    if (failed) {
      if (last) throw NoAnswerFailure(failure);
      co_await sleep(delay);
      continue;
    }
    if (response.status < 200 || response.status > 299) {
      // A 404 is raised at once, a 429 only when the third attempt gets it too.
      if (last || !isRetriedRpcStatus(response.status))
        throw HttpError(response.status, response.body, rpc_);
      co_await sleep(retryAfter(response).value_or(delay));
      continue;
    }
    Json answer = parseAnswer(response.body, rpc_);
    if (!answer.is_object()) throw badAnswer(rpc_, "the JSON-RPC answer is not an object");
    // Node errors can arrive with a 2xx status, so the body is checked as well. An "error" member
    // that is null counts as no error.
    if (auto error = answer.find("error"); error != answer.end() && !error->is_null()) {
      JsonRpcError rpcError = jsonRpcErrorOf(*error);
      if (last || !isRetriedRpcCode(rpcError.code())) throw rpcError;
      co_await sleep(retryAfter(response).value_or(delay));
      continue;
    }
    // A null `result` is a valid answer and is passed on, as for the receipt of a transaction not
    // yet in a block; only a missing one is refused.
    auto result = answer.find("result");
    if (result == answer.end()) throw badAnswer(rpc_, "the JSON-RPC answer has no result");
    co_return std::move(*result);
  }
}

// Parameters are built outside co_await: gcc 12 miscompiles braced lists of string literals
// inside a co_await expression.
namespace {
Json callParams(const std::string& to, const std::string& data) {
  Json call = Json::object();
  call["to"] = to;
  call["data"] = data;
  Json params = Json::array();
  params.push_back(std::move(call));
  params.push_back("latest");
  return params;
}
}  // namespace

Task<Amount> EvmClient::balance(std::string address) {
  Json params = Json::array();
  params.push_back(address);
  params.push_back("latest");
  Json result = co_await request("eth_getBalance", std::move(params));
  co_return readAnswer(rpc_, [&] { return hexQuantityOf(result, "the balance"); });
}

Task<std::string> EvmClient::call(std::string to, std::string data) {
  Json result = co_await request("eth_call", callParams(to, data));
  co_return readAnswer(rpc_, [&] { return textOf(result, "the call result"); });
}

Task<Amount> EvmClient::tokenBalance(std::string token, std::string owner) {
  // The selector of balanceOf and one word: 4 + 32 bytes. The contract returns a full zero-padded
  // word, hence `hexWordOf` and not `hexQuantityOf` below.
  std::string data = "0x70a08231" + addressWord(owner);
  Json result = co_await request("eth_call", callParams(token, data));
  co_return readAnswer(rpc_, [&] { return hexWordOf(result, "the token balance"); });
}

}  // namespace quarnel
