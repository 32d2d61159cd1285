/*
 * Follows a planned payment through signing to the final raw transaction, with a hot key, a device
 * and another wallet as signers. The plan is the reference throughout: signPsbt signs its PSBT,
 * the two apply functions bring outside signatures into it, and finalizeBtc verifies the result
 * and returns the raw hex. The apply functions look at which input and key a signature is for, and
 * finalizeBtc compares signatures, id and fee with the plan. The refusal tests alter one thing at
 * a time and expect the exact message.
 */
#include <gtest/gtest.h>

#include "btc_fixture.h"
#include "chains/btc/address.h"
#include "chains/btc/psbt.h"
#include "chains/btc/signing.h"
#include "core/errors.h"
#include "crypto/ripemd160.h"
#include "crypto/secp256k1.h"

namespace quarnel::btc {
namespace {

using namespace quarnel::btc::test;

// The signer and config are built anew for each test; altered plans are local copies.
class BtcSigning : public ::testing::Test {
 protected:
  HdSigner signer = testSigner();
  ChainConfig cfg = btcConfig();

  // Spends 30000 and 25000 to pay 50000, so both inputs are needed and input 1 can be tested apart
  // from input 0. The fee is 209 vB × 3 = 627 and the change 4373. The fingerprint is a parameter
  // so that a plan can claim to belong to another wallet.
  BtcPlan twoInputPlan(std::uint32_t fingerprint) {
    BtcPayment p;
    p.outputs = {outputAt(signer, 0, 30000, 0xaa), outputAt(signer, 4, 25000, 0xbb, 1)};
    p.change = changeAt(signer, 2);
    p.change.address = p2wpkhAddress("bc", p.change.publicKey);
    p.fingerprint = fingerprint;
    p.to = kStranger;
    p.amount = 50000;
    p.feeRate = 3;
    return planBtcPayment(cfg, p);
  }

  // Runs any callable and returns its refusal text, or an empty string if it went through. Only
  // UserError counts as a refusal.
  template <class F>
  std::string errorOf(F&& f) {
    try {
      f();
    } catch (const UserError& e) {
      return e.what();
    }
    return "";
  }

