/*
 * Fetches an address's history or approval logs from whichever indexer the profile allows.
 * `evmIndexer` checks the kind, then prefers Etherscan when there is a key, then the backend, and
 * otherwise gives nothing. Etherscan answers are reshaped into {txs, tokens} or {logs}, while a
 * backend answer is passed on as it came. Only the backend path updates the indexer-down flag.
 */
#include "chains/evm/indexer.h"

#include <cctype>
#include <stdexcept>

#include "chains/endpoints.h"
#include "chains/http_access.h"
#include "core/async.h"
#include "core/errors.h"

namespace quarnel {

namespace {

// Anything but an array under "result" counts as an empty list, so a token query answered with an
// error text still leaves the transactions usable.
Json listOrEmpty(const Json& answer) {
  if (answer.is_object()) {
    auto it = answer.find("result");
    if (it != answer.end() && it->is_array()) return *it;
  }
  return Json::array();
}

// Etherscan reports failures with status "0" and the reason in `result` (or `message`).
void raiseEtherscanFailure(const Json& answer, const std::string& url) {
  if (!answer.is_object()) throw badAnswer(url, "the answer is not an object");
  auto status = answer.find("status");
  auto result = answer.find("result");
  bool ok = status != answer.end() && status->is_string() && status->get<std::string>() == "1";
  // An array passes whatever the status says: Etherscan answers an account without transactions
  // with status "0" and an empty array.
  if (ok || (result != answer.end() && result->is_array())) return;
  // The reason is looked for in `result` first, then in `message`. A value that is not text is
  // shown as JSON; null or empty text falls back to the fixed message.
  const Json* reason = result != answer.end() ? &*result : nullptr;
  if (!reason) {
    auto message = answer.find("message");
    if (message != answer.end()) reason = &*message;
  }
  std::string text;
  if (reason && reason->is_string()) {
    text = reason->get<std::string>();
  } else if (reason && !reason->is_null()) {
    text = dumpJson(*reason);
  }
  if (text.empty()) text = "Etherscan: no result";
  throw UserError(text.substr(0, 500));
}

Task<std::optional<Json>> etherscan(ChainAccess& access, std::string kind, const ChainConfig& cfg,
                                    std::string address) {
  // One base serves every chain, so the chain id selects the network. The trailing "&" lets each
  // query be appended directly.
  const std::string base = endpoints().etherscanApi +
                           "/v2/api?chainid=" + std::to_string(cfg.chainId) +
                           "&apikey=" + encodeQueryValue(access.etherscanKey()) + "&";
  if (kind == "history") {
    const std::string query = "address=" + address + "&page=1&offset=50&sort=desc&module=account";
    const std::string txUrl = base + query + "&action=txlist";
    // Both lists are requested at once, but only the transaction answer is checked for a failure.
    auto [txs, tokens] = co_await whenAll(getJson(access.http(), txUrl),
                                          getJson(access.http(), base + query + "&action=tokentx"));
    raiseEtherscanFailure(txs, txUrl);
    co_return Json{{"txs", listOrEmpty(txs)}, {"tokens", listOrEmpty(tokens)}};
  }
  // The first topic is the event and the second its indexed owner; "and" requires both to match,
  // so only approvals granted by this address come back.
  Json answer = co_await getJson(
      access.http(), base + "module=logs&action=getLogs&fromBlock=0&toBlock=latest&topic0=" +
                         kApprovalTopic + "&topic1=" + addressTopic(address) + "&topic0_1_opr=and");
  if (answer.is_object()) {
    auto result = answer.find("result");
    if (result != answer.end() && result->is_array()) co_return Json{{"logs", *result}};
  }
  co_return std::nullopt;
}

Task<std::optional<Json>> backend(ChainAccess& access, std::string kind, const ChainConfig& cfg,
                                  std::string address) {
  const std::string url = access.evmIndexerBase() + "/evm/" + kind +
                          "?chain=" + std::to_string(cfg.chainId) + "&address=" + address;
  bool down = false;
  Json answer;
  try {
    answer = co_await getJson(access.http(), url);
  } catch (const HttpError& e) {
    // Any other failure leaves before the flag is written, so the flag keeps its earlier value.
    if (e.status() != 503 && e.status() != 400) throw;
    down = true;
  }
  access.setEvmIndexerDown(down);
  if (down) co_return std::nullopt;
  co_return answer;
}

}  // namespace

std::string addressTopic(const std::string& address) {
  std::string_view hex = address;
  if (hex.starts_with("0x") || hex.starts_with("0X")) hex.remove_prefix(2);
  if (hex.size() != 40) throw std::invalid_argument("not an EVM address: " + address);
  // Log topics are 32 bytes: 24 zeros and the 40 address digits make 64.
  std::string topic = "0x" + std::string(24, '0');
  for (char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      throw std::invalid_argument("not an EVM address: " + address);
    topic.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return topic;
}

Task<std::optional<Json>> evmIndexer(ChainAccess& access, std::string kind, const ChainConfig& cfg,
                                     std::string address) {
  // Checked before branching because `etherscan` treats whatever is not "history" as approvals,
  // and `backend` puts the kind into the URL path.
  if (kind != "history" && kind != "approvals")
    throw std::invalid_argument("evmIndexer kind must be history or approvals");
  if (!access.etherscanKey().empty())
    co_return co_await etherscan(access, std::move(kind), cfg, std::move(address));
  if (!access.evmIndexerBase().empty())
    co_return co_await backend(access, std::move(kind), cfg, std::move(address));
  co_return std::nullopt;
}

}  // namespace quarnel
