/*
 * Checks that signing plans yields signatures from which the sender's address can be recovered,
 * and that plans serialise to the expected JSON. The fixture builds an EVM and a TRON plan whose
 * derived fields (sender, raw hex, digest or txid) agree with each other, signs them on an event
 * loop, then recovers the public key from the signature and turns it back into an address.
 * Changing one derived field of a valid plan must make the signer throw. The JSON test needs no
 * keys and fills plan structs by hand.
 */
#include "chains/signer.h"

#include <gtest/gtest.h>

#include "btc_fixture.h"
#include "chains/evm/address.h"
#include "chains/tron/address.h"
#include "chains/tron/transaction.h"
#include "core/event_loop.h"
#include "crypto/eip55.h"
#include "crypto/hash.h"
#include "crypto/secp256k1.h"

namespace quarnel {
namespace {

template <class T>
T run(Task<T> task) {
  // A fresh loop per call is enough here, because signing leaves nothing behind that a later call
  // would have to pick up.
  EventLoop loop;
  return loop.run(std::move(task));
}

class HdPlanSignerTest : public ::testing::Test {
 protected:
  // Declared before the signer, which is built from it. The two stay linked: wiping hd later
  // disables the signer as well.
  HdSigner hd = btc::test::testSigner();
  HdPlanSigner signer{hd};

  EvmPlan evmPlan() {
    EvmPlan plan;
    plan.chain = "eth";
    plan.chainId = 1;
    plan.path = "m/44'/60'/0'/0/0";
    const auto key = hd.key(plan.path).publicKey().uncompressed();
    plan.from = crypto::toChecksumAddress(crypto::evmAddressFromPublicKey(key));
    plan.tx.chainId = 1;
    plan.tx.nonce = 3;
    plan.tx.to = *evm::parseTypedEvmAddress("0x3535353535353535353535353535353535353535");
    plan.tx.value = 1;
    plan.tx.gas = 21000;
    plan.tx.maxFeePerGas = 10;
    // Both hex fields are computed from plan.tx, so they come after its last assignment. A
    // transaction field changed afterwards would leave the plan contradicting itself.
    plan.unsignedHex = "0x" + toHex(evm::encodeUnsigned(plan.tx));
    plan.sighash = "0x" + toHex(evm::sighash(plan.tx));
    return plan;
  }

