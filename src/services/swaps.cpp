/*
 * Prices and builds token swaps through the KyberSwap aggregator, checking its answers against
 * what was asked. A quote from getSwapQuote carries the chain, tokens, amount, fee and route
 * summary on which approvalPlans and buildSwapPlan work. For a token, the approvals have to be
 * mined before the swap that spends the allowance, and waitForSuccess polls for that. The
 * functions give unsigned plans and send nothing themselves. Apart from a small cache of function
 * selectors, no state is kept between calls.
 */
#include "services/swaps.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "chains/answer.h"
#include "chains/big_endian.h"
#include "chains/endpoints.h"
#include "chains/evm/address.h"
#include "chains/evm/erc20.h"
#include "chains/evm/planner.h"
#include "chains/evm/transaction.h"
#include "chains/http_access.h"
#include "core/errors.h"
#include "core/event_loop.h"
#include "core/translate.h"
#include "crypto/eip55.h"
#include "crypto/keccak.h"

namespace quarnel::services {

// Values are named before every co_await: gcc 12 miscompiles some temporaries inside co_await
// expressions.

namespace {

// Ignores case, because an address may come checksummed or in lower case and still name the same
// account. The cast to unsigned char is needed: std::tolower is undefined for negative values.
bool sameAddressText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The checksummed form of an address read from an answer; nothing for anything else.
std::optional<std::string> checksummed(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  auto parsed = crypto::parseEvmAddress(value.get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return crypto::toChecksumAddress(*parsed);
}

// Takes an address the caller must already hold in valid form, so a bad one is a programming error
// (std::invalid_argument) and not a message for the user.
std::string checksumOwn(std::string_view address) {
  auto typed = evm::checksumTyped(address);
  if (!typed) throw std::invalid_argument("not an EVM address: " + std::string(address));
  return *typed;
}

// The reason is inserted as given, so a message from the service reaches the user in its own
// words.
UserError unavailable(std::string_view why) {
  return UserError(translate("Обмін зараз недоступний: {0}", {std::string(why)}));
}

UserError unknownRouter() {
  return UserError(translate("Невідомий контракт обміну"));
}
UserError amountMismatch() {
  return UserError(translate("Маршрут обміну не збігається із сумою"));
}

// The aggregator's envelope {code, message, data}: its data when code is 0.
Json unwrap(const Json& answer) {
  // Gives the data or raises; there is no empty result. A non-zero code, or code 0 whose data is
  // no object, raises the service's message when it has one and the general text otherwise.
  if (answer.is_object()) {
    const Json& code = answer.value("code", Json());
    const Json& data = answer.value("data", Json());
    if (code.is_number_integer() && code.get<std::int64_t>() == 0 && data.is_object()) return data;
    const Json& message = answer.value("message", Json());
    if (message.is_string() && !message.get_ref<const std::string&>().empty())
      throw unavailable(message.get_ref<const std::string&>().substr(0, 200));
  }
  throw unavailable("немає маршруту");
}

// A refusal comes with a 4xx status and the same envelope; other failures keep their messages.
[[noreturn]] void refused(const HttpError& e) {
  // Stays null when the body does not parse, which leads to the plain HTTP status text below.
  Json body;
  try {
    body = Json::parse(e.body());
  } catch (const std::exception&) {
  }
  // unwrap is called for the error it raises. Should the body look like a success (code 0 with
  // data), it returns and the next line raises instead, so this function keeps its promise not to
  // return.
  if (body.is_object() && body.value("message", Json()).is_string()) unwrap(body);
  throw unavailable("HTTP " + std::to_string(e.status()));
}

HttpHeaders clientHeaders() {
  return {{"x-client-id", std::string(kSwapClientId)}};
}

Task<Json> aggregatorGet(Http& http, std::string url) {
  HttpHeaders headers = clientHeaders();
  Json answer;
  try {
    answer = co_await getJson(http, url, std::move(headers));
  } catch (const HttpError& e) {
    // Control does not come back from here, so the code after the try block runs only with an
    // answer that was really received.
    refused(e);
  }
  co_return unwrap(answer);
}

Task<Json> aggregatorPost(Http& http, std::string url, Json body) {
  HttpHeaders headers = clientHeaders();
  Json answer;
  try {
    answer = co_await postJson(http, url, std::move(body), std::move(headers));
  } catch (const HttpError& e) {
    refused(e);
  }
  co_return unwrap(answer);
}

// Raises before any request is sent when the chain is not served. Chain 56 gives a base ending in
// "/bsc/api/v1".
std::string aggregatorBase(const ChainConfig& cfg) {
  auto name = aggregatorChainName(cfg.chainId);
  if (!name || cfg.kind != "evm") throw UserError(swapsMainnetOnlyText());
  return endpoints().kyberSwap + "/" + *name + "/api/v1";
}

Amount summaryAmount(const Json& data, std::string_view name, std::string_view url) {
  return readAnswer(url, [&] { return amountOf(memberOf(data, name, "the route"), name); });
}

// An answer's router must be KyberSwap's, compared checksummed.
void requireRouter(const Json& data) {
  // A missing or malformed router is refused just like a foreign one. The comparison is exact, so
  // kSwapRouter has to be written in its checksummed form.
  auto router = checksummed(data.value("routerAddress", Json()));
  if (!router || *router != kSwapRouter) throw unknownRouter();
}

// Filled one by one so that a single value still becomes a list: {hash} gives a JSON array with
// one item.
Json params(std::initializer_list<Json> values) {
  Json out = Json::array();
  for (const Json& v : values) out.push_back(v);
  return out;
}

// allowance(address,address)
constexpr std::uint8_t kAllowanceSelector[] = {0xdd, 0x62, 0xed, 0x3e};

crypto::EvmAddress addressOf(std::string_view text) {
  auto parsed = crypto::parseEvmAddress(text);
  if (!parsed) throw std::invalid_argument("not an EVM address: " + std::string(text));
  return *parsed;
}

// ---- the router's call data ----

const std::array<std::uint8_t, 4>& selectorOf(std::string_view signature) {
  // Kept per signature: two are ever asked for.
  static std::map<std::string, std::array<std::uint8_t, 4>, std::less<>> known;
  // The transparent comparator lets a string_view be looked up without building a string. Map
  // nodes do not move on later insertions, so the returned reference stays valid.
  auto it = known.find(signature);
  if (it == known.end()) {
    // A selector is the first four bytes of the Keccak-256 hash of the function's signature.
    const auto hash = crypto::keccak256(asBytes(signature));
    std::array<std::uint8_t, 4> selector{hash[0], hash[1], hash[2], hash[3]};
    it = known.emplace(std::string(signature), selector).first;
  }
  return it->second;
}

// Part of both hashed signatures, so a changed character or an added space would alter the
// selectors and no swap call would be recognised. The order of the types also fixes the word
// positions used in readDescription.
constexpr std::string_view kDescription =
    "(address,address,address[],uint256[],address[],uint256[],address,uint256,uint256,uint256,"
    "bytes)";

// Reads 32-byte words of ABI-encoded arguments (after the selector), refusing anything that
// points outside them.
class AbiWords {
 public:
  // Holds only a view; the argument bytes must outlive this object.
  explicit AbiWords(ByteView args) : args_(args) {}

  [[nodiscard]] std::optional<Amount> uint(std::size_t offset) const {
    // The first test keeps the subtraction from wrapping around. With 100 bytes of arguments,
    // offset 68 leaves exactly 32 and passes, 69 is refused.
    if (offset > args_.size() || args_.size() - offset < 32) return std::nullopt;
    return fromBigEndian(args_.subspan(offset, 32));
  }
  // Follows an ABI offset, which counts from the start `base` of the enclosing tuple: base 32 and
  // a stored 160 lead to 192. The value is compared with the size while still an Amount, before
  // the narrowing cast could cut a huge number down to a plausible one. A target right at the end
  // passes here, but reading a word there fails.
  [[nodiscard]] std::optional<std::size_t> pointer(std::size_t base, std::size_t offset) const {
    auto value = uint(offset);
    if (!value || *value > args_.size()) return std::nullopt;
    const std::size_t target = base + static_cast<std::size_t>(*value);
    if (target > args_.size()) return std::nullopt;
    return target;
  }
  [[nodiscard]] std::optional<std::string> address(std::size_t offset) const {
    if (offset > args_.size() || args_.size() - offset < 32) return std::nullopt;
    ByteView word = args_.subspan(offset, 32);
    // An address fills the last 20 bytes of its word. Anything in the 12 bytes before them means
    // the word is no address, so it is refused rather than trimmed.
    if (std::any_of(word.begin(), word.begin() + 12, [](std::uint8_t b) { return b != 0; }))
      return std::nullopt;
    crypto::EvmAddress address{};
    std::copy(word.begin() + 12, word.end(), address.begin());
    return crypto::toChecksumAddress(address);
  }

 private:
  ByteView args_;
};

// The static members of the swap description at `at`: srcToken, dstToken, then dstReceiver,
// amount and minReturnAmount after the four lists.
std::optional<RouterSwapCall> readDescription(const AbiWords& words, std::size_t at) {
  // Each list takes one head word holding its offset, whatever its length. The four lists
  // therefore occupy bytes 64 to 191, the receiver starts at 192, the amount at 224 and the
  // minimum at 256.
  auto src = words.address(at);
  auto dst = words.address(at + 32);
  auto receiver = words.address(at + 6 * 32);
  auto amount = words.uint(at + 7 * 32);
  auto minReturn = words.uint(at + 8 * 32);
  if (!src || !dst || !receiver || !amount || !minReturn) return std::nullopt;
  return RouterSwapCall{*src, *dst, *receiver, *amount, *minReturn};
}

// The plan of `call` sent right after `previous` from the same account, without an estimate:
// twice the previous gas, which storing a new allowance stays well within.
EvmPlan followingApproval(const EvmPlan& previous, evm::ContractCall call) {
  // What is not set below stays as in `previous`, so `call` must have the same target contract and
  // value. A reset with nonce 7 and gas 50000 gives an approval with nonce 8 and gas 100000.
  EvmPlan plan = previous;
  plan.tx.nonce = previous.tx.nonce + 1;
  plan.tx.data = std::move(call.data);
  plan.tx.gas = previous.tx.gas * 2;
  // The gas price is carried over, so twice the gas means twice the highest fee.
  plan.maxFee = previous.maxFee * 2;
  plan.action = std::move(call.action);
  // The encoding and the hash to sign are derived from the transaction, so they come after its
  // last change.
  plan.unsignedHex = "0x" + toHex(evm::encodeUnsigned(plan.tx));
  plan.sighash = "0x" + toHex(evm::sighash(plan.tx));
  return plan;
}

}  // namespace

// The native coin has no contract and is marked by a fixed address. Such a swap needs no allowance
// and carries its amount as the transaction's value.
bool isNativeSwapToken(const SwapToken& token) {
  return sameAddressText(token.address, kNativeCoinAddress);
}

// The native coin comes first, followed by the configured tokens in their own order.
std::vector<SwapToken> swapTokens(const ChainConfig& cfg) {
  std::vector<SwapToken> out;
  out.push_back({cfg.native.symbol, std::string(kNativeCoinAddress), 18});
  for (const TokenConfig& token : cfg.tokens)
    out.push_back({token.symbol, token.address, token.decimals});
  return out;
}

// Decides which chains can swap: aggregatorBase raises for a chain that has no name here.
std::optional<std::string> aggregatorChainName(std::int64_t chainId) {
  if (chainId == 1) return "ethereum";
  if (chainId == 56) return "bsc";
  return std::nullopt;
}

std::string swapsMainnetOnlyText() {
  return translate("Обмін доступний лише в основних мережах Ethereum і BNB Smart Chain");
}

Amount nativeReserve(const ChainConfig& cfg) {
  // In the coin's smallest unit: at 18 decimals this is 0.001 of the coin on chain 56 and 0.003
  // elsewhere.
  return cfg.chainId == 56 ? Amount(1000000000000000) : Amount(3000000000000000);
}

std::optional<SwapFee> swapFeeSetting(const EarningsConfig& config) {
  std::string address = config.feeAddressEvm;
  // Surrounding blanks are dropped, and an address of blanks alone counts as not set.
  const auto first = address.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  address = address.substr(first, address.find_last_not_of(" \t\r\n") - first + 1);
  // An unusable address or a rate of zero or less turns the fee off instead of failing the swap; a
  // rate that is too high is lowered to kMaxSwapFeeBps.
  if (!evm::isEvmAddress(address) || config.swapFeeBps <= 0) return std::nullopt;
  return SwapFee{std::min(config.swapFeeBps, kMaxSwapFeeBps), checksumOwn(address)};
}

std::optional<SwapFee> swapFeeSetting() {
  return swapFeeSetting(earningsConfig());
}

Task<SwapQuote> getSwapQuote(ChainAccess& access, const ChainConfig& cfg, SwapToken from,
                             SwapToken to, Amount amountIn, std::optional<SwapFee> fee) {
  // The amount, the pair and the chain are checked before the request, so a hopeless one costs no
  // network call.
  if (amountIn <= 0) throw UserError(translate("Сума має бути більшою за нуль"));
  if (sameAddressText(from.address, to.address)) throw UserError(translate("Оберіть різні монети"));
  const std::string base = aggregatorBase(cfg);
  std::string url = base + "/routes?tokenIn=" + encodeQueryValue(from.address) +
                    "&tokenOut=" + encodeQueryValue(to.address) +
                    "&amountIn=" + toDecimal(amountIn);
  if (fee) {
    // The fee is taken from the coin being sold, which is why quote.fee below is computed from
    // amountIn.
    url += "&feeAmount=" + std::to_string(fee->bps) +
           "&isInBps=true&chargeFeeBy=currency_in&feeReceiver=" + encodeQueryValue(fee->receiver);
  }
  Json data = co_await aggregatorGet(access.http(), url);
  requireRouter(data);
  const Json& summary = data.value("routeSummary", Json());
  if (!summary.is_object()) throw badAnswer(url, "routeSummary is no object");
  // The route must be for exactly the amount asked, since the summary is later sent back to build
  // the call.
  if (summaryAmount(summary, "amountIn", url) != amountIn) throw amountMismatch();
  if (fee) {
    const Json& extra = summary.value("extraFee", Json::object());
    const Json feeAmount = extra.is_object() ? extra.value("feeAmount", Json()) : Json();
    std::optional<std::int64_t> bps;
    // An unreadable fee leaves `bps` empty, so it ends in the mismatch error below together with a
    // wrong one.
    try {
      bps = optIntegerOf(feeAmount, "feeAmount", 0, 10000, true);
    } catch (const AnswerError&) {
    }
    auto receiver = extra.is_object() ? checksummed(extra.value("feeReceiver", Json()))
                                      : std::optional<std::string>();
    if (!bps || *bps != fee->bps || !receiver || *receiver != fee->receiver) throw amountMismatch();
  }
  SwapQuote quote;
  quote.cfg = cfg;
  quote.from = std::move(from);
  quote.to = std::move(to);
  quote.amountIn = amountIn;
  quote.amountOut = summaryAmount(summary, "amountOut", url);
  quote.feeBps = fee ? fee->bps : 0;
  // Integer division rounds down: 1000000 at 25 basis points gives 2500, while 399 gives 0.
  quote.fee = amountIn * quote.feeBps / 10000;
  quote.feeSetting = std::move(fee);
  // The gas cost is only informative, so an unreadable one becomes 0 and does not fail the quote.
  const Json& gasUsd = summary.value("gasUsd", Json());
  if (gasUsd.is_number()) {
    quote.gasUsd = gasUsd.get<double>();
  } else if (gasUsd.is_string()) {
    try {
      quote.gasUsd = std::stod(gasUsd.get<std::string>());
    } catch (const std::exception&) {
      quote.gasUsd = 0;
    }
  }
  // std::stod also accepts "nan", "inf" and negative numbers, so the result is checked once more.
  if (!std::isfinite(quote.gasUsd) || quote.gasUsd < 0) quote.gasUsd = 0;
  // Kept whole because buildSwapPlan returns it to the service as the route to build.
  quote.routeSummary = summary;
  co_return quote;
}

// Multiplies before dividing, so only the final result is rounded down: 1000 at 50 basis points
// gives 995, and 999 gives 994. Expects slippageBps between 0 and 10000.
Amount minimumOut(const SwapQuote& quote, int slippageBps) {
  return quote.amountOut * (10000 - slippageBps) / 10000;
}

Task<Amount> routerAllowance(ChainAccess& access, const ChainConfig& cfg, std::string token,
                             std::string owner) {
  // The selector and two 32-byte words, the owner first and then the spender: 68 bytes in all.
  const Bytes data = concat({kAllowanceSelector, evm::addressWord(addressOf(owner)),
                             evm::addressWord(addressOf(kSwapRouter))});
  EvmClient& client = access.evmClient(cfg);
  std::string callData = "0x" + toHex(data);
  std::string answer = co_await client.call(std::move(token), std::move(callData));
  co_return readAnswer(client.rpc(), [&] { return hexWordOf(Json(answer), "the allowance"); });
}

// Gives the transactions to send before the swap, in order. For an amount of 100, an allowance of
// 100 or more needs none, 0 needs one approval, and 40 needs a reset to 0 followed by an approval
// of 100.
Task<std::vector<EvmPlan>> approvalPlans(ChainAccess& access, const SwapQuote& quote,
                                         std::string owner) {
  std::vector<EvmPlan> plans;
  if (isNativeSwapToken(quote.from)) co_return plans;
  const Amount allowance = co_await routerAllowance(access, quote.cfg, quote.from.address, owner);
  if (allowance >= quote.amountIn) co_return plans;
  const crypto::EvmAddress router = addressOf(kSwapRouter);
  if (allowance > 0) {
    evm::ContractCall reset{
        owner, quote.from.address, evm::erc20Approve(router, 0), 0,
        translate("Скинути старий дозвіл {0} для KyberSwap", {quote.from.symbol})};
    EvmPlan plan = co_await evm::prepareContractCall(access, quote.cfg, std::move(reset));
    plans.push_back(std::move(plan));
  }
  // Approves just the amount being swapped, so the router gets no standing permission beyond it.
  evm::ContractCall approve{
      owner, quote.from.address, evm::erc20Approve(router, quote.amountIn), 0,
      translate("Дозволити KyberSwap списати {0} для обміну", {quote.from.symbol})};
  if (!plans.empty()) {
    // A token that refuses to change one non-zero allowance to another (USDT) also refuses to
    // estimate that approval until the reset is mined. It is shown with the reset's next nonce
    // and room for the new allowance, and planned afresh once the reset is in.
    plans.push_back(followingApproval(plans.front(), std::move(approve)));
  } else {
    EvmPlan plan = co_await evm::prepareContractCall(access, quote.cfg, std::move(approve));
    plans.push_back(std::move(plan));
  }
  co_return plans;
}

// Recognises two router functions and gives nothing for another selector or for arguments that do
// not fit their layout. Offsets used with `words` count from the byte after the selector.
std::optional<RouterSwapCall> decodeRouterSwap(ByteView data) {
  if (data.size() < 4) return std::nullopt;
  const std::string swap = "swap((address,address,bytes," + std::string(kDescription) + ",bytes))";
  const std::string simple =
      "swapSimpleMode(address," + std::string(kDescription) + ",bytes,bytes)";
  const AbiWords words(data.subspan(4));
  const auto selector = data.first(4);
  if (std::equal(selector.begin(), selector.end(), selectorOf(swap).begin())) {
    // One dynamic tuple: its offset, then callTarget, approveTarget, targetData, desc, clientData.
    auto params = words.pointer(0, 0);
    if (!params) return std::nullopt;
    // desc is the tuple's fourth member, so its offset stands in the fourth head word and counts
    // from the start of the tuple, not of the arguments.
    auto desc = words.pointer(*params, *params + 3 * 32);
    if (!desc) return std::nullopt;
    return readDescription(words, *desc);
  }
  if (std::equal(selector.begin(), selector.end(), selectorOf(simple).begin())) {
    // caller, then the offset of desc.
    if (!words.address(0)) return std::nullopt;
    // Here desc is a direct argument, so its offset counts from the start of the arguments.
    auto desc = words.pointer(0, 32);
    if (!desc) return std::nullopt;
    return readDescription(words, *desc);
  }
  return std::nullopt;
}

// Compares what the call data would really do with the quote, whatever the service's other fields
// say. Tokens and amount must match exactly, while the minimum may be higher than required: for a
// quoted 1000 at 50 basis points, 995 passes and 994 is refused. A foreign receiver is tested
// first because it has a message of its own.
void checkRouterCall(const SwapQuote& quote, std::string_view owner, int slippageBps,
                     ByteView data) {
  const std::optional<RouterSwapCall> call = decodeRouterSwap(data);
  if (!call) throw UserError(translate("Виклик обміну не збігається із запитом"));
  if (!sameAddressText(call->dstReceiver, owner))
    throw UserError(translate("Обмін надіслав би монети на чужу адресу"));
  if (!sameAddressText(call->srcToken, quote.from.address) ||
      !sameAddressText(call->dstToken, quote.to.address) || call->amount != quote.amountIn ||
      call->minReturn < minimumOut(quote, slippageBps))
    throw UserError(translate("Виклик обміну не збігається із запитом"));
}

Task<EvmPlan> buildSwapPlan(ChainAccess& access, const SwapQuote& quote, std::string owner,
                            int slippageBps) {
  // The one address serves as sender, recipient and the receiver expected in the call data, so the
  // bought coins go back to the account that pays.
  owner = checksumOwn(owner);
  const std::string url = aggregatorBase(quote.cfg) + "/route/build";
  Json body = Json::object();
  body["routeSummary"] = quote.routeSummary;
  body["sender"] = owner;
  body["recipient"] = owner;
  body["slippageTolerance"] = slippageBps;
  body["source"] = std::string(kSwapClientId);
  // Gas is settled by prepareContractCall below, so the service is not asked to estimate it.
  body["enableGasEstimation"] = false;
  Json data = co_await aggregatorPost(access.http(), url, std::move(body));
  requireRouter(data);
  if (summaryAmount(data, "amountIn", url) != quote.amountIn) throw amountMismatch();
  // A missing value counts as 0. That suits a token swap, while for the native coin it fails the
  // comparison below.
  const Json& valueField = data.value("transactionValue", Json());
  const Amount value =
      valueField.is_null() ? Amount(0) : summaryAmount(data, "transactionValue", url);
  // The native coin travels as the transaction's value; a token is drawn through its allowance, so
  // any value beside it is refused.
  const Amount expected = isNativeSwapToken(quote.from) ? quote.amountIn : Amount(0);
  if (value != expected) throw amountMismatch();
  const std::string dataText =
      readAnswer(url, [&] { return textOf(data.value("data", Json()), "data"); });
  auto callData = tryFromHex(dataText);
  if (!callData || !dataText.starts_with("0x")) throw badAnswer(url, "data is no hex");
  // Has to run before the bytes are moved into the call on the next line.
  checkRouterCall(quote, owner, slippageBps, *callData);
  evm::ContractCall call{owner, std::string(kSwapRouter), std::move(*callData), value,
                         translate("Обміняти {0} на {1}", {quote.from.symbol, quote.to.symbol})};
  EvmPlan plan = co_await evm::prepareContractCall(access, quote.cfg, std::move(call));
  // A token swap has a transaction value of 0, so the plan's coin and amount are set from the
  // quote.
  plan.symbol = quote.from.symbol;
  plan.decimals = quote.from.decimals;
  plan.amount = quote.amountIn;
  co_return plan;
}

// Returns once the transaction is mined with success. A reverted one and a timeout both raise, but
// after a timeout the transaction may still be mined, so it must not simply be repeated.
Task<void> waitForSuccess(ChainAccess& access, const ChainConfig& cfg, std::string hash,
                          Millis timeout) {
  EvmClient& client = access.evmClient(cfg);
  EventLoop& loop = EventLoop::current();
  const Millis deadline = loop.now() + timeout;
  // "0x" and the first eight hex digits, enough to recognise the transaction in a message.
  const std::string shortHash = hash.substr(0, 10);
  for (;;) {
    Json query = params({hash});
    Json receipt = co_await client.request("eth_getTransactionReceipt", std::move(query));
    // The node answers null until the transaction is in a block. A mined one has status 1 for
    // success; another number means it was reverted.
    if (!receipt.is_null()) {
      const bool success = readAnswer(client.rpc(), [&] {
        return hexQuantityOf(memberOf(receipt, "status", "the receipt"), "status") == 1;
      });
      if (!success) throw UserError(translate("Транзакцію {0}… відхилено мережею", {shortHash}));
      co_return;
    }
    // Gives up when the next poll would fall after the deadline, instead of sleeping past it. The
    // receipt is asked for before this test, so even a zero timeout gets one query.
    if (loop.now() + kSwapPollMs > deadline)
      throw UserError(translate(
          "Транзакція {0}… ще не в блоці. Перевірте її в оглядачі, перш ніж пробувати знову.",
          {shortHash}));
    co_await loop.sleep(kSwapPollMs);
  }
}

Json swapTokenJson(const SwapToken& token) {
  Json out = Json::object();
  out["symbol"] = token.symbol;
  out["address"] = token.address;
  out["decimals"] = token.decimals;
  return out;
}

// Amounts are written as decimal strings, since many JSON readers hold numbers as doubles, which
// are exact only up to 2^53, and one coin of 18 decimals is already 10^18 units. The route summary
// and fee setting are left out, so a swap cannot be built from this JSON alone.
Json swapQuoteJson(const SwapQuote& quote) {
  Json out = Json::object();
  out["chain"] = quote.cfg.key;
  out["from"] = swapTokenJson(quote.from);
  out["to"] = swapTokenJson(quote.to);
  out["amountIn"] = toDecimal(quote.amountIn);
  out["amountOut"] = toDecimal(quote.amountOut);
  out["fee"] = toDecimal(quote.fee);
  out["feeBps"] = quote.feeBps;
  out["gasUsd"] = quote.gasUsd;
  return out;
}

}  // namespace quarnel::services
