/*
 * Checks token swaps from the fee setting through quote, approvals and the built router call to
 * waiting for the receipt. The SwapsTest fixture plays both the KyberSwap aggregator and an
 * Ethereum node behind one fake HTTP handler. It prepares a consistent answer from its own fields,
 * then lets a test bend it through routeEdit, descEdit or buildEdit. A quote keeps the
 * aggregator's route summary, which the build step sends back, and the reply is compared with the
 * request before a plan exists. The router calls are encoded here by hand, so the decoder is
 * tested on bytes built independently of it.
 */
#include "services/swaps.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "../chains/fake_http.h"
#include "chains/big_endian.h"
#include "chains/endpoints.h"
#include "chains/evm/erc20.h"
#include "core/errors.h"
#include "core/event_loop.h"
#include "core/translate.h"
#include "crypto/keccak.h"

namespace quarnel::services {
namespace {

using test::FakeHttp;
using test::FakeReply;

// Used to recognise requests to the node: a build that is refused must leave none with this
// address.
constexpr const char* kNode = "https://node.example/rpc";
constexpr const char* kOwner = "0x9858EfFD232B4033E47d90003D41EC34EcaEda94";
constexpr const char* kUsdt = "0xdAC17F958D2ee523a2206206994597C13D831ec7";
// Written in checksum case because swapFeeSetting returns the receiver in that form and the tests
// compare it as text.
constexpr const char* kFeeReceiver = "0x000000000000000000000000000000000000Fee5";
constexpr const char* kStranger = "0x000000000000000000000000000000000000bEEF";

ChainConfig ethereum() {
  ChainConfig cfg;
  cfg.kind = "evm";
  cfg.key = "eth";
  cfg.name = "Ethereum";
  cfg.native = {"ETH", 18};
  cfg.chainId = 1;
  cfg.rpc = kNode;
  cfg.eip1559 = true;
  cfg.tokens = {{"USDT", kUsdt, 6}};
  return cfg;
}

// Ether has no contract, so the address field holds the special value that the aggregator uses for
// a chain's own coin.
const SwapToken kEth{"ETH", std::string(kNativeCoinAddress), 18};
const SwapToken kUsdtToken{"USDT", kUsdt, 6};

// One ABI word: the number as 32 big-endian bytes, which makes 64 hex digits.
std::string word(const Amount& value) {
  return toHex(toBigEndian(value, 32));
}
// An address takes the low 20 bytes of a word, so 24 zero digits go in front of its 40. Lower case
// matches the output of word() and lets a test find this text inside a call. The cast matters
// because tolower is undefined for negative char values.
std::string addressWord(std::string_view address) {
  std::string hex(address.substr(2));
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::string(24, '0') + hex;
}

// The fields of a router swap description, encoded as swap(SwapExecutionParams) carries them.
struct Description {
  std::string src;
  std::string dst;
  // The receiver defaults to the owner, so a test has to set it to describe a swap that pays
  // somebody else.
  std::string receiver = kOwner;
  Amount amount = 0;
  Amount minReturn = 0;
};

// The selector is the first four bytes of the Keccak-256 hash of the signature. The signature has
// to be the bare list of types: a space or a parameter name would give another selector.
std::string selectorHex(std::string_view signature) {
  return toHex(ByteView(crypto::keccak256(asBytes(signature))).first(4));
}

// The description's tuple type is part of both call signatures, so it is shared between them.
constexpr std::string_view kDesc =
    "(address,address,address[],uint256[],address[],uint256[],address,uint256,uint256,uint256,"
    "bytes)";

// The description tuple: 11 head words, then its four empty lists and empty permit.
std::string descriptionHex(const Description& d) {
  // Dynamic fields are stored after the head, and the head holds their offsets counted from the
  // start of the tuple. Eleven words take 352 bytes, so the first list sits at 352.
  const std::size_t tail = 11 * 32;
  std::string out = addressWord(d.src) + addressWord(d.dst);
  // An empty list is one word, its length of zero, so the four offsets are 352, 384, 416 and 448.
  // The permit follows at 480.
  for (int i = 0; i < 4; ++i) out += word(tail + i * 32);
  out +=
      addressWord(d.receiver) + word(d.amount) + word(d.minReturn) + word(0) + word(tail + 4 * 32);
  // The lengths of the four lists and of the permit, all zero. The whole description is 16 words,
  // or 512 bytes.
  for (int i = 0; i < 5; ++i) out += word(0);
  return out;
}

std::string swapCallHex(const Description& d) {
  // swap(params): the tuple's offset; callTarget, approveTarget, targetData, desc, clientData.
  const std::string target = word(32) + word(1);  // targetData: 32 bytes
  const std::string desc = descriptionHex(d);
  const std::size_t head = 5 * 32;
  // Offsets count bytes while the strings hold two digits per byte, hence the halving. The head is
  // 160 bytes, so targetData starts at 160; its length and one data word take 64, which puts the
  // description at 224 and clientData at 736.
  std::string params = addressWord(kSwapRouter) + addressWord(kSwapRouter) + word(head) +
                       word(head + target.size() / 2) +
                       word(head + target.size() / 2 + desc.size() / 2);
  params += target + desc + word(0);
  // The single argument is itself a dynamic tuple, so one more word stands in front of it: an
  // offset of 32 that points just past itself.
  return "0x" + selectorHex("swap((address,address,bytes," + std::string(kDesc) + ",bytes))") +
         word(32) + params;
}

std::string simpleCallHex(const Description& d) {
  // swapSimpleMode(caller, desc, executorData, clientData)
  const std::string desc = descriptionHex(d);
  const std::size_t head = 4 * 32;
  // Here the arguments stand at the top level, with no outer offset. The four-word head is 128
  // bytes, so the description is at 128, executorData at 640 and clientData at 672. Both byte
  // fields are empty, one zero word each.
  return "0x" + selectorHex("swapSimpleMode(address," + std::string(kDesc) + ",bytes,bytes)") +
         addressWord(kSwapRouter) + word(head) + word(head + desc.size() / 2) +
         word(head + desc.size() / 2 + 32) + desc + word(0) + word(0);
}

class SwapsTest : public ::testing::Test {
 protected:
  // Texts are compared in Ukrainian, so the language is set before any request. The handler keeps
  // a pointer to the fixture, which lets a test change the fields below between two calls.
  SwapsTest() {
    setLanguage("uk");
    http.setHandler([this](const HttpRequest& r) { return answer(r); });
  }

