/*
 * Carries a Bitcoin plan from its stored PSBT to broadcast hex. Signatures arrive by three routes:
 * signPsbt derives keys in memory, applyDeviceBtcSignatures takes a device's answers, and
 * applyForeignBtcSignatures takes them from another signer's PSBT. Each route works on a fresh
 * copy decoded from the plan and returns encoded bytes for finalizeBtc. The device and foreign
 * routes only match public keys, so finalizeBtc, which verifies the signatures and checks id and
 * fee, must run before broadcast.
 */
#include "chains/btc/signing.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "chains/btc/address.h"
#include "chains/btc/byte_reader.h"
#include "chains/btc/psbt.h"
#include "core/errors.h"
#include "core/translate.h"
#include "crypto/bip32.h"
#include "crypto/ripemd160.h"
#include "crypto/secp256k1.h"

namespace quarnel::btc {

namespace {

// Decodes anew on each call, so a throw midway through signing leaves the plan as it was. Failure
// is a logic_error because the plan is the program's own data.
Psbt planPsbt(const BtcPlan& plan) {
  auto bytes = tryFromHex(plan.psbtHex);
  std::optional<Psbt> psbt;
  if (bytes) psbt = decodePsbt(*bytes);
  if (!psbt) throw std::logic_error("the plan's PSBT does not decode");
  return std::move(*psbt);
}

[[noreturn]] void notMatching() {
  throw UserError(translate("Підписана транзакція не збігається з підготовленою"));
}

// The P2WPKH output an input spends, with the key hash its script pays to.
struct SpentOutput {
  TxOutput utxo;
  crypto::Hash160 keyHash{};
};

// Empty both when the input has no witness UTXO and when its script is not P2WPKH; signPsbt treats
// that as a broken plan, finalizeBtc as a mismatch.
std::optional<SpentOutput> spentOutput(const PsbtMap& input) {
  auto utxo = witnessUtxo(input);
  if (!utxo) return std::nullopt;
  auto hash = p2wpkhKeyHash(utxo->script);
  if (!hash) return std::nullopt;
  return SpentOutput{std::move(*utxo), *hash};
}

}  // namespace

std::string pathText(const std::vector<std::uint32_t>& path) {
  std::string out = "m";
  for (std::uint32_t index : path) {
    out += "/";
    if (index >= crypto::kHardened) {
      // The index 2147483732 is 2^31 + 84 and gives "/84'", so {2147483732, 0} becomes "m/84'/0";
      // an empty path stays "m".
      out += std::to_string(index - crypto::kHardened) + "'";
    } else {
      out += std::to_string(index);
    }
  }
  return out;
}

Bytes signPsbt(const BtcPlan& plan, const HdSigner& signer) {
  Psbt psbt = planPsbt(plan);
  const std::uint32_t fingerprint = signer.fingerprint();
  for (std::size_t i = 0; i < psbt.inputs.size(); ++i) {
    PsbtMap& input = psbt.inputs[i];
    const auto origins = keyOrigins(input, psbt_key::kInBip32Derivation);
    if (origins.empty()) throw UserError(translate("Вхід {0} без шляху ключа", {i}));
    const KeyOrigin& origin = origins.front();
    // Only a first test: fingerprints are four bytes and can coincide, so the derived key is still
    // compared with the output's key hash below.
    if (origin.fingerprint != fingerprint)
      throw UserError(translate("Вхід {0} належить іншому гаманцю", {i}));
    auto spent = spentOutput(input);
    if (!spent) throw std::logic_error("a plan's input spends no P2WPKH output");
    const std::string path = pathText(origin.path);
    const auto publicKey = signer.key(path).publicKey().compressed();
    if (crypto::hash160(publicKey) != spent->keyHash)
      throw UserError(translate("Вхід {0} належить іншому гаманцю", {i}));
    const auto digest =
        bip143Sighash(psbt.tx, i, p2wpkhScriptCode(spent->keyHash), spent->utxo.value);
    setPartialSignature(input, publicKey, signer.signDigestDer(path, digest));
  }
  return encodePsbt(psbt);
}

Bytes applyDeviceBtcSignatures(const BtcPlan& plan, const std::vector<InputSignature>& signatures) {
  Psbt psbt = planPsbt(plan);
  const auto notAll = [] {
    return UserError(translate("Пристрій підписав не всі входи транзакції"));
  };
  if (signatures.size() != psbt.inputs.size()) throw notAll();
  std::set<std::uint32_t> signedInputs;
  for (const InputSignature& item : signatures) {
    bool known = false;
    // The index comes from the device, so it is tested before it selects an input; one out of
    // range leaves known false and ends in the same error as a key of another wallet.
    if (item.index < psbt.inputs.size()) {
      for (const KeyOrigin& origin :
           keyOrigins(psbt.inputs[item.index], psbt_key::kInBip32Derivation))
        known = known || origin.publicKey == item.publicKey;
    }
    if (!known) throw UserError(translate("Підпис пристрою не для цього гаманця"));
    setPartialSignature(psbt.inputs[item.index], item.publicKey, item.signature);
    signedInputs.insert(item.index);
  }
  // As many signatures as inputs, but two for one input leave another unsigned.
  if (signedInputs.size() != psbt.inputs.size()) throw notAll();
  return encodePsbt(psbt);
}

namespace {

// The (signature, public key) of a finalised P2WPKH input's witness, when it is one.
std::optional<std::pair<Bytes, Bytes>> finalWitness(const PsbtMap& input) {
  const Bytes* value = input.find(Bytes{psbt_key::kInFinalScriptWitness});
  if (!value) return std::nullopt;
  Reader r(*value);
  std::uint64_t items = 0;
  Bytes signature, publicKey;
  // Exactly two items and no bytes after them: a witness of another shape counts as no signature
  // here, not as an error.
  if (!r.compactSize(items) || items != 2 || !r.varBytes(signature) || !r.varBytes(publicKey) ||
      !r.done())
    return std::nullopt;
  return std::pair{std::move(signature), std::move(publicKey)};
}

}  // namespace

Bytes applyForeignBtcSignatures(const BtcPlan& plan, ByteView signedPsbt) {
  Psbt psbt = planPsbt(plan);
  auto foreign = decodePsbt(signedPsbt);
  if (!foreign) throw UserError(translate("Не вдалося прочитати PSBT"));
  // Compared without witnesses, so signatures placed there do not count as a difference. Equal
  // input counts also keep foreign->inputs[i] in range below.
  if (serialize(foreign->tx, false) != serialize(psbt.tx, false) ||
      foreign->inputs.size() != psbt.inputs.size())
    notMatching();
  for (std::size_t i = 0; i < psbt.inputs.size(); ++i) {
    std::vector<std::pair<Bytes, Bytes>> signatures = partialSignatures(foreign->inputs[i]);
    // The witness holds signature then key, while partialSignatures yields key then signature,
    // hence the swap.
    if (auto witness = finalWitness(foreign->inputs[i]))
      signatures.emplace_back(std::move(witness->second), std::move(witness->first));
    if (signatures.empty()) throw UserError(translate("Вхід {0} не підписано", {i}));
    const auto origins = keyOrigins(psbt.inputs[i], psbt_key::kInBip32Derivation);
    for (const auto& [publicKey, signature] : signatures) {
      const bool ours = std::any_of(
          origins.begin(), origins.end(),
          [&key = publicKey](const KeyOrigin& origin) { return origin.publicKey == key; });
      if (!ours) throw UserError(translate("Вхід {0} підписано ключем не цього гаманця", {i}));
      setPartialSignature(psbt.inputs[i], publicKey, signature);
    }
  }
  return encodePsbt(psbt);
}

std::string finalizeBtc(const BtcPlan& plan, ByteView signedPsbt) {
  auto psbt = decodePsbt(signedPsbt);
  if (!psbt) notMatching();
  Transaction tx = psbt->tx;
  Amount spent = 0;
  for (std::size_t i = 0; i < psbt->inputs.size(); ++i) {
    auto output = spentOutput(psbt->inputs[i]);
    if (!output) notMatching();
    spent += output->utxo.value;
    const auto digest =
        bip143Sighash(psbt->tx, i, p2wpkhScriptCode(output->keyHash), output->utxo.value);
    // The signature of the key that owns the spent output; any other is of no use.
    std::optional<std::pair<Bytes, Bytes>> chosen;
    for (auto& [publicKey, signature] : partialSignatures(psbt->inputs[i])) {
      if (publicKey.size() != 33 || crypto::hash160(publicKey) != output->keyHash) continue;
      chosen.emplace(publicKey, signature);
      break;
    }
    // At least two bytes, so that back() has a byte to read and dropping the sighash byte leaves
    // some DER to verify.
    if (!chosen || chosen->second.size() < 2 || chosen->second.back() != kSighashAll) notMatching();
    const auto key = crypto::PublicKey::parse(chosen->first);
    const ByteView der = ByteView(chosen->second).first(chosen->second.size() - 1);
    if (!key || !crypto::verifyDer(digest, der, *key)) notMatching();
    tx.inputs[i].scriptSig.clear();
    tx.inputs[i].witness = {chosen->second, chosen->first};
  }
  // The id covers outpoints, outputs, sequences and lock time but not witnesses, so filling those
  // in leaves it unchanged, while another recipient or paid amount alters it.
  if (txidOf(tx) != plan.txid) notMatching();
  Amount paid = 0;
  for (const TxOutput& output : tx.outputs) paid += output.value;
  // Spent amounts are not part of the id, so the fee needs its own check: inputs of 100000 with
  // outputs of 98500 pass only when the plan's fee is 1500.
  if (spent - paid != plan.fee)
    throw UserError(translate("Комісія підписаної транзакції змінилась"));
  return toHex(serialize(tx));
}

}  // namespace quarnel::btc
