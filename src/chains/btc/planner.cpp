/*
 * Turns a payment request into an unsigned PSBT and the summary shown with it. Address, fee rate
 * and money ranges are checked first, then selectCoins chooses the inputs, fee and change. Inputs
 * and outputs are put in BIP69 order before the transaction is built, since the PSBT entries are
 * afterwards filled in by the same indices. Bad requests raise UserError, while inconsistent
 * internal data raises std::runtime_error.
 */
#include "chains/btc/planner.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "chains/big_endian.h"
#include "chains/btc/address.h"
#include "chains/btc/coin_selection.h"
#include "chains/btc/psbt.h"
#include "core/errors.h"
#include "core/translate.h"
#include "crypto/bip32.h"
#include "crypto/ripemd160.h"
#include "wallet/state.h"

namespace quarnel::btc {

namespace {

// An input or output of the built transaction with what the PSBT says about it.
struct BuiltInput {
  TxInput input;
  // Points into the caller's payment.outputs, so it is valid only while that payment lives; it
  // carries the key and path along through sorting.
  const SpendableOutput* source = nullptr;
};

struct BuiltOutput {
  TxOutput output;
  // Tells the change apart from a recipient output that may have the same script.
  bool isChange = false;
};

// The range check comes before the conversion, so the narrowing to 64 bits loses nothing.
std::uint64_t outputValue(const Amount& value) {
  if (value <= 0 || value > kMaxMoney) throw std::runtime_error("output value out of range");
  return value.convert_to<std::uint64_t>();
}

}  // namespace

UserError feeRateError() {
  return UserError(
      translate("feeRate: число сатоші за віртуальний байт, більше за 0 і не більше 10000000"));
}

std::int64_t effectiveFeeRate(double requested) {
  // NaN and infinities are stopped here, before the cast to an integer, which would be undefined
  // for them.
  if (!std::isfinite(requested) || requested <= 0 || requested > kMaxFeeRate) throw feeRateError();
  // Fractions round up, so the rate paid is not below the one asked for: 0.2 becomes 1 and 1.5
  // becomes 2.
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(requested)));
}

void checkMoneyRange(const std::vector<Amount>& values) {
  Amount total = 0;
  for (const Amount& value : values) {
    total += value;
    // The running total is tested at each step, so the sum is bounded as well as the single
    // values. An empty list passes, which is why planBtcPayment rejects that case itself.
    if (value <= 0 || value > kMaxMoney || total > kMaxMoney)
      throw UserError(translate(
          "btcState: кожен вихід від 1 до 2100000000000000 сат, разом не більше 2100000000000000 "
          "сат"));
  }
}