  FakeReply answer(const HttpRequest& request) {
    if (request.url.starts_with(endpoints().kyberSwap)) {
      const std::string path = request.url.substr(endpoints().kyberSwap.size());
      // Recorded before the path is examined, so even a request to an unknown path would be
      // visible to the test.
      aggregatorCalls.push_back(request);
      if (path.starts_with("/ethereum/api/v1/routes?")) return routes(request);
      if (path == "/ethereum/api/v1/route/build") return build(Json::parse(request.body));
      return FakeReply::json(R"({"code":404,"message":"Not found"})", 404);
    }
    const Json body = Json::parse(request.body);
    const std::string method = body["method"];
    // The id of the request is echoed, as JSON-RPC requires. The fixed results are a nonce of 7, a
    // balance of 10 ETH, a gas estimate of 50000 and fees of 1 gwei. Any eth_call is answered with
    // the current allowance, and an unexpected method gets an error.
    Json reply = {{"jsonrpc", "2.0"}, {"id", body["id"]}};
    if (method == "eth_getTransactionCount")
      reply["result"] = "0x7";
    else if (method == "eth_getBalance")
      reply["result"] = "0x8ac7230489e80000";
    else if (method == "eth_estimateGas")
      reply["result"] = "0xc350";
    else if (method == "eth_maxPriorityFeePerGas")
      reply["result"] = "0x3b9aca00";
    else if (method == "eth_getBlockByNumber")
      reply["result"] = {{"baseFeePerGas", "0x3b9aca00"}};
    else if (method == "eth_call")
      reply["result"] = "0x" + word(allowance);
    else if (method == "eth_getTransactionReceipt")
      reply["result"] = receipt();
    else
      reply["error"] = {{"code", -32601}, {"message", "method not found"}};
    return FakeReply::json(dumpJson(reply));
  }