  // What a device answers for the plan: the signatures of signPsbt, one per input.
  std::vector<InputSignature> deviceAnswer(const BtcPlan& plan) {
    auto psbt = decodePsbt(signPsbt(plan, signer));
    std::vector<InputSignature> out;
    for (std::uint32_t i = 0; i < psbt->inputs.size(); ++i) {
      // The key and signature are copied out with their input index, which is what lets the answer
      // arrive in any order.
      auto sigs = partialSignatures(psbt->inputs[i]);
      out.push_back({i, sigs.at(0).first, sigs.at(0).second});
    }
    return out;
  }
};

TEST_F(BtcSigning, PathText) {
  // The top bit marks a hardened step and prints as an apostrophe: 0x80000054 is 0x54 = 84, so
  // 84'. An empty path is the master key.
  EXPECT_EQ(pathText({0x80000054, 0x80000000, 0x80000000, 1, 7}), "m/84'/0'/0'/1/7");
  EXPECT_EQ(pathText({}), "m");
}

TEST_F(BtcSigning, HotSignatureFinalisesToTheReviewedTransaction) {
  const BtcPlan plan = twoInputPlan(signer.fingerprint());
  const Bytes signedPsbt = signPsbt(plan, signer);
  auto psbt = decodePsbt(signedPsbt);
  ASSERT_TRUE(psbt);
  for (std::size_t i = 0; i < psbt->inputs.size(); ++i) {
    auto sigs = partialSignatures(psbt->inputs[i]);
    ASSERT_EQ(sigs.size(), 1u);
    // The digest covers the value of the spent output, which the transaction itself does not hold,
    // so it is read from the PSBT's witness UTXO.
    auto utxo = witnessUtxo(psbt->inputs[i]);
    const auto digest =
        bip143Sighash(psbt->tx, i, p2wpkhScriptCode(*p2wpkhKeyHash(utxo->script)), utxo->value);
    const Bytes& sig = sigs[0].second;
    // The last byte is the sighash type, here all inputs and outputs. It is not part of the DER
    // signature and is cut off before verifying.
    EXPECT_EQ(sig.back(), 0x01);
    EXPECT_TRUE(crypto::verifyDer(digest, ByteView(sig).first(sig.size() - 1),
                                  *crypto::PublicKey::parse(sigs[0].first)));
  }
  const std::string raw = finalizeBtc(plan, signedPsbt);
  auto tx = parseTransaction(fromHex(raw), true);
  ASSERT_TRUE(tx);
  // Signing adds only witness data, so the id must still be the one in the plan.
  EXPECT_EQ(txidOf(*tx), plan.txid);
  for (const TxInput& in : tx->inputs) {
    // A P2WPKH witness is the signature followed by the 33-byte key, and the scriptSig has to stay
    // empty.
    ASSERT_EQ(in.witness.size(), 2u);
    EXPECT_EQ(in.witness[1].size(), 33u);
    EXPECT_TRUE(in.scriptSig.empty());
  }
}

TEST_F(BtcSigning, HotSignerRefusesInputsOfAnotherWallet) {
  // Flipping one bit guarantees a fingerprint that differs from the signer's, while paths and keys
  // stay right.
  const BtcPlan foreign = twoInputPlan(signer.fingerprint() ^ 1);
  EXPECT_EQ(errorOf([&] { (void)signPsbt(foreign, signer); }), "Вхід 0 належить іншому гаманцю");

  // An input without a key origin, the second one.
  BtcPlan plan = twoInputPlan(signer.fingerprint());
  auto psbt = decodePsbt(fromHex(plan.psbtHex));
  auto& records = psbt->inputs[1].records;
  // Removes the origin from the second input and leaves its other records, so the error must name
  // input 1, counted from zero.
  records.erase(
      std::remove_if(records.begin(), records.end(),
                     [](const PsbtRecord& r) { return r.key[0] == psbt_key::kInBip32Derivation; }),
      records.end());
  // signPsbt reads the PSBT from the plan's hex, so an edited PSBT has to be written back there.
  plan.psbtHex = toHex(encodePsbt(*psbt));
  EXPECT_EQ(errorOf([&] { (void)signPsbt(plan, signer); }), "Вхід 1 без шляху ключа");

  // The right fingerprint, but a path whose key does not own the spent output.
  BtcPlan moved = twoInputPlan(signer.fingerprint());
  auto other = decodePsbt(fromHex(moved.psbtHex));
  auto origin = keyOrigins(other->inputs[0], psbt_key::kInBip32Derivation).at(0);
  // Counts on the key origin being the second record of a planned input; a change in that order
  // would remove something else here.
  other->inputs[0].records.erase(other->inputs[0].records.begin() + 1);
  // Moves the path from receive index 0 to 1 but keeps the old public key, so the fingerprint
  // alone cannot reveal the mismatch.
  origin.path.back() += 1;
  addKeyOrigin(other->inputs[0], psbt_key::kInBip32Derivation, origin);
  moved.psbtHex = toHex(encodePsbt(*other));
  EXPECT_EQ(errorOf([&] { (void)signPsbt(moved, signer); }), "Вхід 0 належить іншому гаманцю");
}

TEST_F(BtcSigning, DeviceSignaturesAreCheckedBeforeTheyAreApplied) {
  const BtcPlan plan = twoInputPlan(signer.fingerprint());
  auto answer = deviceAnswer(plan);
  ASSERT_EQ(answer.size(), 2u);

  // In any order.
  std::vector<InputSignature> reversed{answer[1], answer[0]};
  // Comparing whole hex strings works because signing the same digest with the same key gives the
  // same bytes.
  EXPECT_EQ(finalizeBtc(plan, applyDeviceBtcSignatures(plan, reversed)),
            finalizeBtc(plan, signPsbt(plan, signer)));

  const std::string notAll = "Пристрій підписав не всі входи транзакції";
  const std::string notOurs = "Підпис пристрою не для цього гаманця";
  EXPECT_EQ(errorOf([&] { (void)applyDeviceBtcSignatures(plan, {answer[0]}); }), notAll);
  // Two signatures arrive for two inputs, but both are for input 0, so counting them is not
  // enough.
  EXPECT_EQ(errorOf([&] { (void)applyDeviceBtcSignatures(plan, {answer[0], answer[0]}); }), notAll);
  auto foreign = answer;
  // A key of the same seed, but at receive index 9, while the plan spends indexes 0 and 4.
  // Belonging to the wallet does not suffice; the key must own that input.
  const auto strangerKey = publicKeyAt(signer, "m/84'/0'/0'/0/9");
  foreign[1].publicKey = Bytes(strangerKey.begin(), strangerKey.end());
  EXPECT_EQ(errorOf([&] { (void)applyDeviceBtcSignatures(plan, foreign); }), notOurs);
  auto misplaced = answer;
  // With the indexes swapped, the signatures name real inputs but carry the key of the other one.
  misplaced[0].index = 1;
  misplaced[1].index = 0;
  EXPECT_EQ(errorOf([&] { (void)applyDeviceBtcSignatures(plan, misplaced); }), notOurs);
  auto outOfRange = answer;
  // Valid indexes are 0 and 1, so 2 is the first one past the end.
  outOfRange[1].index = 2;
  EXPECT_EQ(errorOf([&] { (void)applyDeviceBtcSignatures(plan, outOfRange); }), notOurs);
}

TEST_F(BtcSigning, FinalisingChecksSignaturesIdAndFee) {
  const BtcPlan plan = twoInputPlan(signer.fingerprint());
  const std::string mismatch = "Підписана транзакція не збігається з підготовленою";

  // A signature over something else, under the right key.
  auto answer = deviceAnswer(plan);
  BtcPlan other = twoInputPlan(signer.fingerprint());
  {
    BtcPayment p;
    p.outputs = {outputAt(signer, 0, 30000, 0xaa), outputAt(signer, 4, 25000, 0xbb, 1)};
    p.change = changeAt(signer, 2);
    p.fingerprint = signer.fingerprint();
    p.to = kStranger;
    // The same inputs and keys as the plan, but 40000 instead of 50000. The outputs differ, so the
    // signatures cover another digest.
    p.amount = 40000;
    p.feeRate = 3;
    other = planBtcPayment(cfg, p);
  }
  auto wrong = deviceAnswer(other);
  // The second signature has the right index and key, so only verifying it against the plan's
  // digest can tell that it is wrong.
  EXPECT_EQ(errorOf([&] {
              (void)finalizeBtc(plan, applyDeviceBtcSignatures(plan, {answer[0], wrong[1]}));
            }),
            mismatch);

  // An unsigned input.
  EXPECT_EQ(errorOf([&] { (void)finalizeBtc(plan, fromHex(plan.psbtHex)); }), mismatch);

  const Bytes good = signPsbt(plan, signer);
  BtcPlan changedTxid = plan;
  // The signatures are good here; the id computed from the transaction no longer equals the
  // plan's.
  changedTxid.txid = std::string(64, '0');
  EXPECT_EQ(errorOf([&] { (void)finalizeBtc(changedTxid, good); }), mismatch);
  BtcPlan changedFee = plan;
  // A difference of one satoshi is enough, and it has its own message because the transaction and
  // its id still match.
  changedFee.fee += 1;
  EXPECT_EQ(errorOf([&] { (void)finalizeBtc(changedFee, good); }),
            "Комісія підписаної транзакції змінилась");
  // Bytes that are not a PSBT give the same mismatch message at this step.
  EXPECT_EQ(errorOf([&] { (void)finalizeBtc(plan, Bytes{1, 2, 3}); }), mismatch);
}

// A PSBT signed by another wallet comes back with partial signatures or already finalised; only
// its signatures are taken, and they must be of this plan's transaction and keys.
TEST_F(BtcSigning, ForeignSignaturesAreTakenOnlyForThePlansTransactionAndKeys) {
  const BtcPlan plan = twoInputPlan(signer.fingerprint());
  // The raw transaction made by the hot signer is what the accepted forms below must reproduce
  // exactly.
  const std::string expected = finalizeBtc(plan, signPsbt(plan, signer));
  const Bytes partial = signPsbt(plan, signer);
  EXPECT_EQ(finalizeBtc(plan, applyForeignBtcSignatures(plan, partial)), expected);

  // Finalised by the other wallet: the witness instead of the partial signature and origins.
  auto finalised = decodePsbt(partial);
  for (PsbtMap& input : finalised->inputs) {
    auto [publicKey, signature] = partialSignatures(input).at(0);
    // A serialised witness: the item count 2, then length and bytes of the signature, then of the
    // key. One byte per length is enough, since both are shorter than 253.
    Bytes witness{2, static_cast<std::uint8_t>(signature.size())};
    witness.insert(witness.end(), signature.begin(), signature.end());
    witness.push_back(static_cast<std::uint8_t>(publicKey.size()));
    witness.insert(witness.end(), publicKey.begin(), publicKey.end());
    // With the other records gone, the key and signature can be found only in the final witness.
    input.records.clear();
    input.set({psbt_key::kInFinalScriptWitness}, witness);
  }
  EXPECT_EQ(finalizeBtc(plan, applyForeignBtcSignatures(plan, encodePsbt(*finalised))), expected);

  // The other wallet's own fields do not count: a changed witness UTXO value (the fee it would
  // show) is replaced by the plan's.
  auto relabelled = decodePsbt(partial);
  auto utxo = witnessUtxo(relabelled->inputs[0]);
  utxo->value += 10000;
  setWitnessUtxo(relabelled->inputs[0], *utxo);
  EXPECT_EQ(finalizeBtc(plan, applyForeignBtcSignatures(plan, encodePsbt(*relabelled))), expected);

  const std::string mismatch = "Підписана транзакція не збігається з підготовленою";
  // Another transaction: one output paying less, signed by the right keys.
  BtcPayment p;
  p.outputs = {outputAt(signer, 0, 30000, 0xaa), outputAt(signer, 4, 25000, 0xbb, 1)};
  p.change = changeAt(signer, 2);
  p.change.address = p2wpkhAddress("bc", p.change.publicKey);
  p.fingerprint = signer.fingerprint();
  p.to = kStranger;
  p.amount = 40000;
  p.feeRate = 3;
  const Bytes otherSigned = signPsbt(planBtcPayment(cfg, p), signer);
  // The signatures are valid for their own transaction, so the refusal has to come from comparing
  // that transaction with the plan's.
  EXPECT_EQ(errorOf([&] { (void)applyForeignBtcSignatures(plan, otherSigned); }), mismatch);

  // The plan's transaction, but a signature made over another value of the spent output: it
  // passes into the PSBT and fails against the plan's digest.
  auto wrongValue = decodePsbt(fromHex(plan.psbtHex));
  auto spent = witnessUtxo(wrongValue->inputs[1]);
  // The unsigned transaction and its id stay the same, because input values are not in them. Only
  // the digest that is signed changes.
  spent->value -= 1000;
  setWitnessUtxo(wrongValue->inputs[1], *spent);
  BtcPlan lying = plan;
  lying.psbtHex = toHex(encodePsbt(*wrongValue));
  const Bytes signedLie = signPsbt(lying, signer);
  // Signatures are put into the plan's PSBT with its true value, so the one made for 1000 less
  // does not verify.
  EXPECT_EQ(errorOf([&] { (void)finalizeBtc(plan, applyForeignBtcSignatures(plan, signedLie)); }),
            mismatch);

  EXPECT_EQ(errorOf([&] { (void)applyForeignBtcSignatures(plan, fromHex(plan.psbtHex)); }),
            "Вхід 0 не підписано");
  auto stranger = decodePsbt(partial);
  const auto strangerKey = publicKeyAt(signer, "m/84'/0'/0'/0/9");
  auto [key1, sig1] = partialSignatures(stranger->inputs[1]).at(0);
  // Puts the existing signature under a key that does not own the spent output; the error names
  // the input.
  setPartialSignature(stranger->inputs[1], strangerKey, sig1);
  EXPECT_EQ(errorOf([&] { (void)applyForeignBtcSignatures(plan, encodePsbt(*stranger)); }),
            "Вхід 1 підписано ключем не цього гаманця");
  // Unreadable bytes are reported as such here, unlike in finalizeBtc, because this PSBT comes
  // from outside.
  EXPECT_EQ(errorOf([&] {
              (void)applyForeignBtcSignatures(plan, Bytes{1, 2, 3});
            }),
            "Не вдалося прочитати PSBT");
}

}  // namespace
}  // namespace quarnel::btc
