/*
 * Checks how a Bitcoin payment becomes a plan: which outputs are spent, what fee is paid, whether
 * change is kept and what the PSBT says. The tests build a BtcPayment from the phrase's keys,
 * change one thing and pass it to planBtcPayment, or call the fee, weight and selection functions
 * directly. Expected fees follow from weight: the weight is divided by four, rounded up to virtual
 * bytes and multiplied by the whole fee rate. Refusals are compared by their full user-facing
 * text, so rewording a message means changing these tests too.
 */
#include <gtest/gtest.h>

#include <limits>

#include "btc_fixture.h"
#include "chains/btc/address.h"
#include "chains/btc/coin_selection.h"
#include "chains/btc/planner.h"
#include "chains/btc/psbt.h"
#include "core/errors.h"
#include "crypto/ripemd160.h"

namespace quarnel::btc {
namespace {

using namespace quarnel::btc::test;

// The test framework builds a new fixture for each test, so changes to the signer or config do not
// carry over.
class BtcPlanner : public ::testing::Test {
 protected:
  HdSigner signer = testSigner();
  ChainConfig cfg = btcConfig();

  // Fills a payment that is valid on mainnet, with change at index 0 of the change branch. Tests
  // then alter single fields, such as max, lowRSigner or the recipient. The address prefix is
  // fixed to bc, so a testnet plan would need its own setup.
  BtcPayment payment(std::vector<SpendableOutput> outputs, Amount amount, double feeRate) {
    BtcPayment p;
    p.outputs = std::move(outputs);
    p.change = changeAt(signer, 0);
    p.change.address = p2wpkhAddress("bc", p.change.publicKey);
    p.fingerprint = signer.fingerprint();
    p.to = kStranger;
    p.amount = amount;
    p.feeRate = feeRate;
    return p;
  }

  // Returns the refusal text, or an empty string when planning succeeds. Exceptions other than
  // UserError are not caught and fail the test, so an internal error cannot pass for a refusal.
  std::string errorOf(const BtcPayment& p, const ChainConfig& config) {
    try {
      (void)planBtcPayment(config, p);
    } catch (const UserError& e) {
      return e.what();
    }
    return "";
  }
};

// Rates are rounded up, never down: 12.1 becomes 13, and anything above zero becomes at least 1.
TEST_F(BtcPlanner, FeeRatesAreWholeAndAtLeastOne) {
  EXPECT_EQ(effectiveFeeRate(0.4), 1);
  EXPECT_EQ(effectiveFeeRate(12.1), 13);
  EXPECT_EQ(effectiveFeeRate(12), 12);
  EXPECT_EQ(effectiveFeeRate(1e-9), 1);
  EXPECT_EQ(effectiveFeeRate(kMaxFeeRate), 10000000);
  // Zero or a negative rate is a mistake, not a request for the minimum.
  for (double bad : {0.0, -0.0, -5.0, -1e-9, std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), kMaxFeeRate + 1, 1e300}) {
    // Names the rate in a failure message, since the loop runs the same checks for each value.
    SCOPED_TRACE(bad);
    try {
      (void)effectiveFeeRate(bad);
      // Reached only when no exception was thrown, which would otherwise let a bad rate pass
      // silently.
      ADD_FAILURE() << "accepted";
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(),
                   "feeRate: число сатоші за віртуальний байт, більше за 0 і не більше 10000000");
    }
  }
  // The plan carries the rate it used.
  auto p = payment({outputAt(signer, 0, 100000, 1)}, 10000, 12.1);
  // The rate is rounded once and stored, so what the plan shows is what the fee was computed from.
  EXPECT_EQ(planBtcPayment(cfg, p).feeRate, 13);
}