  // Hands out the receipts in order and repeats the last one for as long as it is asked. A single
  // null therefore means a transaction that never gets into a block, and so does an empty list.
  Json receipt() {
    if (receipts.empty()) return nullptr;
    Json next = receipts.front();
    if (receipts.size() > 1) receipts.erase(receipts.begin());
    return next;
  }

  Json summary(const Amount& amountIn) const {
    Json s = {{"tokenIn", from.address}, {"amountIn", toDecimal(amountIn)},
              {"tokenOut", to.address},  {"amountOut", toDecimal(amountOut)},
              {"gasUsd", "0.42"},        {"routeID", "r1"}};
    // Without a fee the whole entry is left out, as the quote expects in that case. The amount is
    // in hundredths of a percent, so 50 means 0.5 %.
    if (feeBps) {
      s["extraFee"] = {{"feeAmount", std::to_string(feeBps)},
                       {"chargeFeeBy", "currency_in"},
                       {"isInBps", true},
                       {"feeReceiver", kFeeReceiver}};
    }
    return s;
  }

  FakeReply routes(const HttpRequest& request) {
    const std::string url = request.url;
    // The amount is read back from the request, so the answer agrees with whatever the test asked
    // for. The 9 is the length of "amountIn=".
    const auto at = url.find("amountIn=");
    const Amount amountIn(url.substr(at + 9, url.find('&', at) - at - 9));
    Json answer = {{"code", 0},
                   {"message", "successfully"},
                   {"data", {{"routeSummary", summary(amountIn)}, {"routerAddress", kSwapRouter}}}};
    // Runs on the finished answer, so a case changes just the field it is about and leaves the
    // rest consistent.
    if (routeEdit) routeEdit(answer);
    return FakeReply::json(dumpJson(answer), routeStatus);
  }

  FakeReply build(const Json& body) {
    buildBodies.push_back(body);
    const Amount amountIn(body["routeSummary"]["amountIn"].get<std::string>());
    const int slippage = body["slippageTolerance"];
    // The minimum uses the same downward rounding as minimumOut: 3190000000 at a tolerance of 50
    // gives 3174050000. Any difference would make correct builds look wrong.
    Description d{from.address, to.address, body["recipient"], amountIn,
                  amountOut * (10000 - slippage) / 10000};
    // Runs before the call is encoded, so it changes what the router would execute while the JSON
    // around it stays correct. buildEdit runs last and can alter either the JSON fields or the
    // encoded text.
    if (descEdit) descEdit(d);
    Json data = {{"amountIn", toDecimal(amountIn)},
                 {"amountOut", toDecimal(amountOut)},
                 {"data", swapCallHex(d)},
                 {"routerAddress", kSwapRouter},
                 {"transactionValue", isNativeSwapToken(from) ? toDecimal(amountIn) : "0"}};
    Json answer = {{"code", 0}, {"message", "successfully"}, {"data", data}};
    if (buildEdit) buildEdit(answer);
    return FakeReply::json(dumpJson(answer));
  }

  template <class T>
  T run(Task<T> task) {
    return loop.run(std::move(task));
  }

  // Catches only errors meant for the user; anything else escapes and fails the test. The
  // reference keeps the callable alive while the loop runs its task.
  std::string failure(const std::function<Task<void>()>& work) {
    try {
      loop.run(work());
    } catch (const UserError& e) {
      return e.what();
    }
    return "no failure";
  }

  SwapQuote quote(const Amount& amountIn) {
    std::optional<SwapFee> fee;
    // The fee passed in is the one that summary() reports. A quote compares the two, so both have
    // to come from feeBps.
    if (feeBps) fee = SwapFee{feeBps, kFeeReceiver};
    return run(getSwapQuote(access, cfg, from, to, amountIn, fee));
  }

