#pragma once
// Swaps on Ethereum and BNB Smart Chain through the KyberSwap aggregator: the aggregator finds
// the route, the wallet plans, signs and broadcasts the call to its router itself. Nothing the
// aggregator answers is signed before it is checked against what was asked: the router, the
// amount, the fee, the value, and the router call's own tokens, amount, receiver and minimum.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chains/access.h"
#include "chains/earnings.h"
#include "chains/network.h"
#include "chains/transfer_plan.h"
#include "core/amount.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/task.h"

namespace quarnel::services {

/// KyberSwap's router; answers naming another contract are refused.
inline constexpr std::string_view kSwapRouter = "0x6131B5fae19EA4f9D964eAc0408E4408b66337b5";
/// How the aggregator names the native coin.
inline constexpr std::string_view kNativeCoinAddress = "0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE";
/// Sent as "x-client-id" with every request and as the build's "source".
inline constexpr std::string_view kSwapClientId = "dazozo-zo";
/// The wallet fee never exceeds this many basis points, whatever the configuration says.
inline constexpr int kMaxSwapFeeBps = 300;
/// The slippage choices in basis points; the first is the default.
inline constexpr int kSlippageChoices[] = {50, 100, 300};
/// How long an approval may take to be mined, and how often its receipt is asked for.
inline constexpr Millis kSwapWaitMs = 180000;
inline constexpr Millis kSwapPollMs = 3000;

struct SwapToken {
  std::string symbol;
  std::string address;  ///< kNativeCoinAddress for the native coin
  int decimals = 18;
};

struct SwapFee {
  int bps = 0;
  std::string receiver;  ///< checksummed
};

struct SwapQuote {
  ChainConfig cfg;
  SwapToken from;
  SwapToken to;
  Amount amountIn = 0;
  Amount amountOut = 0;
  Amount fee = 0;  ///< amountIn × feeBps ÷ 10000
  int feeBps = 0;
  std::optional<SwapFee> feeSetting;  ///< what the quote was asked with
  double gasUsd = 0;
  Json routeSummary;  ///< passed back to the aggregator unchanged
};

/// Whether the token's address is the native coin's, ignoring case.
[[nodiscard]] bool isNativeSwapToken(const SwapToken& token);
/// The swap tokens of a chain: the native coin first, then the configured tokens in order.
[[nodiscard]] std::vector<SwapToken> swapTokens(const ChainConfig& cfg);
/// The aggregator's name of a chain: "ethereum" for 1, "bsc" for 56, nothing for others.
[[nodiscard]] std::optional<std::string> aggregatorChainName(std::int64_t chainId);
/// "Обмін доступний лише в основних мережах Ethereum і BNB Smart Chain", translated.
[[nodiscard]] std::string swapsMainnetOnlyText();
/// How much of the native coin "All" keeps back for fees: 0.003 ETH, 0.001 BNB.
[[nodiscard]] Amount nativeReserve(const ChainConfig& cfg);

/// The wallet fee: only with a valid EVM fee address and a fee above 0; at most kMaxSwapFeeBps.
[[nodiscard]] std::optional<SwapFee> swapFeeSetting(const EarningsConfig& config);
[[nodiscard]] std::optional<SwapFee> swapFeeSetting();

/// Asks the aggregator for a route. Raises "Сума має бути більшою за нуль", "Оберіть різні
/// монети", the main-networks text, "Обмін зараз недоступний: {0}" for a refusal, "Невідомий
/// контракт обміну" for another router and "Маршрут обміну не збігається із сумою" for another
/// amount or fee than asked.
[[nodiscard]] Task<SwapQuote> getSwapQuote(ChainAccess& access, const ChainConfig& cfg,
                                           SwapToken from, SwapToken to, Amount amountIn,
                                           std::optional<SwapFee> fee);

/// amountOut × (10000 − slippage) ÷ 10000.
[[nodiscard]] Amount minimumOut(const SwapQuote& quote, int slippageBps);

/// The token's ERC-20 allowance from `owner` to the router.
[[nodiscard]] Task<Amount> routerAllowance(ChainAccess& access, const ChainConfig& cfg,
                                           std::string token, std::string owner);
/// The approvals a swap needs first: none for the native coin or a sufficient allowance;
/// otherwise a reset to 0 when some allowance is left, then exactly amountIn.
[[nodiscard]] Task<std::vector<EvmPlan>> approvalPlans(ChainAccess& access, const SwapQuote& quote,
                                                       std::string owner);

/// What a router swap call says it does.
struct RouterSwapCall {
  std::string srcToken;     ///< checksummed
  std::string dstToken;     ///< checksummed
  std::string dstReceiver;  ///< checksummed
  Amount amount = 0;
  Amount minReturn = 0;
};
/// The description inside the router's swap(…) or swapSimpleMode(…) call data; nothing for
/// data that is neither, or whose words run past its end or hold no address where one belongs.
[[nodiscard]] std::optional<RouterSwapCall> decodeRouterSwap(ByteView data);
/// Raises unless the call data swaps exactly the quote's input for its output to `owner` with a
/// minimum return of at least minimumOut at `slippageBps`.
void checkRouterCall(const SwapQuote& quote, std::string_view owner, int slippageBps,
                     ByteView data);

/// Asks the aggregator to build the swap and plans the router call from `owner`, after the
/// checks of the answer (router, amount, value, the call itself). The plan shows the input
/// token and amount.
[[nodiscard]] Task<EvmPlan> buildSwapPlan(ChainAccess& access, const SwapQuote& quote,
                                          std::string owner, int slippageBps);

/// Waits for the receipt of `hash`, asking every kSwapPollMs; raises "Транзакцію {0}…
/// відхилено мережею" when it failed and a UserError when none came within `timeout`.
[[nodiscard]] Task<void> waitForSuccess(ChainAccess& access, const ChainConfig& cfg,
                                        std::string hash, Millis timeout = kSwapWaitMs);

/// A quote for the page: {from, to, amountIn, amountOut, fee, feeBps, gasUsd, chain}.
[[nodiscard]] Json swapQuoteJson(const SwapQuote& quote);
[[nodiscard]] Json swapTokenJson(const SwapToken& token);

}  // namespace quarnel::services