BtcPlan planBtcPayment(const ChainConfig& cfg, const BtcPayment& payment) {
  const BtcNetwork network = btcNetwork(cfg);
  const std::string to = trimText(payment.to);
  const auto recipientScript = outputScriptFor(network, to);
  if (!recipientScript) {
    std::string message = translate("Невірна адреса Bitcoin");
    if (cfg.testnet) message += translate(" (очікується тестова tb1…)");
    throw UserError(message);
  }
  if (payment.outputs.empty()) throw UserError(translate("Немає коштів для відправки"));
  const std::int64_t feeRate = effectiveFeeRate(payment.feeRate);
  std::vector<Amount> outputValues;
  for (const SpendableOutput& output : payment.outputs) outputValues.push_back(output.value);
  // Must precede the outputValue calls below, so that a bad value is reported as a UserError and
  // not as an internal failure.
  checkMoneyRange(outputValues);

  std::vector<std::uint64_t> values;
  Amount total = 0;
  for (const SpendableOutput& output : payment.outputs) {
    // Keeps the order of payment.outputs, because the indices selectCoins returns are used on that
    // vector later.
    values.push_back(outputValue(output.value));
    total += output.value;
  }
  Amount amount = payment.amount;
  SelectionStrategy strategy = SelectionStrategy::kDefault;
  if (payment.max) {
    strategy = SelectionStrategy::kAll;
    // The amount is fixed before selection from an estimated size of 54 plus 68 per coin. Two
    // coins totalling 100000 at rate 5 give 100000 - 190 × 5 = 99050. With many small coins or a
    // high rate it can go negative, which the next check catches.
    amount = total - Amount(11 + 68 * static_cast<std::int64_t>(values.size()) + 43) * feeRate;
  }
  if (amount <= 0)
    throw UserError(translate("Сума має бути більшою за нуль (з урахуванням комісії)"));
  if (amount < kDustLimit) throw UserError(translate("Сума менша за мінімальну (546 сат)"));

  const crypto::Hash160 changeHash = crypto::hash160(payment.change.publicKey);
  const Bytes changeScript = p2wpkhScript(changeHash);
  // The signer's input weight changes the fee: a signer that grinds for a low R is charged 271 per
  // input instead of 272.
  const auto selection =
      selectCoins(strategy, values, amount, feeRate, recipientScript->size(), changeScript.size(),
                  payment.lowRSigner ? kLowRInputWeight : kInputWeight);
  if (!selection) throw UserError(translate("Недостатньо BTC для суми та комісії"));

  std::vector<BuiltInput> inputs;
  for (std::size_t index : selection->chosen) {
    const SpendableOutput& source = payment.outputs[index];
    auto prevHash = prevHashFromTxid(source.txid);
    if (!prevHash) throw std::runtime_error("unspent output with a malformed txid");
    BuiltInput built;
    built.input.prevHash = *prevHash;
    built.input.prevIndex = source.vout;
    built.source = &source;
    inputs.push_back(built);
  }
  std::vector<BuiltOutput> outputs{{{outputValue(amount), *recipientScript}, false}};
  if (selection->change) outputs.push_back({{outputValue(*selection->change), changeScript}, true});
  // Sorting whole BuiltInput records keeps each input with its source; sorting the bare
  // transaction inputs would lose which key signs which.
  std::stable_sort(inputs.begin(), inputs.end(), [](const BuiltInput& a, const BuiltInput& b) {
    return bip69InputBefore(a.input, b.input);
  });
  // The change may end up before the recipient, so position says nothing about an output's role
  // from here on.
  std::stable_sort(outputs.begin(), outputs.end(), [](const BuiltOutput& a, const BuiltOutput& b) {
    return bip69OutputBefore(a.output, b.output);
  });

  Transaction tx;
  tx.version = 2;
  tx.lockTime = 0;
  for (const BuiltInput& built : inputs) tx.inputs.push_back(built.input);
  for (const BuiltOutput& built : outputs) tx.outputs.push_back(built.output);
  Psbt psbt = makePsbt(tx);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const SpendableOutput& source = *inputs[i].source;
    // The spent script is rebuilt from the source's public key, so that key must be the one that
    // owns the coin: a signer commits to this value and script.
    setWitnessUtxo(psbt.inputs[i],
                   {outputValue(source.value), p2wpkhScript(crypto::hash160(source.publicKey))});
    addKeyOrigin(psbt.inputs[i], psbt_key::kInBip32Derivation,
                 {Bytes(source.publicKey.begin(), source.publicKey.end()), payment.fingerprint,
                  crypto::parsePath(source.path)});
  }
  BtcPlan plan;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Compared by script, not by isChange: a payment to the wallet's own change address gets its
    // key origin too, while plan.change is filled only from the real change output.
    if (outputs[i].output.script != changeScript) continue;
    addKeyOrigin(psbt.outputs[i], psbt_key::kOutBip32Derivation,
                 {Bytes(payment.change.publicKey.begin(), payment.change.publicKey.end()),
                  payment.fingerprint, crypto::parsePath(payment.change.path)});
    if (outputs[i].isChange)
      plan.change =
          BtcChange{payment.change.address, payment.change.path, Amount(outputs[i].output.value)};
  }
  plan.to = to;
  plan.amount = amount;
  plan.fee = selection->fee;
  // The fee is fixed by the chosen inputs and outputs, so the upper bound equals it.
  plan.maxFee = selection->fee;
  plan.feeRate = feeRate;
  plan.inputs = static_cast<std::int64_t>(inputs.size());
  plan.psbtHex = toHex(encodePsbt(psbt));
  // Known before signing, because P2WPKH signatures go into the witness, which a txid does not
  // cover.
  plan.txid = txidOf(tx);
  return plan;
}

}  // namespace quarnel::btc