  // The loop takes the clock and the chain access takes the HTTP client, so each must be declared
  // after what it uses.
  VirtualClock clock{1'700'000'000'000};
  EventLoop loop{clock};
  FakeHttp http;
  ChainAccess access{http};
  ChainConfig cfg = ethereum();
  SwapToken from = kEth;
  SwapToken to = kUsdtToken;
  // In USDT's six decimals this is 3190 USDT.
  Amount amountOut = 3190000000;
  int feeBps = 50;
  int routeStatus = 200;
  Amount allowance = 0;
  std::vector<Json> receipts;
  std::function<void(Json&)> routeEdit;
  std::function<void(Json&)> buildEdit;
  std::function<void(Description&)> descEdit;
  std::vector<HttpRequest> aggregatorCalls;
  std::vector<Json> buildBodies;
};

TEST(SwapFee, OnlyAValidAddressAndAPositiveFeeMakeAFeeCappedAt300) {
  struct Case {
    std::string address;
    int bps;
    std::optional<int> expect;
  };
  // A rate above 300 is cut to 300 instead of being refused. An address in lower case carries no
  // checksum and is accepted after trimming; in mixed case the letters have to match the checksum,
  // so FeE5 is refused. A rate of zero means no fee at all.
  const std::vector<Case> cases = {
      {"0x000000000000000000000000000000000000fee5", 50, 50},
      {"  0x000000000000000000000000000000000000fee5 ", 50, 50},
      {"0x000000000000000000000000000000000000fee5", 500, 300},
      {"0x000000000000000000000000000000000000fee5", 300, 300},
      {"0x000000000000000000000000000000000000fee5", 0, std::nullopt},
      {"0x000000000000000000000000000000000000fee", 50, std::nullopt},
      {"0x000000000000000000000000000000000000FeE5", 50, std::nullopt},  // a wrong checksum
      {"", 50, std::nullopt},
      {"   ", 50, std::nullopt},
  };
  for (const Case& c : cases) {
    EarningsConfig config;
    config.feeAddressEvm = c.address;
    config.swapFeeBps = c.bps;
    const auto fee = swapFeeSetting(config);
    ASSERT_EQ(fee.has_value(), c.expect.has_value()) << c.address << " " << c.bps;
    if (fee) {
      EXPECT_EQ(fee->bps, *c.expect);
      EXPECT_EQ(fee->receiver, kFeeReceiver);
    }
  }
}

TEST_F(SwapsTest, QuoteAsksWithTheFeeKeysAndTheClientHeader) {
  const SwapQuote q = quote(Amount("1000000000000000000"));
  ASSERT_EQ(aggregatorCalls.size(), 1u);
  EXPECT_EQ(aggregatorCalls[0].url,
            "https://aggregator-api.kyberswap.com/ethereum/api/v1/routes?tokenIn=" +
                std::string(kNativeCoinAddress) + "&tokenOut=" + kUsdt +
                "&amountIn=1000000000000000000&feeAmount=50&isInBps=true&chargeFeeBy=currency_in"
                "&feeReceiver=" +
                kFeeReceiver);
  EXPECT_EQ(findHeader(aggregatorCalls[0].headers, "x-client-id"), "dazozo-zo");
  EXPECT_EQ(q.amountOut, amountOut);
  // 50 parts in 10000 of 1 ETH: 10^18 × 50 / 10000 = 5 × 10^15 wei.
  EXPECT_EQ(q.fee, Amount("5000000000000000"));
  EXPECT_EQ(q.feeBps, 50);
  EXPECT_DOUBLE_EQ(q.gasUsd, 0.42);

  // With no fee the quote sends none of the fee keys, and the fake answer has no fee entry either,
  // so both sides still agree.
  feeBps = 0;
  aggregatorCalls.clear();
  const SwapQuote free = quote(12345);
  EXPECT_EQ(aggregatorCalls[0].url.find("feeAmount"), std::string::npos);
  EXPECT_EQ(free.fee, 0);
  EXPECT_EQ(free.feeBps, 0);
}

TEST_F(SwapsTest, HostileOrFailingRoutesAreRefusedWithTheirMessages) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    int status;
    std::string expect;
  };
  const std::string mismatch = "Маршрут обміну не збігається із сумою";
  // The aggregator's own message is shown if it has one; an empty or absent message becomes "no
  // route", and a reply that is not an object falls back to the HTTP status. A code other than 0
  // is a refusal even with status 200. After that the router, the amount to the last wei, the fee
  // and its receiver must all equal what was asked for, so a dropped fee is as wrong as another
  // one.
  const std::vector<Case> cases = {
      {"refused",
       [](Json& a) {
         a = {{"code", 4008}, {"message", "route not found"}};
       },
       400, "Обмін зараз недоступний: route not found"},
      {"no data",
       [](Json& a) {
         a.erase("data");
         a.erase("message");
       },
       200, "Обмін зараз недоступний: немає маршруту"},
      {"code not 0",
       [](Json& a) {
         a["code"] = 1;
         a["message"] = "";
       },
       200, "Обмін зараз недоступний: немає маршруту"},
      {"server error", [](Json& a) { a = "oops"; }, 502, "Обмін зараз недоступний: HTTP 502"},
      {"another router",
       [](Json& a) { a["data"]["routerAddress"] = "0x1111111111111111111111111111111111111111"; },
       200, "Невідомий контракт обміну"},
      {"no router", [](Json& a) { a["data"].erase("routerAddress"); }, 200,
       "Невідомий контракт обміну"},
      {"1 wei short",
       [](Json& a) {
         auto& s = a["data"]["routeSummary"];
         s["amountIn"] = toDecimal(Amount(s["amountIn"].get<std::string>()) - 1);
       },
       200, mismatch},
      {"another fee", [](Json& a) { a["data"]["routeSummary"]["extraFee"]["feeAmount"] = "51"; },
       200, mismatch},
      {"fee to a stranger",
       [](Json& a) { a["data"]["routeSummary"]["extraFee"]["feeReceiver"] = kStranger; }, 200,
       mismatch},
      {"fee dropped", [](Json& a) { a["data"]["routeSummary"].erase("extraFee"); }, 200, mismatch},
  };
  for (const Case& c : cases) {
    routeEdit = c.edit;
    routeStatus = c.status;
    EXPECT_EQ(failure([&]() -> Task<void> {
                // Named locals live in the coroutine frame, so they last until the awaited quote
                // has finished.
                std::optional<SwapFee> fee = SwapFee{50, kFeeReceiver};
                Amount amount = 1000000;
                (void)co_await getSwapQuote(access, cfg, from, to, amount, fee);
              }),
              c.expect)
        << c.name;
  }
}