TEST_F(BtcPlanner, SendingEverythingFromThreeOutputsAtTenSatoshiPerByte) {
  auto p = payment(
      {outputAt(signer, 0, 10000, 1), outputAt(signer, 1, 20000, 2), outputAt(signer, 2, 30000, 3)},
      0, 10);
  // With max set the amount of 0 passed above is not used; the amount is what remains after the
  // fee.
  p.max = true;
  const BtcPlan plan = planBtcPayment(cfg, p);
  // The size is 11 + 204 + 43 = 258 vB, so 2580 is taken from 60000 and 57420 is sent.
  EXPECT_EQ(plan.amount, 60000 - 2580);  // (11 + 68 × 3 + 43) × 10
  EXPECT_EQ(plan.fee, 2580);
  EXPECT_EQ(plan.maxFee, 2580);
  EXPECT_EQ(plan.inputs, 3);
  EXPECT_FALSE(plan.change);
  auto psbt = decodePsbt(fromHex(plan.psbtHex));
  ASSERT_TRUE(psbt);
  ASSERT_EQ(psbt->tx.outputs.size(), 1u);
  // The recipient's output in the transaction must carry the same amount as the plan reports.
  EXPECT_EQ(psbt->tx.outputs[0].value, 57420u);
}

TEST_F(BtcPlanner, AmountLimitsAndChangeAroundTheDustLimit) {
  // One output at 1 sat/vB: the payment with change weighs 562 (141 vB), without 438 (110 vB).
  struct Case {
    // A case with an error text stops at the refusal; its fee and change are not looked at.
    Amount amount;
    Amount value;
    std::string error;
    Amount fee;
    std::optional<Amount> change;
  };
  // With change the fee is 141, so 50687 - 50000 - 141 leaves 546, which is dropped and makes the
  // fee 687. One satoshi more leaves 547 and the change stays. Without change 110 is needed, so
  // 50109 is one short and 50110 fits exactly.
  const Case cases[] = {
      {545, 100000, "Сума менша за мінімальну (546 сат)", 0, {}},
      {0, 100000, "Сума має бути більшою за нуль (з урахуванням комісії)", 0, {}},
      {546, 100000, "", 141, Amount(100000 - 546 - 141)},
      {50000, 50000 + 687, "", 687, {}},  // change would be exactly 546: it goes to the fee
      {50000, 50000 + 688, "", 141, Amount(547)},  // change of 547 is kept
      {50000, 50000 + 109, "Недостатньо BTC для суми та комісії", 0, {}},
      {50000, 50000 + 110, "", 110, {}},
  };
  for (const Case& c : cases) {
    auto p = payment({outputAt(signer, 0, c.value, 7)}, c.amount, 1);
    if (!c.error.empty()) {
      EXPECT_EQ(errorOf(p, cfg), c.error) << c.amount << " of " << c.value;
      continue;
    }
    const BtcPlan plan = planBtcPayment(cfg, p);
    EXPECT_EQ(plan.amount, c.amount);
    EXPECT_EQ(plan.fee, c.fee) << c.amount << " of " << c.value;
    // Presence is compared first, because the amount can be read only when both sides have change.
    EXPECT_EQ(plan.change.has_value(), c.change.has_value()) << c.amount << " of " << c.value;
    if (c.change && plan.change) {
      EXPECT_EQ(plan.change->amount, *c.change);
    }
  }
}

TEST_F(BtcPlanner, RecipientAndFundsAreChecked) {
  auto p = payment({outputAt(signer, 0, 100000, 1)}, 10000, 1);
  // A well-formed testnet address must be refused on mainnet, and below the reverse, where the
  // message also names the expected form.
  p.to = "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx";
  EXPECT_EQ(errorOf(p, cfg), "Невірна адреса Bitcoin");
  p.to = kStranger;
  EXPECT_EQ(errorOf(p, btcConfig(true)), "Невірна адреса Bitcoin (очікується тестова tb1…)");
  // Spaces around a pasted address are dropped, and the plan keeps the trimmed text.
  p.to = "  bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4 ";
  EXPECT_EQ(planBtcPayment(cfg, p).to, kStranger);
  auto empty = payment({}, 10000, 1);
  EXPECT_EQ(errorOf(empty, cfg), "Немає коштів для відправки");
}

