/*
 * Checks how native sends, token sends and contract calls become an EvmPlan with nonce, gas, fees
 * and signing bytes, and how signed transactions are broadcast. The fixture installs node handlers
 * that read its fields at the moment they are called, so a test changes a field such as balance or
 * baseFee and plans again to see the effect. Sponsor handlers are installed by the tests that need
 * them. The loop runs on a virtual clock, so the time spent polling for a receipt can be compared
 * exactly.
 */
#include <gtest/gtest.h>

#include "chains/evm/address.h"
#include "chains/evm/erc20.h"
#include "chains/evm/planner.h"
#include "chains/evm/rlp.h"
#include "chains/transfer.h"
#include "core/errors.h"
#include "core/event_loop.h"
#include "transfer_fakes.h"

namespace quarnel::evm {
namespace {

using test::FakeChains;
using test::hexOf;
using test::kNodeUrl;
using test::kSponsorUrl;

// Sender and recipient are given in lower case, so a checksummed address in a plan shows that the
// planner converted it.
constexpr const char* kFrom = "0x9858effd232b4033e47d90003d41ec34ecaeda94";
constexpr const char* kTo = "0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359";
constexpr const char* kToChecksummed = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";

// The default wallet holds 1 coin and 50 USDT (50000000 units at six decimals). Fees start at a 20
// gwei base fee, a 1.5 gwei priority fee and a 3 gwei gas price.
class EvmPlannerTest : public ::testing::Test {
 protected:
  EvmPlannerTest() {
    // The two nonces differ (7 pending, 5 latest), so a plan's nonce shows which block tag the
    // planner asked for.
    fakes.node["eth_getTransactionCount"] = [this](const Json& p) {
      return Json(hexOf(p[1] == "latest" ? latestNonce : pendingNonce));
    };
    fakes.node["eth_getBalance"] = [this](const Json&) { return Json(hexOf(balance)); };
    // The lookup compares exact text. Tests must insert the checksummed spelling, because that is
    // how the planner asks even when it was given lower case.
    fakes.node["eth_getCode"] = [this](const Json& p) {
      return Json(contracts.count(p[0].get<std::string>()) ? "0x6080" : "0x");
    };
    fakes.node["eth_estimateGas"] = [this](const Json& p) {
      // Keeps the call object of each estimate, so tests can check what was estimated and also
      // that no estimate was made.
      estimates.push_back(p[0]);
      return Json(hexOf(estimate));
    };
    fakes.node["eth_gasPrice"] = [this](const Json&) { return Json(hexOf(gasPrice)); };
    fakes.node["eth_maxPriorityFeePerGas"] = [this](const Json&) -> Json {
      // -32601 is JSON-RPC's "method not found", the answer of a node that does not offer this
      // call.
      if (!priorityAnswers) throw FakeChains::RpcFailure{-32601, "not supported"};
      return hexOf(priority);
    };
    // With baseFee reset, the block has no baseFeePerGas at all, like a block of a chain without
    // EIP-1559.
    fakes.node["eth_getBlockByNumber"] = [this](const Json&) {
      Json block = Json::object();
      if (baseFee) block["baseFeePerGas"] = hexOf(*baseFee);
      return block;
    };
    // Answers every eth_call with the token balance, whatever contract or data it names.
    fakes.node["eth_call"] = [this](const Json&) {
      return Json("0x" + toHex(uintWord(tokenBalance)));
    };
  }

  template <class T>
  T run(Task<T> task) {
    return loop.run(std::move(task));
  }