TEST_F(SwapsTest, QuotesRefuseNothingToSwapOneCoinTwiceAndTheTestNetworks) {
  EXPECT_EQ(failure([&]() -> Task<void> {
              Amount none = 0;
              std::optional<SwapFee> fee;
              (void)co_await getSwapQuote(access, cfg, from, to, none, fee);
            }),
            "Сума має бути більшою за нуль");
  // The same contract written in another letter case. Comparing the texts directly would take it
  // for a second coin.
  SwapToken lower = kUsdtToken;
  lower.address = "0xdac17f958d2ee523a2206206994597c13d831ec7";
  EXPECT_EQ(failure([&]() -> Task<void> {
              Amount five = 5;
              std::optional<SwapFee> fee;
              (void)co_await getSwapQuote(access, cfg, kUsdtToken, lower, five, fee);
            }),
            "Оберіть різні монети");
  ChainConfig sepolia = cfg;
  sepolia.chainId = 11155111;
  EXPECT_EQ(failure([&]() -> Task<void> {
              Amount five = 5;
              std::optional<SwapFee> fee;
              (void)co_await getSwapQuote(access, sepolia, from, to, five, fee);
            }),
            "Обмін доступний лише в основних мережах Ethereum і BNB Smart Chain");
  // The three refusals come from checks on the arguments alone, before any request leaves.
  EXPECT_TRUE(aggregatorCalls.empty());
}