TEST_F(BtcPlanner, NoStateHoldsMoreBitcoinThanCanExist) {
  const std::string refused =
      "btcState: кожен вихід від 1 до 2100000000000000 сат, разом не більше 2100000000000000 сат";
  struct Case {
    std::vector<std::uint64_t> values;
    bool ok;
  };
  // The limit holds for one output and for the sum. In the fifth case both values are about half
  // the limit and fine alone, but together they exceed it by 2. A zero output is refused even
  // beside a good one.
  const Case cases[] = {
      {{kMaxMoney}, true},
      {{kMaxMoney - 1, 1}, true},
      {{kMaxMoney + 1}, false},
      {{kMaxMoney, 1}, false},
      {{kMaxMoney / 2 + 1, kMaxMoney / 2 + 1}, false},
      {{100000, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.size());
    std::vector<SpendableOutput> outputs;
    // Transaction ids start from byte 1 and differ per output, so no two entries name the same
    // output.
    for (std::size_t i = 0; i < c.values.size(); ++i)
      outputs.push_back(outputAt(signer, static_cast<int>(i), 1, static_cast<std::uint8_t>(i + 1)));
    // The tested values replace the placeholder 1 only after the outputs have their paths and
    // keys.
    for (std::size_t i = 0; i < c.values.size(); ++i) outputs[i].value = c.values[i];
    const std::string error = errorOf(payment(outputs, 10000, 1), cfg);
    EXPECT_EQ(error, c.ok ? "" : refused);
  }
}

TEST_F(BtcPlanner, DefaultSelectionPrefersAnExactFitThenAccumulates) {
  const std::vector<std::uint64_t> values{100000, 50000, 20000};
  // 20000 pays 19500 and 110 of fee leaving 390, below the dust limit: taken alone, no change.
  auto exact = selectCoins(SelectionStrategy::kDefault, values, 19500, 1, 22, 22);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->chosen, std::vector<std::size_t>{2});
  EXPECT_EQ(exact->fee, 500);
  EXPECT_FALSE(exact->change);
  // 19000 would leave too much over 20000: the largest output pays, with change.
  auto accumulated = selectCoins(SelectionStrategy::kDefault, values, 19000, 1, 22, 22);
  ASSERT_TRUE(accumulated);
  EXPECT_EQ(accumulated->chosen, std::vector<std::size_t>{0});
  EXPECT_EQ(accumulated->change, Amount(100000 - 19000 - 141));
  // Outputs worth less than they cost are never accumulated.
  auto dust = selectCoins(SelectionStrategy::kDefault, {60, 70}, 1, 1, 22, 22);
  EXPECT_FALSE(dust);
  // Even when all outputs are asked for, the one worth 68 is left out because spending it gains
  // nothing.
  auto all = selectCoins(SelectionStrategy::kAll, {5000, 68, 6000}, 8000, 1, 22, 22);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->chosen, (std::vector<std::size_t>{0, 2}));
  // The base is 42, an input 272 and a 22-byte output 124: 42 + 272 + 124 = 438, and 42 + 816 +
  // 248 = 1106.
  EXPECT_EQ(transactionWeight(1, {22}), 438u);
  EXPECT_EQ(transactionWeight(3, {22, 22}), 1106u);
}

// A hot wallet's signer grinds for 71-byte signatures; a device may not, so its inputs keep the
// 72-byte allowance. Two inputs with change at 10 sat/vB: 834 or 832 weight units.
TEST_F(BtcPlanner, LowRSignersInputsAreCountedWith71ByteSignatures) {
  // One weight unit less per input: 1106 - 3 = 1103.
  EXPECT_EQ(transactionWeight(3, {22, 22}, kLowRInputWeight), 1103u);
  auto p = payment({outputAt(signer, 0, 40000, 0xaa), outputAt(signer, 1, 30000, 0xbb)}, 60000, 10);
  const BtcPlan device = planBtcPayment(cfg, p);
  p.lowRSigner = true;
  const BtcPlan hot = planBtcPayment(cfg, p);
  // 834 / 4 = 208.5 rounds up to 209 vB, while 832 / 4 is exactly 208. The two saved units thus
  // save a whole virtual byte, 10 satoshis, which goes to the change.
  EXPECT_EQ(device.fee, 2090);
  EXPECT_EQ(hot.fee, 2080);
  EXPECT_EQ(device.change->amount, 70000 - 60000 - 2090);
  EXPECT_EQ(hot.change->amount, 70000 - 60000 - 2080);
}

