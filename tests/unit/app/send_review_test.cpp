/*
 * Tests what the user is shown before signing and what the engine does once asked to sign. The
 * first half feeds hand-made plans and facts to buildReview and compares warnings, ticks, fee
 * lines and limit texts, with no engine involved. The second half runs the commands in their real
 * order, prepareTransfer, reviewPlan, signAndSend and planStatus, linked by the plan's id, against
 * a fake Ethereum node that records each broadcast. The recorded broadcasts are the proof that a
 * refusal sent nothing and that a plan went out once. Language and review hooks are global, so
 * helpers restore them when a test ends.
 */
#include "app/send_review.h"

#include <gtest/gtest.h>

#include <cctype>

#include "../chains/fake_http.h"
#include "app/engine.h"
#include "chains/network.h"
#include "core/amount.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/hex.h"
#include "core/translate.h"
#include "crypto/keccak.h"

namespace quarnel::app {
namespace {

using test::FakeHttp;
using test::FakeReply;

constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr const char* kPassword = "main password 1";
// The phrase's own first addresses.
constexpr const char* kOwnEvm = "0x9858EfFD232B4033E47d90003D41EC34EcaEda94";
constexpr const char* kOwnTron = "TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH";
constexpr const char* kOwnBtc = "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu";
constexpr const char* kRecipient = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
// The one address for which the fake node returns code, which makes it a contract to the engine.
constexpr const char* kContract = "0xdAC17F958D2ee523a2206206994597C13D831ec7";

// ---- the review itself, from facts ----

struct LanguageEn {
  // Sets English for the length of a scope. The destructor restores the language even when an
  // ASSERT leaves the test early, so later tests are not affected.
  LanguageEn() { setLanguage("en"); }
  ~LanguageEn() { setLanguage("uk"); }
};

// Amounts are in millionths: 5000000 is 5 USDT, and the maximum fee of 27000000 is 27 TRX. The
// estimate is left to the caller because the staking hint depends on it.
TronPlan tronTokenPlan(std::int64_t estFee) {
  TronPlan plan;
  plan.from = kOwnTron;
  plan.to = "TXYZopYRdj2D9XRtbG411XZZ3kM5VkAeBf";
  plan.symbol = "USDT";
  plan.amount = 5000000;
  plan.token = TokenConfig{"USDT", "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t", 6};
  plan.estFee = estFee;
  plan.maxFee = 27000000;
  return plan;
}

// Amounts are in wei: 1230000000000000000 is 1.23 ETH, and the fee cap of 441000000000000 is
// 0.000441 ETH.
EvmPlan ethPlan(std::string to = kRecipient) {
  EvmPlan plan;
  plan.chain = "eth";
  plan.from = kOwnEvm;
  plan.to = std::move(to);
  plan.symbol = "ETH";
  plan.amount = Amount("1230000000000000000");
  plan.maxFee = Amount("441000000000000");
  plan.feeSymbol = "ETH";
  return plan;
}

// `facts` holds only a pointer to the plan. A temporary passed as `plan` lives until the end of
// the calling expression, which is long enough because the review is built before this returns.
Json reviewOf(const TransferPlan& plan, ReviewFacts facts) {
  facts.plan = &plan;
  if (facts.mode.empty()) facts.mode = "mainnet";
  return buildReview(facts);
}

// Keeps the order of the review, so the comparisons check the order of the warnings as well as
// their presence.
std::vector<std::string> warningIds(const Json& review) {
  std::vector<std::string> ids;
  for (const Json& w : review["warnings"]) ids.push_back(w["id"]);
  return ids;
}

TEST(SendReview, TheLastTickThatApplyWinsAndTheLookalikeBeatsTheContract) {
  LanguageEn en;
  const TransferPlan plan = ethPlan();
  struct Case {
    const char* name;
    bool contract;
    bool lookalike;
    bool poison;
    bool known;
    bool callerTick;
    std::optional<std::string> tick;
    std::vector<std::string> warnings;
  };
  // Ticks rank from the caller's own, through contract and planted, up to lookalike, and only the
  // highest one is asked for. The warnings are not cut down alike: a look-alike contract shows
  // both of its boxes, while a look-alike that is also planted shows only the look-alike one.
  const Case cases[] = {
      {"a new address", false, false, false, false, false, std::nullopt, {"new"}},
      {"a known address", false, false, false, true, false, std::nullopt, {}},
      {"a contract", true, false, false, true, false, "contract", {"contract"}},
      {"a look-alike contract",
       true,
       true,
       false,
       false,
       false,
       "lookalike",
       {"contract", "lookalike"}},
      {"a planted contract", true, false, true, false, false, "planted", {"contract", "planted"}},
      {"look-alike and planted", false, true, true, false, false, "lookalike", {"lookalike"}},
      {"the caller's tick alone", false, false, false, true, true, "confirm", {}},
      {"the caller's tick and a contract",
       true,
       false,
       false,
       true,
       true,
       "contract",
       {"contract"}},
  };
  for (const Case& c : cases) {
    ReviewFacts facts;
    facts.isTransfer = true;
    facts.contractRecipient = c.contract;
    if (c.known) facts.recipient.knownLabel = "Mom";
    if (c.lookalike) facts.recipient.lookalike = {{kOwnEvm, "Mom"}};
    if (c.poison) facts.recipient.poisonWarning = "Zero-value transfer";
    if (c.callerTick) facts.options["confirmTick"] = "I approve";
    const Json review = reviewOf(plan, facts);
    EXPECT_EQ(warningIds(review), c.warnings) << c.name;
    if (c.tick) {
      EXPECT_EQ(review["tick"]["id"], *c.tick) << c.name;
    } else {
      EXPECT_FALSE(review.contains("tick")) << c.name;
    }
    // Saving is offered for an address that is neither known nor suspicious. In this table only
    // the first case qualifies.
    EXPECT_EQ(review["saveOffer"], !c.known && !c.lookalike && !c.poison) << c.name;
  }

  // The texts the look-alike box sets one above the other.
  ReviewFacts facts;
  facts.isTransfer = true;
  facts.recipient.lookalike = {{kOwnEvm, "Mom"}};
  const Json review = reviewOf(plan, facts);
  EXPECT_EQ(review["warnings"][0]["text"], "This address only resembles “Mom”:");
  EXPECT_EQ(review["warnings"][0]["known"], kOwnEvm);
  // Both addresses are given in full, so the user can compare them character by character.
  EXPECT_EQ(review["warnings"][0]["entered"], kRecipient);
  EXPECT_EQ(review["tick"]["text"],
            "I have checked the whole address with the recipient, and it is not a swap");
}

// A contract call is addressed to a contract by its nature, so the contract flag must not raise a
// warning or a tick here. The review names the action and leaves out the recipient.
TEST(SendReview, PlansThatAreNoSendsGetNoRecipientWarnings) {
  EvmPlan call = ethPlan(kContract);
  call.action = "Approve USDT";
  call.amount = 0;
  ReviewFacts facts;
  facts.isTransfer = false;
  facts.contractRecipient = true;
  const Json review = reviewOf(call, facts);
  EXPECT_EQ(review["warnings"], Json::array());
  EXPECT_FALSE(review.contains("tick"));
  EXPECT_FALSE(review.contains("to"));
  EXPECT_FALSE(review.contains("hint"));
  EXPECT_EQ(review["head"]["action"], "Approve USDT");
}

TEST(SendReview, TheStakingHintStartsAboveThreeTrx) {
  LanguageEn en;
  struct Case {
    std::int64_t estFee;
    std::optional<std::string> hint;
  };
  // The limit is exclusive: exactly 3000000, or 3 TRX, gives no hint, and one unit more does. The
  // figure is cut, not rounded: 13.456789 is shown as 13.4, where rounding would give 13.5.
  const Case cases[] = {
      {2999999, std::nullopt},
      {3000000, std::nullopt},
      {3000001,
       "💡 This transfer will burn ≈3 TRX. If you stake TRX on the “TRON Energy” page, "
       "such transfers become free."},
      {13456789,
       "💡 This transfer will burn ≈13.4 TRX. If you stake TRX on the “TRON Energy” "
       "page, such transfers become free."},
  };
  for (const Case& c : cases) {
    ReviewFacts facts;
    facts.isTransfer = true;
    facts.recipient.knownLabel = "Shop";
    const TransferPlan plan = tronTokenPlan(c.estFee);
    const Json review = reviewOf(plan, facts);
    // Stays empty when no staking warning is found, so one comparison covers both a wrong text and
    // a hint that should not be there.
    std::optional<std::string> hint;
    for (const Json& w : review["warnings"])
      if (w["id"] == "staking") hint = w["text"];
    EXPECT_EQ(hint, c.hint) << c.estFee;
    // The fee line, with the most that can burn below it.
    EXPECT_EQ(review["fee"]["text"], "≈ " + formatUnits(c.estFee, 6) + " TRX");
    EXPECT_EQ(review["fee"]["second"], "max 27 TRX");
  }
}

TEST(SendReview, FeeLinesOfEachKindAndTheLimitBox) {
  LanguageEn en;
  ReviewFacts facts;
  facts.isTransfer = true;
  facts.recipient.knownLabel = "Mom";
  facts.feeUsd = 1.5;
  facts.usd = 20;
  // 90 spent of 100, with a transfer worth 20: the three figures of the limit text below.
  facts.limit = LimitCheck{90, 100};
  Json review = reviewOf(ethPlan(), facts);
  EXPECT_EQ(review["fee"]["text"], "up to 0.000441 ETH");
  EXPECT_EQ(review["fee"]["usd"], 1.5);
  EXPECT_EQ(review["head"]["amount"], "1.23");
  EXPECT_EQ(review["limit"]["text"], "Already sent today $90.00 of $100.00, this transfer $20.00.");
  EXPECT_EQ(review["signer"], "password");
  EXPECT_EQ(review["signLabel"], "Sign and send");

  // With no value for the transfer the limit box has to say so instead of showing a figure. The
  // wallet is no longer hot, which moves signing from the password to the device.
  facts.usd.reset();
  facts.hot = false;
  EvmPlan sponsored = ethPlan();
  sponsored.chain = "bsc";
  sponsored.feeSymbol = "BNB";
  sponsored.maxFee = 0;
  // A sponsored plan costs the user nothing, so the line reads 0 BNB in bold. The fee value of 1.5
  // is still set in `facts` and must not be shown.
  sponsored.sponsor = "megafuel";
  review = reviewOf(sponsored, facts);
  EXPECT_EQ(review["fee"]["text"], "0 BNB");
  EXPECT_EQ(review["fee"]["bold"], true);
  EXPECT_FALSE(review["fee"].contains("usd"));
  EXPECT_EQ(review["limit"]["text"],
            "Already sent today $90.00 of $100.00, the value of this transfer is unknown.");
  EXPECT_EQ(review["signer"], "device");
  EXPECT_EQ(review["signLabel"], "Sign on the device");

  BtcPlan btc;
  btc.to = kOwnBtc;
  btc.amount = 150000;
  btc.fee = 1410;
  btc.feeRate = 10;
  btc.inputs = 1;
  // The figures add up to one input of 200000 sat: 150000 paid, 1410 in fee and 48590 in change.
  // At 10 sat/vB the fee corresponds to 141 vB.
  btc.change = BtcChange{"bc1qchange", "m/84'/0'/0'/1/0", 48590};
  review = reviewOf(btc, ReviewFacts{});
  EXPECT_EQ(review["fee"]["text"], "0.0000141 BTC");
  EXPECT_EQ(review["fee"]["second"], "10 sat/vB, inputs: 1");
  EXPECT_EQ(review["change"]["amount"], "0.0004859");
  EXPECT_FALSE(review.contains("from"));
}

TEST(SendReview, TheBookNameOfASavedRecipient) {
  struct Case {
    const char* recipient;
    const char* name;
    const char* stored;
  };
  // A name is trimmed, and a blank one is replaced by the address with its first six and last six
  // characters kept. An address too short to gain from that, such as "bc1qshort", stays whole.
  const Case cases[] = {
      {kOwnEvm, "", "0x9858…aEda94"},
      {kOwnEvm, "  Mom ", "Mom"},
      {kOwnTron, " ", "TUEZSd…hGWYdH"},
      {"bc1qshort", "", "bc1qshort"},
  };
  for (const Case& c : cases) EXPECT_EQ(defaultBookName(c.recipient, c.name), c.stored);
}

// ---- the engine's commands on a fake network ----

struct SendEngine {
  // Leaves an engine ready to send: the node's handler is in place before the engine exists, and
  // the app password is set before the wallet is added under it.
  SendEngine() : clock(1700000000000), loop(clock) {
    EngineOptions options;
    options.memoryStore = true;
    options.recordParams = {1024, 8, 1};
    options.lang = "en";
    options.makeHttp = [this] {
      struct Forward final : Http {
        FakeHttp& to;
        explicit Forward(FakeHttp& t) : to(t) {}
        Task<HttpResponse> send(HttpRequest request, std::stop_token stop) override {
          return to.send(std::move(request), stop);
        }
      };
      return std::make_unique<Forward>(http);
    };
    http.setHandler([this](const HttpRequest& request) { return node(request); });
    engine = std::make_unique<Engine>(std::move(options), loop);
    call("setAppPassword", {{"password", kPassword}});
    wallet = call("addHotWallet", {{"phrase", kPhrase}, {"password", kPassword}});
  }
  // The hooks are global and would otherwise reach the next test. The engine goes next, while the
  // loop, the fake network and the list of broadcasts are still alive.
  ~SendEngine() {
    setReviewHooks({});
    engine.reset();
    setLanguage("uk");
  }