TEST_F(SwapsTest, MinimumOutCutsDown) {
  SwapQuote q;
  struct Case {
    Amount out;
    int bps;
    Amount expect;
  };
  // 199 × 9950 / 10000 = 198.005, which becomes 198, and 1 × 9900 / 10000 = 0.99, which becomes 0.
  // Multiplying before dividing keeps the fraction from being lost early.
  for (const Case& c : std::vector<Case>{{3190000000, 50, 3174050000},
                                         {3190000000, 300, 3094300000},
                                         {199, 50, 198},
                                         {1, 100, 0},
                                         {0, 50, 0}}) {
    q.amountOut = c.out;
    EXPECT_EQ(minimumOut(q, c.bps), c.expect) << c.out << " " << c.bps;
  }
}

TEST_F(SwapsTest, ApprovalsFollowTheAllowance) {
  from = kUsdtToken;
  to = kEth;
  const Amount amount = 25000000;
  struct Case {
    Amount allowance;
    std::vector<Amount> approvals;
  };
  // With no allowance one approval is enough, and with an allowance that covers the amount none is
  // needed. Anything in between takes two: USDT on Ethereum rejects a change from one non-zero
  // allowance to another, so it is first set to 0.
  const std::vector<Case> cases = {
      {0, {amount}}, {1, {0, amount}}, {amount - 1, {0, amount}}, {amount, {}}, {amount + 1, {}},
  };
  // One quote serves all the cases, because the allowance is read when the approvals are planned
  // and not when the quote is made.
  const SwapQuote q = quote(amount);
  const auto router = *crypto::parseEvmAddress(kSwapRouter);
  for (const Case& c : cases) {
    allowance = c.allowance;
    const std::vector<EvmPlan> plans = run(approvalPlans(access, q, kOwner));
    ASSERT_EQ(plans.size(), c.approvals.size()) << c.allowance;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      EXPECT_EQ(*plans[i].tx.data, evm::erc20Approve(router, c.approvals[i]));
      EXPECT_EQ(crypto::toChecksumAddress(plans[i].tx.to), kUsdt);
      EXPECT_EQ(plans[i].tx.value, 0);
      // The node reports 7 each time because nothing has been sent yet, so the second plan has to
      // count one further by itself. With equal nonces only one of the two transactions could be
      // mined.
      EXPECT_EQ(plans[i].tx.nonce, 7 + i);
      EXPECT_EQ(*plans[i].action, c.approvals[i] == 0
                                      ? "Скинути старий дозвіл USDT для KyberSwap"
                                      : "Дозволити KyberSwap списати USDT для обміну");
      // Both texts must describe the final transaction, nonce included; otherwise the signature
      // would belong to something other than what is sent.
      EXPECT_EQ(plans[i].unsignedHex, "0x" + toHex(evm::encodeUnsigned(plans[i].tx)));
      EXPECT_EQ(plans[i].sighash, "0x" + toHex(evm::sighash(plans[i].tx)));
    }
  }
  // A native input never needs one and reads no allowance.
  from = kEth;
  to = kUsdtToken;
  allowance = 0;
  const SwapQuote native = quote(amount);
  // The quote has just made its own request, so the list is cleared to show that planning makes
  // none.
  http.sent.clear();
  EXPECT_TRUE(run(approvalPlans(access, native, kOwner)).empty());
  EXPECT_TRUE(http.sent.empty());
}