  // Returns the error text so that it can be compared directly. A plan that succeeds gives "no
  // failure", which matches none of the expected messages.
  std::string failure(Task<EvmPlan> task) {
    try {
      (void)loop.run(std::move(task));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }

  // With max set, the tests pass 0 as the amount, and the planner works out the real one from the
  // balance.
  EvmTransfer native(Amount amount, bool max = false) {
    return EvmTransfer{kFrom, kTo, amount, std::nullopt, max};
  }
  EvmTransfer token(const ChainConfig& cfg, Amount amount, bool max = false) {
    return EvmTransfer{kFrom, kTo, amount, cfg.tokens[0], max};
  }

  VirtualClock clock{1'700'000'000'000};
  EventLoop loop{clock};
  FakeChains fakes;
  // eth plans with EIP-1559 fees and has no sponsor; bsc plans with a legacy gas price and has
  // one.
  ChainConfig eth = test::evmChain(true, false);
  ChainConfig bsc = test::evmChain(false, true);
  Amount pendingNonce = 7;
  Amount latestNonce = 5;
  Amount balance = Amount("1000000000000000000");
  Amount tokenBalance = 50000000;
  // Chosen so that the margin does not divide evenly: 30001 × 13 = 390013, and a tenth of that is
  // cut to 39001.
  Amount estimate = 30001;
  Amount gasPrice = 3000000000;
  Amount priority = 1500000000;
  bool priorityAnswers = true;
  std::optional<Amount> baseFee = Amount(20000000000);
  std::set<std::string> contracts;
  std::vector<Json> estimates;
};

TEST_F(EvmPlannerTest, SendingAllEtherLeavesNoHeadroomAgainstTheMaximumFee) {
  const EvmPlan plan = run(prepareEvmTransfer(fakes.access, eth, native(0, true)));
  // 20 gwei × 1.2 + 1.5 gwei = 25.5 gwei. Times 21000 gas, that is a maximum fee of 0.0005355 ETH,
  // so 0.9994645 ETH of the 1 ETH can be sent.
  const Amount maxFeePerGas = Amount(20000000000) * 12 / 10 + priority;
  EXPECT_EQ(plan.tx.type, "eip1559");
  EXPECT_EQ(plan.tx.gas, 21000);
  EXPECT_EQ(plan.tx.maxFeePerGas, maxFeePerGas);
  EXPECT_EQ(plan.tx.maxPriorityFeePerGas, priority);
  EXPECT_EQ(plan.maxFee, 21000 * maxFeePerGas);
  EXPECT_EQ(plan.amount, balance - plan.maxFee);
  EXPECT_EQ(plan.tx.value, plan.amount);
  // The node requires the balance to cover value plus maximum fee, so one wei more would make the
  // transaction unpayable.
  EXPECT_EQ(plan.amount + plan.maxFee, balance);
  EXPECT_EQ(plan.tx.nonce, pendingNonce);
  EXPECT_FALSE(plan.tx.data);
  EXPECT_EQ(plan.to, kToChecksummed);
  EXPECT_EQ(plan.from, "0x9858EfFD232B4033E47d90003D41EC34EcaEda94");
  EXPECT_EQ(plan.path, "m/44'/60'/0'/0/0");
  EXPECT_EQ(plan.symbol, "ETH");
  EXPECT_EQ(plan.decimals, 18);
  // The hex and the hash handed to the signer must describe the same transaction as the plan's
  // fields, or the user would confirm one thing and sign another.
  EXPECT_EQ(plan.unsignedHex, "0x" + toHex(encodeUnsigned(plan.tx)));
  EXPECT_EQ(plan.sighash, "0x" + toHex(sighash(plan.tx)));
  EXPECT_EQ(fakes.count(kNodeUrl, "eth_estimateGas"), 0u);
}

TEST_F(EvmPlannerTest, GasLimitOfPlainRecipientsContractsAndTokens) {
  // An address without code: 21000 and no estimate.
  EXPECT_EQ(run(prepareEvmTransfer(fakes.access, eth, native(1000))).tx.gas, 21000);
  EXPECT_TRUE(estimates.empty());
  // A contract: the estimate × 13 / 10, cut to an integer, estimated with value 0, no data.
  contracts.insert(kToChecksummed);
  EXPECT_EQ(run(prepareEvmTransfer(fakes.access, eth, native(1000))).tx.gas, 39001);
  ASSERT_EQ(estimates.size(), 1u);
  EXPECT_EQ(estimates[0], Json({{"from", "0x9858EfFD232B4033E47d90003D41EC34EcaEda94"},
                                {"to", kToChecksummed},
                                {"value", "0x0"}}));
  // A token: to the token contract, value 0, transfer(to, amount) data.
  const EvmPlan plan = run(prepareEvmTransfer(fakes.access, eth, token(eth, 1234567)));
  EXPECT_EQ(plan.tx.gas, 39001);
  EXPECT_EQ(plan.tx.value, 0);
  // Two recipients are in play: the transaction goes to the token contract, while plan.to stays
  // the address that receives the tokens.
  EXPECT_EQ(crypto::toChecksumAddress(plan.tx.to), eth.tokens[0].address);
  EXPECT_EQ(*plan.tx.data, erc20Transfer(*parseTypedEvmAddress(kTo), 1234567));
  EXPECT_EQ(estimates.back()["data"], "0x" + toHex(*plan.tx.data));
  EXPECT_EQ(plan.to, kToChecksummed);
  EXPECT_EQ(plan.symbol, "USDT");
  EXPECT_EQ(plan.decimals, 6);
  EXPECT_EQ(plan.amount, 1234567);
  // The fee is in wei of the chain's coin, although amount, symbol and decimals above are those of
  // the token.
  EXPECT_EQ(plan.maxFee, 39001 * plan.tx.maxFeePerGas);
}

TEST_F(EvmPlannerTest, FeeEstimateFallsBackAndLegacyChainsUseTheGasPrice) {
  // Without a priority answer, the priority fee is the gas price minus the base fee, but not below
  // zero. 3 − 20 gwei gives 0 here; after the gas price rises to 25 gwei, 25 − 20 gives 5 gwei.
  priorityAnswers = false;
  EvmPlan plan = run(prepareEvmTransfer(fakes.access, eth, native(1000)));
  EXPECT_EQ(plan.tx.maxPriorityFeePerGas, 0);
  EXPECT_EQ(plan.tx.maxFeePerGas, *baseFee * 12 / 10);  // gas price below base fee: priority 0
  gasPrice = Amount(25000000000);
  plan = run(prepareEvmTransfer(fakes.access, eth, native(1000)));
  EXPECT_EQ(plan.tx.maxPriorityFeePerGas, Amount(5000000000));
  // An EIP-1559 plan cannot be made without a base fee, and there is no fallback to a legacy
  // transaction.
  baseFee.reset();
  EXPECT_NE(failure(prepareEvmTransfer(fakes.access, eth, native(1000))), "no failure");

  // The base fee is still missing and the priority call still fails; a legacy plan needs neither.
  const EvmPlan legacy = run(prepareEvmTransfer(fakes.access, bsc, native(1000)));
  EXPECT_EQ(legacy.tx.type, "legacy");
  EXPECT_EQ(legacy.tx.gasPrice, gasPrice);
  EXPECT_EQ(legacy.maxFee, 21000 * gasPrice);
  EXPECT_GE(fromHex(legacy.unsignedHex)[0], 0xc0);  // an RLP list, no type byte
}

TEST_F(EvmPlannerTest, RecipientsThatLoseTheCoinsAreRefusedBeforeTheNodeIsAsked) {
  const std::string zero = "0x" + std::string(40, '0');
  const std::string zeroText = "Невірна адреса отримувача: нульова адреса 0x0000…0000 спалює кошти";
  const std::string checksumText =
      "Невірна адреса отримувача: великі й малі літери не збігаються з контрольною сумою EIP-55";
  struct Case {
    std::string to;
    std::string error;
  };
  // The first checksum case has the right digits with wrong letter case, the second a changed last
  // digit. The last row is also the zero address, but its 0X prefix fails the format check first,
  // so it gets the plain message.
  const Case cases[] = {
      {"0x123", "Невірна адреса отримувача"},
      {"TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH", "Невірна адреса отримувача"},
      {"0x22f97154B7838e19a318d03842D0dD6eAbA6060F", checksumText},
      {"0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d35A", checksumText},
      {zero, zeroText},
      {" 0X" + std::string(40, '0'), "Невірна адреса отримувача"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    EXPECT_EQ(failure(prepareEvmTransfer(fakes.access, eth,
                                         EvmTransfer{kFrom, c.to, 1, std::nullopt, false})),
              c.error);
    // In a token send the recipient appears only inside the call data, so the check has to cover
    // it there as well as in a native send.
    EXPECT_EQ(failure(prepareEvmTransfer(fakes.access, eth,
                                         EvmTransfer{kFrom, c.to, 1, eth.tokens[0], false})),
              c.error);
  }
  EXPECT_EQ(fakes.countUrl(kNodeUrl), 0u);
  // Either single case passes; the checksummed mixed case too.
  for (const char* to :
       {"0x22f97154b7838e19a318d03842d0dd6eaba6060f", "0x22F97154B7838E19A318D03842D0DD6EABA6060F",
        "0x22f97154B7838e19a318D03842d0dD6EABa6060F"}) {
    EXPECT_EQ(
        run(prepareEvmTransfer(fakes.access, eth, EvmTransfer{kFrom, to, 1, std::nullopt, false}))
            .to,
        "0x22f97154B7838e19a318D03842d0dD6EABa6060F");
  }
}

TEST_F(EvmPlannerTest, AmountAndBalanceChecks) {
  EXPECT_EQ(failure(prepareEvmTransfer(fakes.access, eth, token(eth, 0))),
            "Сума має бути більшою за нуль");
  // One unit above the token balance, the smallest excess.
  EXPECT_EQ(failure(prepareEvmTransfer(fakes.access, eth, token(eth, tokenBalance + 1))),
            "Недостатньо USDT");
  // The native text mentions the fee because the amount may be what remains after subtracting it,
  // as in the next case.
  EXPECT_EQ(failure(prepareEvmTransfer(fakes.access, eth, native(0))),
            "Сума має бути більшою за нуль (з урахуванням комісії)");
  // 1000 wei is far below the fee, so "send all" would leave a negative amount. It must be refused
  // as not above zero and never reach the encoder. The 500 wei below fit the balance alone, but
  // not together with the fee.
  balance = 1000;
  EXPECT_EQ(failure(prepareEvmTransfer(fakes.access, eth, native(0, true))),
            "Сума має бути більшою за нуль (з урахуванням комісії)");
  EXPECT_EQ(failure(prepareEvmTransfer(fakes.access, eth, native(500))),
            "Недостатньо ETH для суми та комісії");
  // A token send without coin for the gas, on a chain without a sponsor.
  EXPECT_EQ(failure(prepareEvmTransfer(fakes.access, eth, token(eth, 100))),
            "Недостатньо ETH для суми та комісії");
  EXPECT_EQ(fakes.countUrl(kSponsorUrl), 0u);
}

TEST_F(EvmPlannerTest, SponsorPaysOnlyWhenTheWalletCannot) {
  std::vector<Json> asked;
  fakes.sponsor["pm_isSponsorable"] = [&](const Json& p) {
    asked.push_back(p);
    return Json({{"sponsorable", true}, {"sponsorName", "MegaFuel test"}});
  };
  // Enough BNB: the wallet pays and the sponsor is never asked.
  EvmPlan own = run(prepareEvmTransfer(fakes.access, bsc, token(bsc, 100)));
  EXPECT_FALSE(own.sponsor);
  EXPECT_EQ(fakes.countUrl(kSponsorUrl), 0u);

  // No coin for gas, but the token balance is untouched, so only the fee stands in the way and the
  // sponsor is asked.
  balance = 0;
  const EvmPlan plan = run(prepareEvmTransfer(fakes.access, bsc, token(bsc, 100)));
  EXPECT_EQ(plan.sponsor, "MegaFuel test");
  EXPECT_EQ(plan.tx.type, "legacy");
  EXPECT_EQ(plan.tx.gasPrice, 0);
  EXPECT_EQ(plan.tx.value, 0);
  EXPECT_EQ(plan.maxFee, 0);
  // 5 rather than 7: a sponsored send takes the nonce after the last mined transaction.
  EXPECT_EQ(plan.tx.nonce, latestNonce);  // "latest", not "pending"
  EXPECT_EQ(plan.tx.gas, 39001);
  ASSERT_EQ(asked.size(), 1u);
  // The sponsor sees the final transaction, with the margin already in the gas limit: 0x9859 is
  // 39001.
  EXPECT_EQ(asked[0], Json::array({{{"from", "0x9858EfFD232B4033E47d90003D41EC34EcaEda94"},
                                    {"to", bsc.tokens[0].address},
                                    {"value", "0x0"},
                                    {"data", "0x" + toHex(*plan.tx.data)},
                                    {"gas", "0x9859"}}}));

  // The other spellings of the answer, and the default name.
  fakes.sponsor["pm_isSponsorable"] = [](const Json&) {
    return Json({{"Sponsorable", true}, {"SponsorPolicy", "policy 7"}});
  };
  EXPECT_EQ(run(prepareEvmTransfer(fakes.access, bsc, token(bsc, 100))).sponsor, "policy 7");
  fakes.sponsor["pm_isSponsorable"] = [](const Json&) { return Json({{"sponsorable", true}}); };
  EXPECT_EQ(run(prepareEvmTransfer(fakes.access, bsc, token(bsc, 100))).sponsor, "MegaFuel");

  // Refused, failing or unreachable: not enough BNB.
  const std::string notEnough = "Недостатньо BNB для суми та комісії";
  fakes.sponsor["pm_isSponsorable"] = [](const Json&) { return Json({{"sponsorable", false}}); };
  EXPECT_EQ(failure(prepareEvmTransfer(fakes.access, bsc, token(bsc, 100))), notEnough);
  // While planning, the sponsor's own error text is dropped and the user reads about the missing
  // BNB. When broadcasting with sendEvm, that text is passed on instead.
  fakes.sponsor["pm_isSponsorable"] = [](const Json&) -> Json {
    throw FakeChains::RpcFailure{-32000, "policy rejected"};
  };
  EXPECT_EQ(failure(prepareEvmTransfer(fakes.access, bsc, token(bsc, 100))), notEnough);
  fakes.sponsor["pm_isSponsorable"] = [](const Json&) -> Json {
    throw FakeChains::StatusFailure{503};
  };
  EXPECT_EQ(failure(prepareEvmTransfer(fakes.access, bsc, token(bsc, 100))), notEnough);
  // A native send is never sponsored.
  EXPECT_EQ(failure(prepareEvmTransfer(fakes.access, bsc, native(100))), notEnough);
}

TEST_F(EvmPlannerTest, ContractCallsAndRevocations) {
  const Bytes data = fromHex("d0e30db0");
  ContractCall call{kFrom, kTo, data, 5000, "Обмін"};
  EvmPlan plan = run(prepareContractCall(fakes.access, eth, call));
  // kTo has no code in this test, yet the gas is estimated with the margin: a contract call does
  // not get the fixed 21000.
  EXPECT_EQ(plan.tx.gas, 39001);
  EXPECT_EQ(plan.tx.value, 5000);
  EXPECT_EQ(*plan.tx.data, data);
  EXPECT_EQ(plan.amount, 5000);
  EXPECT_EQ(plan.symbol, "ETH");
  EXPECT_FALSE(plan.token);
  EXPECT_EQ(plan.action, "Обмін");
  // 0x1388 is 5000. Unlike a native send to a contract, a call is estimated with its real value,
  // since the contract may depend on it.
  EXPECT_EQ(estimates.back()["value"], "0x1388");
  // One wei less than the value of 5000 plus the maximum fee.
  balance = plan.maxFee + 4999;
  EXPECT_EQ(failure(prepareContractCall(fakes.access, eth, call)), "Недостатньо ETH на комісію");
}

TEST_F(EvmPlannerTest, IsContract) {
  contracts.insert(kToChecksummed);
  EXPECT_TRUE(run(isContract(fakes.access, eth, kTo)));
  EXPECT_FALSE(run(isContract(fakes.access, eth, kFrom)));
}

TEST_F(EvmPlannerTest, SponsoredBroadcastWaitsForTheReceipt) {
  const std::string hash = "0x" + std::string(64, 'a');
  fakes.sponsor["eth_sendRawTransaction"] = [&](const Json&) { return Json(hash); };
  int polls = 0;
  Json receipt = nullptr;
  // A null receipt means the transaction is not in a block yet; the real one appears on the third
  // poll.
  fakes.node["eth_getTransactionReceipt"] = [&](const Json& p) -> Json {
    EXPECT_EQ(p[0], hash);
    ++polls;
    return polls >= 3 ? receipt : Json(nullptr);
  };
  const Millis start = loop.now();
  receipt = Json({{"status", "0x1"}});
  EXPECT_EQ(run(sendEvm(fakes.access, bsc, "0x01", true)), hash);
  EXPECT_EQ(polls, 3);
  // Three polls take three full intervals, so the first poll also comes after a wait, not right
  // after the broadcast.
  EXPECT_EQ(loop.now() - start, 3 * kReceiptPollMs);
  // The raw transaction goes to the sponsor alone; the node is asked only for the receipt.
  EXPECT_EQ(fakes.count(kNodeUrl, "eth_sendRawTransaction"), 0u);

  polls = 0;
  // Status 0x0 is a transaction that was mined but reverted, so having a receipt is not enough for
  // success.
  receipt = Json({{"status", "0x0"}});
  try {
    (void)run(sendEvm(fakes.access, bsc, "0x01", true));
    FAIL();
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Транзакцію відхилено мережею");
  }

  // The receipt would need 1003 polls from here, and the wait ends long before that.
  polls = -1000;  // never lands
  const Millis waitStart = loop.now();
  try {
    (void)run(sendEvm(fakes.access, bsc, "0x01", true));
    FAIL();
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(),
                 "Безкоштовна транзакція не потрапила в блок. Кошти не списано — спробуйте ще раз "
                 "або поповніть BNB на комісію.");
  }
  EXPECT_EQ(loop.now() - waitStart, kSponsoredWaitMs);

  // A sponsor's refusal reaches the user with its own message.
  fakes.sponsor["eth_sendRawTransaction"] = [](const Json&) -> Json {
    throw FakeChains::RpcFailure{-32000, "transaction is not sponsorable"};
  };
  try {
    (void)run(sendEvm(fakes.access, bsc, "0x01", true));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "transaction is not sponsorable");
  }
  try {
    (void)run(sendEvm(fakes.access, eth, "0x01", true));
    FAIL();
  } catch (const std::runtime_error& e) {
    // The sponsor handler would still answer "transaction is not sponsorable", so this text shows
    // that the chain's missing sponsor is noticed before any request.
    EXPECT_STREQ(e.what(), "no paymaster for this network");
  }
  // Not sponsored: the node's hash at once.
  fakes.node["eth_sendRawTransaction"] = [&](const Json&) { return Json(hash); };
  EXPECT_EQ(run(sendEvm(fakes.access, eth, "0x01", false)), hash);
}

}  // namespace
}  // namespace quarnel::evm