  Json call(const std::string& name, Json args = Json::object()) {
    return loop.run(engine->call(name, args));
  }
  // Gives the message of a call that must fail. If it succeeds, the test is marked as failed but
  // runs on, with an empty text in place of the message.
  std::string failure(const std::string& name, Json args) {
    try {
      (void)call(name, std::move(args));
    } catch (const std::exception& e) {
      return e.what();
    }
    ADD_FAILURE() << name << " did not fail";
    return {};
  }
  // An ETH send of `wei` to `to`, planned; gives its id.
  std::string prepare(const std::string& wei, const std::string& to = kRecipient,
                      Json extra = Json::object()) {
    Json args{{"chain", "eth"}, {"to", to}, {"amount", wei}, {"mode", "mainnet"}};
    // Entries in `extra` override the defaults above, which is how a test asks for a testnet plan.
    for (auto& [key, value] : extra.items()) args[key] = value;
    return call("prepareTransfer", args)["id"];
  }

  // The Ethereum node: a funded account, no contracts but one, and broadcasts that answer
  // with the transaction's hash unless told to hang.
  FakeReply node(const HttpRequest& request) {
    // Requests to anything but the two Ethereum nodes get a connection failure, so a test cannot
    // depend on another chain's network without noticing.
    if (request.url != chainConfig("mainnet", "eth").rpc &&
        request.url != chainConfig("testnet", "eth").rpc)
      return FakeReply::fail(HttpFailure::failed, "connection refused");
    const Json body = Json::parse(request.body);
    const std::string method = body["method"];
    const Json& params = body["params"];
    Json result;
    // Fixed answers make the plans predictable: 0x5208 is 21000 gas, the cost of a plain transfer,
    // and 0x3b9aca00 is 1 gwei.
    if (method == "eth_getTransactionCount")
      result = "0x5";
    else if (method == "eth_getBalance")
      result = "0x56bc75e2d63100000";  // 100 ETH
    else if (method == "eth_getCode")
      result = evmEqual(params[0], kContract) ? "0x6080" : "0x";
    else if (method == "eth_estimateGas")
      result = "0x5208";
    else if (method == "eth_gasPrice")
      result = "0x3b9aca00";
    else if (method == "eth_maxPriorityFeePerGas")
      result = "0x3b9aca00";
    else if (method == "eth_getBlockByNumber")
      result = Json{{"baseFeePerGas", "0x3b9aca00"}};
    else if (method == "eth_chainId")
      result = "0x1";
    else if (method == "eth_sendRawTransaction") {
      // Recorded before the choice to hang, so a test can see what was sent even when the node
      // gives no answer.
      broadcasts.push_back(params[0]);
      if (hangBroadcasts) {
        FakeReply reply;
        reply.hang = true;
        return reply;
      }
      // A transaction's hash is the Keccak-256 of its signed bytes. The text is decoded without
      // its 0x prefix first, since hashing the characters would give another value.
      result = "0x" + toHex(crypto::keccak256(fromHex(params[0].get<std::string>().substr(2))));
    } else {
      // -32601 is the JSON-RPC code for an unknown method, so a request this node does not expect
      // shows up as an error.
      return FakeReply::json(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"no"}})");
    }
    return FakeReply::json(
        dumpJson(Json{{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", result}}));
  }
  // The case of an Ethereum address only carries a checksum, so both sides are lowered before
  // comparing. The cast to unsigned char is needed because tolower is undefined for negative
  // values.
  static bool evmEqual(const Json& a, const char* b) {
    std::string x = a.get<std::string>();
    std::string y = b;
    for (auto* s : {&x, &y})
      for (char& ch : *s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return x == y;
  }

  VirtualClock clock;
  EventLoop loop;
  FakeHttp http;
  std::unique_ptr<Engine> engine;
  Json wallet;
  std::vector<std::string> broadcasts;
  bool hangBroadcasts = false;
};

TEST(SendCommands, YourOwnAddressIsRefusedExceptOnBitcoin) {
  SendEngine t;
  // Setting up the wallet may have sent requests already, so the check compares with this count
  // and not with zero.
  const std::size_t before = t.http.sent.size();
  // The bsc address is the eth one in lower case: the user's own address must be recognised
  // whatever its case.
  for (auto [chain, to] :
       {std::pair{"eth", std::string(kOwnEvm)},
        std::pair{"bsc", std::string("0x9858effd232b4033e47d90003d41ec34ecaeda94")},
        std::pair{"tron", std::string(kOwnTron)}}) {
    EXPECT_EQ(t.failure("prepareTransfer",
                        {{"chain", chain}, {"to", to}, {"amount", "1"}, {"mode", "mainnet"}}),
              "This is your own address")
        << chain;
  }
  EXPECT_EQ(t.http.sent.size(), before) << "refused before any request";
  // Bitcoin pays its own receive address (a consolidation) without complaint.
  Json btcState{{"nextChange", {{"change", 1}, {"index", 0}}},
                {"utxos",
                 {{{"txid", std::string(64, 'a')},
                   {"vout", 0},
                   {"value", "100000"},
                   {"confirmed", true},
                   {"addr", {{"change", 0}, {"index", 0}}}}}}};
  // The coins come in through btcState, since the fake network refuses Bitcoin requests. One
  // confirmed output of 100000 sat covers the 50000 sent and the fee.
  Json planned = t.call("prepareTransfer", {{"chain", "btc"},
                                            {"to", kOwnBtc},
                                            {"amount", "50000"},
                                            {"feeRate", 2},
                                            {"btcState", btcState},
                                            {"mode", "mainnet"}});
  Json review = t.call("reviewPlan", {{"id", planned["id"]}})["review"];
  EXPECT_EQ(review["to"]["address"], kOwnBtc);
}

TEST(SendCommands, AContractRecipientNeedsItsTickAndAnExchangeDepositRefusesIt) {
  SendEngine t;
  const std::string id = t.prepare("1000", kContract);
  // Naming an exchange turns the contract warning into a refusal, because a deposit address is not
  // expected to be a contract. An unknown exchange name fails too.
  EXPECT_EQ(t.failure("reviewPlan", {{"id", id}, {"options", {{"exchange", "binance"}}}}),
            "This is a smart contract address, not an exchange deposit address. Copy the "
            "deposit address from the exchange again.");
  EXPECT_NE(t.failure("reviewPlan", {{"id", id}, {"options", {{"exchange", "nowhere"}}}}), "");
  Json review = t.call("reviewPlan", {{"id", id}})["review"];
  EXPECT_EQ(review["tick"]["id"], "contract");
  // Signing without the tick sends nothing; a page that skipped the review is refused alike.
  EXPECT_EQ(t.failure("signAndSend", {{"id", id}, {"password", kPassword}}),
            "Tick “I know I'm sending to a contract”");
  // This plan goes to signing without reviewPlan. The refusal shows that signAndSend works out the
  // needed tick itself and does not rely on an earlier review.
  const std::string unreviewed = t.prepare("1000", kContract);
  EXPECT_EQ(t.failure("signAndSend", {{"id", unreviewed}, {"password", kPassword}}),
            "Tick “I know I'm sending to a contract”");
  EXPECT_TRUE(t.broadcasts.empty());
  // The tick is passed by the id the review gave. The refusals above did not use the plan up, so
  // the same id can still be sent.
  Json sent = t.call("signAndSend", {{"id", id}, {"password", kPassword}, {"ticks", {"contract"}}});
  EXPECT_EQ(t.broadcasts.size(), 1u);
  EXPECT_EQ(sent["explorer"],
            explorerTxUrl(chainConfig("mainnet", "eth"), sent["txid"].get<std::string>()));
}

TEST(SendCommands, ALookalikeOfARecipientPaidBeforeNeedsItsTick) {
  SendEngine t;
  // Paid before: the sent log knows it. The look-alike shares the first 3 and last 4 hex digits.
  t.engine->wallet().state().sent.push_back({{"time", t.clock.now() - 1000},
                                             {"mode", "mainnet"},
                                             {"chain", "bsc"},
                                             {"to", kRecipient},
                                             {"usd", 0}});
  const std::string lookalike = "0xfb6000000000000000000000000000000000d359";
  // The earlier payment was on bsc and this plan is on eth, yet the look-alike is noticed, so the
  // sent log is searched across these chains.
  Json review = t.call("reviewPlan", {{"id", t.prepare("1000", lookalike)}})["review"];
  EXPECT_EQ(review["tick"]["id"], "lookalike");
  EXPECT_EQ(review["warnings"][0]["known"], kRecipient);
  review = t.call("reviewPlan", {{"id", t.prepare("1000")}})["review"];
  EXPECT_FALSE(review.contains("tick"));
  EXPECT_EQ(review["saveOffer"], false) << "a known recipient";
}

TEST(SendCommands, TheDailyLimitCountsWhatTheEngineSent) {
  SendEngine t;
  t.call("setDailyLimit", {{"amount", 100}, {"newCode", "limit-code-1"}});
  ReviewHooks hooks;
  // A fixed price keeps the sums simple: 1 ETH is $2000, and nothing else has a price.
  hooks.usdPrice = [](const std::string&, const std::string& symbol) -> std::optional<double> {
    if (symbol == "ETH") return 2000.0;
    return std::nullopt;
  };
  setReviewHooks(hooks);
  // $90 today, then a transfer each side of the remaining $10.
  const std::string first = t.prepare("45000000000000000");  // 0.045 ETH = $90
  EXPECT_FALSE(t.call("reviewPlan", {{"id", first}})["review"].contains("limit"));
  (void)t.call("signAndSend", {{"id", first}, {"password", kPassword}});
  EXPECT_DOUBLE_EQ(t.call("spentLast24h").get<double>(), 90.0);
  // A reference into the sent list, read before the next transfer adds to that list.
  const Json& record = t.engine->wallet().state().sent.back();
  EXPECT_EQ(record["chain"], "eth");
  EXPECT_EQ(record["mode"], "mainnet");
  EXPECT_EQ(record["to"], kRecipient);
  EXPECT_EQ(record["symbol"], "ETH");
  EXPECT_EQ(record["amount"], "0.045");
  EXPECT_EQ(record["accountId"], t.wallet["id"]);
  EXPECT_EQ(record["txid"], "0x" + toHex(crypto::keccak256(fromHex(t.broadcasts[0].substr(2)))));

  // 0.005 ETH is $10, which brings the day to exactly $100 and is still allowed. 0.005005 ETH is
  // $10.01 and passes the limit by a cent. The testnet plan has the same amount but does not
  // count.
  const std::string within = t.prepare("5000000000000000");  // $10: exactly the limit
  const std::string over = t.prepare("5005000000000000");    // $10.01
  const std::string testnet = t.prepare("5005000000000000", kRecipient, {{"mode", "testnet"}});
  EXPECT_FALSE(t.call("reviewPlan", {{"id", within}})["review"].contains("limit"));
  EXPECT_FALSE(t.call("reviewPlan", {{"id", testnet}})["review"].contains("limit"));
  Json review = t.call("reviewPlan", {{"id", over}})["review"];
  EXPECT_EQ(review["limit"]["spent"], 90.0);
  EXPECT_EQ(review["limit"]["limit"], 100.0);

  // Over the limit: the password alone sends nothing, nor does a wrong code.
  EXPECT_EQ(t.failure("signAndSend", {{"id", over}, {"password", kPassword}}),
            "Enter the limit code");
  EXPECT_EQ(t.failure("signAndSend",
                      {{"id", over}, {"password", kPassword}, {"limitCode", "wrong-code"}}),
            "Wrong limit code");
  EXPECT_EQ(t.broadcasts.size(), 1u);
  // A refusal over the code leaves the plan ready, so the right code can still send it without
  // planning anew.
  EXPECT_EQ(t.call("planStatus", {{"id", over}})["state"], "ready");
  (void)t.call("signAndSend",
               {{"id", over}, {"password", kPassword}, {"limitCode", "limit-code-1"}});
  // A tolerance is used because the total is a sum of floating-point values.
  EXPECT_NEAR(t.call("spentLast24h").get<double>(), 100.01, 1e-9);
  // The $10 plan reviewed before is checked again when it is signed: now it is over.
  EXPECT_EQ(t.failure("signAndSend", {{"id", within}, {"password", kPassword}}),
            "Enter the limit code");

  // Without a price every transfer needs the code.
  setReviewHooks({});
  const std::string unpriced = t.prepare("1");
  EXPECT_TRUE(t.call("reviewPlan", {{"id", unpriced}})["review"].contains("limit"));
}

// Turns either result into text, so both calls can be awaited together without an exception from
// one hiding the other. The arguments are taken by value and live in the coroutine's frame; the
// engine must outlive the call.
Task<std::string> outcome(Engine& engine, Json args) {
  try {
    Json answer = co_await engine.call("signAndSend", args);
    co_return "sent " + answer["txid"].get<std::string>();
  } catch (const std::exception& e) {
    co_return std::string(e.what());
  }
}

TEST(SendCommands, APlanIsBroadcastOnceWhateverTheClicks) {
  SendEngine t;
  const std::string id = t.prepare("1000");
  // A wrong password sends nothing and leaves the plan to sign.
  EXPECT_EQ(t.failure("signAndSend", {{"id", id}, {"password", "wrong password"}}),
            "Wrong password");
  EXPECT_EQ(t.call("planStatus", {{"id", id}})["state"], "ready");

  // Two presses at once: the second finds the plan taken.
  Json args{{"id", id}, {"password", kPassword}};
  // Either press may win, so the results are sorted by their "sent 0x" prefix before they are
  // checked. What counts is that there is one winner and one broadcast.
  auto [a, b] = t.loop.run(whenAll(outcome(*t.engine, args), outcome(*t.engine, args)));
  const bool aSent = a.starts_with("sent 0x");
  const std::string first = aSent ? a : b;
  const std::string second = aSent ? b : a;
  EXPECT_TRUE(first.starts_with("sent 0x")) << first;
  EXPECT_EQ(second, "This transaction is already being signed — wait for the result");
  EXPECT_EQ(t.broadcasts.size(), 1u);
  // And any later call is told it went.
  EXPECT_EQ(t.failure("signAndSend", args),
            "This transaction has already been sent: " + first.substr(5));
  EXPECT_EQ(t.broadcasts.size(), 1u);
  Json status = t.call("planStatus", {{"id", id}});
  EXPECT_EQ(status["state"], "sent");
  EXPECT_EQ(status["txid"], first.substr(5));
}

TEST(SendCommands, ABroadcastWithoutAnAnswerIsNeverSignedAnew) {
  SendEngine t;
  const std::string id = t.prepare("1000");
  t.hangBroadcasts = true;
  const std::string message = t.failure("signAndSend", {{"id", id}, {"password", kPassword}});
  // Fatal, because the next line reads the first broadcast.
  ASSERT_FALSE(t.broadcasts.empty());
  // The id follows from the signed bytes alone, so the engine can name the transaction even though
  // the node never answered.
  const std::string txid = "0x" + toHex(crypto::keccak256(fromHex(t.broadcasts[0].substr(2))));
  EXPECT_EQ(message, "The network did not answer the broadcast, so transaction " + txid +
                         " may already be out. Look it up in the explorer before trying again.");
  // The node's retries carried the same bytes; nothing else went out.
  for (const std::string& raw : t.broadcasts) EXPECT_EQ(raw, t.broadcasts[0]);
  const std::size_t attempts = t.broadcasts.size();
  Json status = t.call("planStatus", {{"id", id}});
  EXPECT_EQ(status["state"], "unknown");
  EXPECT_EQ(status["txid"], txid);
  EXPECT_EQ(status["explorer"], explorerTxUrl(chainConfig("mainnet", "eth"), txid));
  // The node answers again, yet the plan stays closed and the same message returns. Signing anew
  // could pay twice if the first transaction did go out.
  t.hangBroadcasts = false;
  EXPECT_EQ(t.failure("signAndSend", {{"id", id}, {"password", kPassword}}), message);
  EXPECT_EQ(t.broadcasts.size(), attempts);
  EXPECT_TRUE(t.engine->wallet().state().sent.empty()) << "not logged as sent";
}

TEST(SendCommands, ANewRecipientGoesIntoTheBookWhenAsked) {
  SendEngine t;
  const std::string id = t.prepare("1000");
  EXPECT_EQ(t.call("reviewPlan", {{"id", id}})["review"]["saveOffer"], true);
  // A name of 41 characters is refused. It is checked before signing, as a failure afterwards
  // would come when the money has already left; the plan can still be sent with a proper name.
  EXPECT_NE(t.failure("signAndSend", {{"id", id},
                                      {"password", kPassword},
                                      {"saveToBook", {{"name", std::string(41, 'n')}}}}),
            "");
  EXPECT_TRUE(t.broadcasts.empty()) << "a bad name is refused before signing";
  (void)t.call("signAndSend",
               {{"id", id}, {"password", kPassword}, {"saveToBook", {{"name", ""}}}});
  const Json& book = t.engine->wallet().state().book;
  ASSERT_EQ(book.size(), 1u);
  // The empty name was replaced by the shortened address, the same rule as defaultBookName, while
  // the full address is stored beside it.
  EXPECT_EQ(book[0]["name"], "0xfB69…c5d359");
  EXPECT_EQ(book[0]["chain"], "eth");
  EXPECT_EQ(book[0]["address"], kRecipient);
}

}  // namespace
}  // namespace quarnel::app