TEST_F(SwapsTest, BuildSendsTheRouteBackAndPlansTheRouterCall) {
  const SwapQuote q = quote(Amount("1000000000000000000"));
  const EvmPlan plan =
      run(buildSwapPlan(access, q, "0x9858effd232b4033e47d90003d41ec34ecaeda94", 100));
  ASSERT_EQ(buildBodies.size(), 1u);
  const Json& body = buildBodies[0];
  // The summary goes back exactly as it was received.
  EXPECT_EQ(body["routeSummary"], q.routeSummary);
  // The owner was passed in lower case; the request carries the checksum form.
  EXPECT_EQ(body["sender"], kOwner);
  EXPECT_EQ(body["recipient"], kOwner);
  EXPECT_EQ(body["slippageTolerance"], 100);
  EXPECT_EQ(body["source"], "dazozo-zo");
  EXPECT_EQ(body["enableGasEstimation"], false);
  EXPECT_EQ(findHeader(aggregatorCalls.back().headers, "x-client-id"), "dazozo-zo");
  EXPECT_EQ(crypto::toChecksumAddress(plan.tx.to), kSwapRouter);
  // A native coin travels as the transaction's value, so the value is the entire input amount.
  EXPECT_EQ(plan.tx.value, Amount("1000000000000000000"));
  EXPECT_EQ(plan.symbol, "ETH");
  EXPECT_EQ(plan.amount, Amount("1000000000000000000"));
  EXPECT_EQ(*plan.action, "Обміняти ETH на USDT");

  from = kUsdtToken;
  to = kEth;
  const EvmPlan tokenPlan = run(buildSwapPlan(access, quote(25000000), kOwner, 50));
  // The router draws a token through its allowance, so no ether is sent along. The plan's symbol,
  // decimals and amount then describe the token.
  EXPECT_EQ(tokenPlan.tx.value, 0);
  EXPECT_EQ(tokenPlan.symbol, "USDT");
  EXPECT_EQ(tokenPlan.decimals, 6);
  EXPECT_EQ(tokenPlan.amount, 25000000);
}

TEST_F(SwapsTest, HostileBuildsAreRefusedBeforeAnythingIsPlanned) {
  struct Case {
    const char* name;
    // Chooses the direction: ETH to USDT when true, USDT to ETH when false. The rules for the
    // transaction value differ between the two.
    bool nativeIn;
    std::function<void(Json&)> edit;
    // Changes the encoded call, while edit changes the JSON reply. Either may be empty, which
    // leaves that part correct.
    std::function<void(Description&)> desc;
    std::string expect;
  };
  const std::string mismatch = "Маршрут обміну не збігається із сумою";
  const std::string call = "Виклик обміну не збігається із запитом";
  auto data = [](Json& a) -> Json& { return a["data"]; };
  // The first five cases bend the JSON, where the value must equal the amount for ether and be
  // zero for a token. The others bend the call itself: its tokens, amount, minimum and receiver
  // are decoded and compared, so correct JSON around a different call is not enough. A changed
  // receiver has a message of its own. One unit in either amount is already a mismatch.
  const std::vector<Case> cases = {
      {"another router", true,
       [&](Json& a) { data(a)["routerAddress"] = "0x1111111111111111111111111111111111111111"; },
       nullptr, "Невідомий контракт обміну"},
      {"another amount", true, [&](Json& a) { data(a)["amountIn"] = "999999999999999999"; },
       nullptr, mismatch},
      {"value above the amount", true,
       [&](Json& a) { data(a)["transactionValue"] = "1000000000000000001"; }, nullptr, mismatch},
      {"no value for a coin", true, [&](Json& a) { data(a).erase("transactionValue"); }, nullptr,
       mismatch},
      {"value with a token", false, [&](Json& a) { data(a)["transactionValue"] = "1"; }, nullptr,
       mismatch},
      {"pays another receiver", true, nullptr, [](Description& d) { d.receiver = kStranger; },
       "Обмін надіслав би монети на чужу адресу"},
      {"another output token", true, nullptr, [](Description& d) { d.dst = d.src; }, call},
      {"another input token", false, nullptr,
       [](Description& d) { d.src = "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48"; }, call},
      {"call amount 1 wei short", true, nullptr, [](Description& d) { d.amount -= 1; }, call},
      {"minimum 1 below", true, nullptr, [](Description& d) { d.minReturn -= 1; }, call},
      {"not a swap call", true, [&](Json& a) { data(a)["data"] = "0xa9059cbb"; }, nullptr, call},
      {"cut call", true,
       [&](Json& a) {
         std::string text = data(a)["data"];
         // A word is 64 digits, so this removes the last 14 words. Of the description's 16 words
         // the two tokens and the first offset remain, while the receiver and the amounts are
         // gone.
         data(a)["data"] = text.substr(0, text.size() - 64 * 14);
       },
       nullptr, call},
  };
  for (const Case& c : cases) {
    from = c.nativeIn ? kEth : kUsdtToken;
    to = c.nativeIn ? kUsdtToken : kEth;
    buildEdit = c.edit;
    descEdit = c.desc;
    const SwapQuote q = quote(c.nativeIn ? Amount("1000000000000000000") : Amount(25000000));
    // Drops the quote's requests, so that what remains was caused by the build.
    http.sent.clear();
    EXPECT_EQ(failure([&]() -> Task<void> {
                std::string owner = kOwner;
                (void)co_await buildSwapPlan(access, q, owner, 50);
              }),
              c.expect)
        << c.name;
    // Refused before planning: the node was never asked for a nonce or a gas estimate.
    for (const auto& sent : http.sent) EXPECT_NE(sent.request.url, kNode) << c.name;
  }
}