TEST_F(BtcPlanner, PsbtCarriesOriginsInBip69Order) {
  // The outputs are given out of order on purpose, and 90000 cannot be paid without all three. Two
  // share a transaction id, so their order depends on the output index.
  auto p = payment({outputAt(signer, 3, 40000, 0xcc), outputAt(signer, 1, 30000, 0x11, 5),
                    outputAt(signer, 2, 30000, 0x11, 2)},
                   90000, 2);
  const BtcPlan plan = planBtcPayment(cfg, p);
  ASSERT_TRUE(plan.change);
  EXPECT_EQ(plan.change->path, "m/84'/0'/0'/1/0");
  EXPECT_EQ(plan.change->address, p.change.address);
  auto psbt = decodePsbt(fromHex(plan.psbtHex));
  ASSERT_TRUE(psbt);
  // The id is known before signing, because P2WPKH signatures sit in the witness, which the id
  // leaves out.
  EXPECT_EQ(plan.txid, txidOf(psbt->tx));
  EXPECT_EQ(psbt->tx.version, 2u);
  EXPECT_EQ(psbt->tx.lockTime, 0u);
  ASSERT_EQ(psbt->tx.inputs.size(), 3u);
  for (std::size_t i = 0; i + 1 < psbt->tx.inputs.size(); ++i)
    EXPECT_TRUE(bip69InputBefore(psbt->tx.inputs[i], psbt->tx.inputs[i + 1]));
  EXPECT_EQ(psbt->tx.inputs[0].prevIndex, 2u);
  EXPECT_EQ(psbt->tx.inputs[1].prevIndex, 5u);
  // Paths in sorted order: id 11… with index 2, then index 5, then cc…. Key data must move
  // together with its input, or a signer would use the wrong key.
  const std::vector<std::string> paths{"m/84'/0'/0'/0/2", "m/84'/0'/0'/0/1", "m/84'/0'/0'/0/3"};
  for (std::size_t i = 0; i < 3; ++i) {
    // The final sequence number, which neither signals replacement nor enables a lock time.
    EXPECT_EQ(psbt->tx.inputs[i].sequence, 0xffffffffu);
    auto origins = keyOrigins(psbt->inputs[i], psbt_key::kInBip32Derivation);
    ASSERT_EQ(origins.size(), 1u);
    EXPECT_EQ(origins[0].fingerprint, signer.fingerprint());
    EXPECT_EQ(origins[0].path, crypto::parsePath(paths[i]));
    auto utxo = witnessUtxo(psbt->inputs[i]);
    ASSERT_TRUE(utxo);
    // The key named in the origin must hash to the script being spent, which ties path, key and
    // output together.
    EXPECT_EQ(toHex(utxo->script), toHex(p2wpkhScript(crypto::hash160(origins[0].publicKey))));
  }
  ASSERT_EQ(psbt->tx.outputs.size(), 2u);
  EXPECT_TRUE(bip69OutputBefore(psbt->tx.outputs[0], psbt->tx.outputs[1]));
  for (std::size_t i = 0; i < 2; ++i) {
    // Change is recognised by its value, which works because it is far below the 90000 paid. Its
    // output alone carries a key origin, so a signer can tell it from the payment.
    const bool isChange = psbt->tx.outputs[i].value == plan.change->amount;
    EXPECT_EQ(keyOrigins(psbt->outputs[i], psbt_key::kOutBip32Derivation).size(),
              isChange ? 1u : 0u);
  }
  // Nothing is lost between inputs and outputs: fee, payment and change add up to the 100000
  // spent.
  EXPECT_EQ(plan.fee + plan.amount + plan.change->amount, 100000);
}

}  // namespace
}  // namespace quarnel::btc
