/*
 * Collects the token approvals of one account and turns them into ApprovalRecord values.
 * approvalsFor picks the way by the kind of chain. On EVM chains, logs and configuration merely
 * suggest (token, spender) pairs, and the allowance read from the node decides whether a pair is
 * listed; on TRON the amounts come straight from TronScan. The EVM path turns source failures into
 * complete = false, while the TRON path lets them reach the caller.
 */
#include "protect/approvals.h"

#include <cctype>
#include <set>
#include <stdexcept>

#include "chains/balances.h"
#include "chains/big_endian.h"
#include "chains/evm/address.h"
#include "chains/evm/indexer.h"
#include "chains/http_access.h"
#include "core/async.h"
#include "core/hex.h"
#include "crypto/eip55.h"

namespace quarnel {

namespace {

// Allowance, symbol and decimals reads in flight at once on one node.
constexpr std::size_t kReadsInFlight = 6;

// allowance(address,address), symbol(), decimals()
constexpr const char* kAllowanceSelector = "dd62ed3e";
constexpr const char* kSymbolCall = "0x95d89b41";
constexpr const char* kDecimalsCall = "0x313ce567";

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The address as a call argument: its topic form without the two-character prefix, ready to be
// appended to a selector.
std::string word(const std::string& address) {
  return addressTopic(address).substr(2);
}

struct Pair {
  std::string token;    // EIP-55
  std::string spender;  // EIP-55
};

// The 20-byte address of a log's third topic, or none for a topic that is not 32 bytes.
std::optional<std::string> topicAddress(const Json& topic) {
  if (!topic.is_string()) return std::nullopt;
  auto bytes = tryFromHex(topic.get<std::string>());
  if (!bytes || bytes->size() != 32) return std::nullopt;
  crypto::EvmAddress address{};
  // An address sits in the low 20 bytes of the 32-byte word, so the first 12 bytes are skipped
  // without being looked at.
  std::copy(bytes->end() - 20, bytes->end(), address.begin());
  return crypto::toChecksumAddress(address);
}

std::optional<std::string> checksummed(const Json& text) {
  if (!text.is_string()) return std::nullopt;
  // Lower-casing first makes the letter case of the source irrelevant; the result gets its EIP-55
  // case afresh.
  auto address = crypto::parseEvmAddress(lower(text.get<std::string>()));
  if (!address) return std::nullopt;
  return crypto::toChecksumAddress(*address);
}

// The pairs of the owner's Approval logs; none and incomplete when the source fails.
Task<std::optional<std::vector<Pair>>> logPairs(ChainAccess& access, const ChainConfig& cfg,
                                                std::string owner) {
  Json logs;
  try {
    if (cfg.blockscout) {
      Json answer = co_await getJson(
          access.http(),
          *cfg.blockscout + "/api?module=logs&action=getLogs&fromBlock=0&toBlock=latest&topic0=" +
              kApprovalTopic + "&topic1=" + addressTopic(owner) + "&topic0_1_opr=and");
      auto result = answer.is_object() ? answer.find("result") : answer.end();
      // An empty list passes this test and means no approvals, whereas an answer without a list
      // counts as a failed source.
      if (!answer.is_object() || result == answer.end() || !result->is_array())
        co_return std::nullopt;
      logs = *result;
    } else {
      std::optional<Json> answer = co_await evmIndexer(access, "approvals", cfg, owner);
      if (!answer || !answer->is_object()) co_return std::nullopt;
      auto it = answer->find("logs");
      if (it == answer->end() || !it->is_array()) co_return std::nullopt;
      logs = *it;
    }
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  std::vector<Pair> pairs;
  for (const Json& log : logs) {
    if (!log.is_object()) continue;
    auto topics = log.find("topics");
    auto address = log.find("address");
    // Topic 0 is the event, topic 1 the owner and topic 2 the spender, so fewer than three topics
    // cannot name a pair. A malformed log is skipped and does not spoil the others.
    if (topics == log.end() || !topics->is_array() || topics->size() < 3 || address == log.end())
      continue;
    auto token = checksummed(*address);
    auto spender = topicAddress((*topics)[2]);
    // The same pair appears once per log here; evmApprovals removes the repeats.
    if (token && spender) pairs.push_back({*token, *spender});
  }
  co_return pairs;
}

// The flag tells a zero the node reported from a zero that stands for an unknown allowance.
struct Read {
  Amount value = 0;
  bool transportFailed = false;
};

// The call data is the 4-byte selector followed by two 32-byte words, owner first and spender
// second.
Task<Read> readAllowance(EvmClient& client, const std::string& owner, const Pair& pair) {
  try {
    const std::string hex = co_await client.call(
        pair.token, "0x" + std::string(kAllowanceSelector) + word(owner) + word(pair.spender));
    auto bytes = tryFromHex(hex);
    // An answer shorter than one word, such as the empty one from an address without code, reads
    // as no allowance and not as a failure.
    if (!bytes || bytes->size() < 32) co_return Read{};
    co_return Read{fromBigEndian(ByteView(bytes->data(), 32)), false};
  } catch (const JsonRpcError&) {
    co_return Read{};  // the node answered: a call that reverts allows nothing
  } catch (const std::exception&) {
    co_return Read{0, true};
  }
}

// An ABI string, else a 32-byte text with its trailing zeros removed; "?" when neither.
std::string symbolText(const std::string& hex) {
  auto bytes = tryFromHex(hex);
  if (!bytes) return "?";
  const Bytes& b = *bytes;
  // Gives an empty string for text with control characters, which sends the caller on to the next
  // format or to "?".
  auto text = [](const std::uint8_t* begin, const std::uint8_t* end) {
    std::string out(begin, end);
    while (!out.empty() && out.back() == '\0') out.pop_back();
    for (char c : out)
      if (static_cast<unsigned char>(c) < 0x20) return std::string();
    return out;
  };
  if (b.size() >= 64) {
    // The layout is a word with the offset, then at that offset a word with the length, then the
    // text. For a four-letter symbol the offset is 32 and the length 4, so 32 + 32 + 4 = 68 bytes
    // must be there, and the usual padded answer has 96. Both numbers are compared as Amount
    // before they are cast, so a huge value is refused and not cut down to a small one.
    const Amount offset = fromBigEndian(ByteView(b.data(), 32));
    if (offset + 32 <= b.size()) {
      const auto at = static_cast<std::size_t>(offset);
      const Amount length = fromBigEndian(ByteView(b.data() + at, 32));
      if (at + 32 + length <= b.size()) {
        const auto n = static_cast<std::size_t>(length);
        std::string out = text(b.data() + at + 32, b.data() + at + 32 + n);
        if (!out.empty()) return out.substr(0, 32);
      }
    }
  }
  if (b.size() == 32) {
    std::string out = text(b.data(), b.data() + 32);
    if (!out.empty()) return out;
  }
  return "?";
}

// The two reads are guarded separately, so a token that fails on one still gets the other. A
// failure leaves "?" or 18 and does not make the list incomplete, since the allowance itself is
// known.
Task<std::pair<std::string, int>> tokenLook(EvmClient& client, const std::string& token) {
  std::string symbol = "?";
  int decimals = 18;
  try {
    symbol = symbolText(co_await client.call(token, kSymbolCall));
  } catch (const std::exception&) {
  }
  try {
    auto bytes = tryFromHex(co_await client.call(token, kDecimalsCall));
    if (bytes && bytes->size() >= 32) {
      const Amount value = fromBigEndian(ByteView(bytes->data(), 32));
      // A larger value is ignored and the default of 18 stays.
      if (value <= 77) decimals = static_cast<int>(value);
    }
  } catch (const std::exception&) {
  }
  co_return std::pair{symbol, decimals};
}

// The pointer leads into cfg.tokens and is valid as long as cfg is; null means the token is not
// configured.
const TokenConfig* configuredToken(const ChainConfig& cfg, const std::string& address) {
  for (const TokenConfig& token : cfg.tokens)
    if (lower(token.address) == lower(address)) return &token;
  return nullptr;
}

std::optional<std::string> spenderLabel(const ChainConfig& cfg, const std::string& address) {
  for (const auto& [spender, label] : cfg.spenders)
    if (lower(spender) == lower(address)) return label;
  return std::nullopt;
}

// A field of another type is treated like a missing one, so callers need to test for the empty
// string alone.
std::string textOf(const Json& item, const char* name) {
  auto it = item.find(name);
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool isUnlimitedAllowance(const Amount& allowance) {
  // 2^96 is about 7.9 × 10^28, which for a token with 18 decimals is some 79 billion whole tokens.
  static const Amount limit = Amount(1) << 96;
  return allowance >= limit;
}

Json approvalRecordJson(const ApprovalRecord& record) {
  Json out{{"chain", record.chain},
           {"token", record.token},
           {"symbol", record.symbol},
           {"decimals", record.decimals},
           {"spender", record.spender}};
  if (record.spenderName) out["spenderName"] = *record.spenderName;
  // Written as text because an amount can exceed what a JSON number holds exactly.
  out["amount"] = toDecimal(record.amount);
  out["unlimited"] = record.unlimited;
  return out;
}

// For comparison only: base58 is case-sensitive, so a lower-cased TRON address cannot be used as
// an address again.
std::string approvalKey(const ApprovalRecord& record) {
  return lower(record.chain + ":" + record.token + ":" + record.spender);
}

Task<ApprovalList> evmApprovals(ChainAccess& access, const ChainConfig& cfg, std::string owner) {
  if (cfg.kind != "evm") throw std::invalid_argument("evmApprovals needs an EVM chain");
  ApprovalList out;
  std::vector<Pair> pairs;
  std::set<std::string> taken;
  auto take = [&](Pair pair) {
    // The key ignores letter case because configured addresses need not be in EIP-55 form. The
    // first occurrence wins, which keeps the pair order.
    if (taken.insert(lower(pair.token + ":" + pair.spender)).second)
      pairs.push_back(std::move(pair));
  };
  auto logged = co_await logPairs(access, cfg, owner);
  if (!logged) out.complete = false;
  if (logged)
    for (Pair& pair : *logged) take(std::move(pair));
  for (const TokenConfig& token : cfg.tokens)
    for (const auto& [spender, label] : cfg.spenders) take({token.address, spender});
  // Pairs from the logs were taken first, so the cut falls on configured pairs before it reaches
  // them. With 290 logged and 20 further configured pairs, the last 10 are dropped and the list is
  // marked incomplete.
  if (pairs.size() > kMaxApprovalPairs) {
    pairs.resize(kMaxApprovalPairs);
    out.complete = false;
  }

  EvmClient& client = access.evmClient(cfg);
  std::vector<Read> reads = co_await mapLimited(
      pairs, kReadsInFlight,
      [&client, &owner](Pair& pair) -> Task<Read> { return readAllowance(client, owner, pair); });
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // Must come before the zero test: a failed read also has the value 0 and would otherwise be
    // skipped unnoticed.
    if (reads[i].transportFailed) out.complete = false;
    if (reads[i].value == 0) continue;
    ApprovalRecord record;
    record.chain = cfg.key;
    record.token = pairs[i].token;
    record.spender = pairs[i].spender;
    record.spenderName = spenderLabel(cfg, pairs[i].spender);
    record.amount = reads[i].value;
    record.unlimited = isUnlimitedAllowance(reads[i].value);
    if (const TokenConfig* token = configuredToken(cfg, pairs[i].token)) {
      record.symbol = token->symbol;
      record.decimals = token->decimals;
    } else {
      // Asked for nonzero allowances of unconfigured tokens alone, which spares the node two calls
      // for the other pairs.
      auto [symbol, decimals] = co_await tokenLook(client, pairs[i].token);
      record.symbol = std::move(symbol);
      record.decimals = decimals;
    }
    out.records.push_back(std::move(record));
  }
  co_return out;
}

Task<ApprovalList> tronApprovals(ChainAccess& access, const ChainConfig& cfg, std::string owner) {
  ApprovalList out;
  const std::optional<std::string> base = tronScanApiFor(cfg.api);
  if (!base) co_return out;
  const std::string url = *base + "/api/account/approve/list?address=" + encodeQueryValue(owner) +
                          "&limit=" + std::to_string(kTronScanApprovalPage) + "&type=project";
  const Json answer = co_await getJson(access.http(), url);
  if (!answer.is_object()) throw badAnswer(url, "the answer is not an object");
  auto data = answer.find("data");
  // A missing or null list means no approvals; a value of another type is an error.
  if (data == answer.end() || data->is_null()) co_return out;
  if (!data->is_array()) throw badAnswer(url, "'data' is not a list");
  for (const Json& item : *data) {
    if (!item.is_object()) continue;
    auto amountField = item.find("amount");
    if (amountField == item.end() || amountField->is_null()) continue;
    std::optional<Amount> amount;
    if (amountField->is_string()) {
      amount = parseIntegerText(amountField->get<std::string>());
    } else if (amountField->is_number_unsigned() || amountField->is_number_integer()) {
      // dump() gives the digits of the JSON number, so both forms go through the same parser. A
      // fraction matches neither branch and the item is skipped.
      amount = parseIntegerText(amountField->dump());
    }
    if (!amount || *amount <= 0) continue;
    ApprovalRecord record;
    record.chain = "tron";
    record.token = textOf(item, "contract_address");
    record.spender = textOf(item, "to_address");
    if (record.token.empty() || record.spender.empty()) continue;
    record.symbol = "?";
    if (auto info = item.find("tokenInfo"); info != item.end() && info->is_object()) {
      const std::string abbr = textOf(*info, "tokenAbbr");
      if (!abbr.empty()) record.symbol = abbr;
      auto decimals = info->find("tokenDecimal");
      if (decimals != info->end() && decimals->is_number_integer()) {
        const auto d = decimals->get<std::int64_t>();
        // Outside this range the record keeps its default of 0, unlike tokenLook with its 18.
        if (d >= 0 && d <= 77) record.decimals = static_cast<int>(d);
      }
    }
    if (auto project = item.find("project"); project != item.end() && project->is_object()) {
      const std::string name = textOf(*project, "name");
      if (!name.empty()) record.spenderName = name;
    }
    record.amount = *amount;
    auto unlimited = item.find("unlimited");
    // TronScan's own flag decides here, not isUnlimitedAllowance; a missing or non-boolean flag
    // means false.
    record.unlimited = unlimited != item.end() && unlimited->is_boolean() && unlimited->get<bool>();
    out.records.push_back(std::move(record));
  }
  co_return out;
}

// The account and both names are taken by value because the coroutine may be suspended after the
// caller's temporaries are gone.
Task<ApprovalList> approvalsFor(ChainAccess& access, Json account, std::string mode,
                                std::string chain) {
  const ChainConfig& cfg = chainConfig(mode, chain);
  // Answered before an address is looked up, as Bitcoin has no token approvals to ask for.
  if (cfg.kind == "btc") co_return ApprovalList{};
  std::string owner = singleAddress(account, cfg);
  if (cfg.kind == "tron") co_return co_await tronApprovals(access, cfg, std::move(owner));
  co_return co_await evmApprovals(access, cfg, std::move(owner));
}

}  // namespace quarnel