TEST(RouterCall, BothSwapCallsDecodeAndNoCutOneDoes) {
  // Two different small numbers, so a decoder that mixed up the amount and the minimum would be
  // noticed.
  const Description d{std::string(kNativeCoinAddress), kUsdt, kOwner, 77, 66};
  for (const std::string& hex : {swapCallHex(d), simpleCallHex(d)}) {
    const Bytes data = fromHex(hex.substr(2));
    const auto call = decodeRouterSwap(data);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->srcToken, kNativeCoinAddress);
    EXPECT_EQ(call->dstToken, kUsdt);
    EXPECT_EQ(call->dstReceiver, kOwner);
    EXPECT_EQ(call->amount, 77);
    EXPECT_EQ(call->minReturn, 66);
    // Every shorter prefix that cuts into the description's words decodes to nothing.
    for (std::size_t n = 0; n < data.size(); n += 7) {
      const auto cut = decodeRouterSwap(ByteView(data).first(n));
      // A cut far enough back can leave the description's fields whole and may still decode. It
      // must then give the real minimum, not one filled up with zeros.
      if (cut) {
        EXPECT_EQ(cut->minReturn, 66) << n;
      }
    }
  }
  // An address word with bits above its 20 bytes is no address.
  std::string dirty = swapCallHex(d);
  // Finds the receiver's word and sets its first digit, which lies in the 12 padding bytes.
  // Reading only the low 20 bytes would still give the owner, so the padding has to be checked
  // too.
  const auto at = dirty.find(addressWord(kOwner));
  dirty[at] = '1';
  EXPECT_FALSE(decodeRouterSwap(fromHex(dirty.substr(2))));
}

TEST_F(SwapsTest, WaitingForSuccessPollsAndReportsARejection) {
  const std::string hash = "0x" + std::string(64, 'a');
  // Two answers without a receipt, then a success. The first look happens at once and each null
  // costs one pause, so the clock moves by two poll intervals.
  receipts = {nullptr, nullptr, {{"status", "0x1"}}};
  // The lambda object lasts until the end of this statement and the loop finishes within it, so
  // the captures stay valid while the task is suspended.
  run([&]() -> Task<void> { co_await waitForSuccess(access, cfg, hash); }());
  EXPECT_EQ(clock.now(), 1'700'000'000'000 + 2 * kSwapPollMs);

  // Status 0x0 means that the transaction is in a block but was reverted, so waiting longer cannot
  // help. The message shortens the hash to its first eight digits.
  receipts = {{{"status", "0x0"}}};
  EXPECT_EQ(failure([&]() -> Task<void> { co_await waitForSuccess(access, cfg, hash); }),
            "Транзакцію 0xaaaaaaaa… відхилено мережею");

  // The null repeats, so only the time limit of 10000 ms ends the wait. The transaction may still
  // be mined later, which is why the text sends the user to the explorer before a second try.
  receipts = {nullptr};
  const Millis start = clock.now();
  EXPECT_EQ(failure([&]() -> Task<void> { co_await waitForSuccess(access, cfg, hash, 10000); }),
            "Транзакція 0xaaaaaaaa… ще не в блоці. Перевірте її в оглядачі, перш ніж пробувати "
            "знову.");
  // A pause may not carry the wait past the limit that was passed in.
  EXPECT_LE(clock.now() - start, 10000);
}

}  // namespace
}  // namespace quarnel::services