  TronPlan tronPlan() {
    TronPlan plan;
    plan.path = "m/44'/195'/0'/0/0";
    const auto owner = tron::tronAddressOf(hd.key(plan.path).publicKey());
    plan.from = tron::encodeTronAddress(owner);
    tron::TronRawTransaction raw;
    raw.contract.owner = owner;
    raw.contract.amount = 5;
    raw.expiration = 10;
    raw.timestamp = 9;
    // The hex and the txid are taken from the same encoded bytes, which is the agreement the
    // signer checks before it signs.
    const Bytes bytes = tron::encodeRaw(raw);
    plan.rawHex = toHex(bytes);
    plan.txid = tron::txid(bytes);
    return plan;
  }
};

// The BIP44 addresses of the test phrase, as every wallet derives them.
TEST_F(HdPlanSignerTest, EvmSignatureRecoversTheSender) {
  EvmPlan plan = evmPlan();
  EXPECT_EQ(plan.from, "0x9858EfFD232B4033E47d90003D41EC34EcaEda94");
  const evm::EvmSignature sig = run(signer.signEvm(plan));
  // Recovery takes r and s as one block of 64 bytes, r in bytes 0 to 31 and s in bytes 32 to 63,
  // with the recovery id passed apart.
  std::array<std::uint8_t, 64> compact{};
  std::copy(sig.r.begin(), sig.r.end(), compact.begin());
  std::copy(sig.s.begin(), sig.s.end(), compact.begin() + 32);
  auto key = crypto::recoverPublicKey(evm::sighash(plan.tx), compact, sig.recovery);
  ASSERT_TRUE(key);
  EXPECT_EQ(crypto::toChecksumAddress(crypto::evmAddressFromPublicKey(key->uncompressed())),
            plan.from);

  EvmPlan otherSender = plan;
  otherSender.from = "0x3535353535353535353535353535353535353535";
  EXPECT_THROW((void)run(signer.signEvm(otherSender)), std::logic_error);
  EvmPlan otherDigest = plan;
  // A well-formed digest of 32 bytes that belongs to another message: the signer must compare it
  // with the transaction, not just check its length.
  otherDigest.sighash = "0x" + std::string(64, '1');
  EXPECT_THROW((void)run(signer.signEvm(otherDigest)), std::logic_error);
}

TEST_F(HdPlanSignerTest, TronSignatureIsSixtyFiveBytesOverTheTxid) {
  TronPlan plan = tronPlan();
  EXPECT_EQ(plan.from, "TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH");
  const TronSignature sig = run(signer.signTron(plan));
  // The last byte carries the recovery id plus 27, so 28 means id 1. The offset is taken off again
  // before the key is recovered.
  EXPECT_TRUE(sig[64] == 27 || sig[64] == 28);
  auto key = crypto::recoverPublicKey(fromHex(plan.txid), ByteView(sig).first(64), sig[64] - 27);
  ASSERT_TRUE(key);
  EXPECT_EQ(tron::encodeTronAddress(tron::tronAddressOf(*key)), plan.from);

  TronPlan changed = plan;
  // Alters the last hex character alone, so the raw transaction no longer belongs to the txid the
  // plan still carries.
  changed.rawHex[changed.rawHex.size() - 1] ^= 1;
  EXPECT_THROW((void)run(signer.signTron(changed)), std::logic_error);
  // Recovery id 2 has no place in the 27 or 28 form and is refused.
  EXPECT_THROW((void)packTronSignature({}, {}, 2), std::invalid_argument);
}

TEST_F(HdPlanSignerTest, AWipedSignerSignsNothing) {
  EvmPlan plan = evmPlan();
  // The plan has to be built first, since evmPlan itself derives a key from hd.
  hd.wipe();
  EXPECT_THROW((void)run(signer.signEvm(plan)), std::logic_error);
}

TEST(TransferPlanJson, FieldsInTableOrderAndOptionalOnesOnlyWhenSet) {
  BtcPlan btc;
  btc.to = "bc1q";
  btc.amount = 1000;
  btc.fee = 141;
  btc.maxFee = 141;
  btc.feeRate = 1;
  btc.inputs = 1;
  btc.psbtHex = "70736274ff";
  btc.txid = "ab";
  // Comparing the dumped text pins the order of the fields too. Amounts and fees are strings while
  // feeRate and inputs are numbers, and the unset change leaves no key behind.
  EXPECT_EQ(
      dumpJson(planJson(btc)),
      R"({"kind":"btc","chain":"btc","to":"bc1q","symbol":"BTC","decimals":8,"amount":"1000","fee":"141","maxFee":"141","feeSymbol":"BTC","feeRate":1,"inputs":1,"psbtHex":"70736274ff","txid":"ab"})");
  btc.change = BtcChange{"bc1qchange", "m/84'/0'/0'/1/0", 5000};
  EXPECT_EQ(planJson(btc)["change"],
            Json({{"address", "bc1qchange"}, {"path", "m/84'/0'/0'/1/0"}, {"amount", "5000"}}));

  TronPlan tron;
  tron.from = "T1";
  tron.to = "T2";
  tron.token = TokenConfig{"USDT", "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t", 6};
  // energyNeed is set and energyHave is not, so the checks below can tell a written optional from
  // an omitted one.
  tron.energyNeed = 64285;
  tron.feeShort = false;
  const Json json = planJson(tron);
  EXPECT_EQ(json["kind"], "tron");
  EXPECT_EQ(json["token"]["address"], "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t");
  EXPECT_EQ(json["energyNeed"], 64285);
  EXPECT_FALSE(json.contains("energyHave"));
  EXPECT_FALSE(json.contains("action"));
  EXPECT_TRUE(json["notes"].is_array());
  EXPECT_EQ(planKind(TransferPlan(tron)), "tron");
}

}  // namespace
}  // namespace quarnel
