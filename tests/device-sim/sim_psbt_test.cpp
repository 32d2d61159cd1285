// The simulator's own PSBT reading and BIP143 signature hash, against the published vectors.

#include "sim_psbt.h"

#include <gtest/gtest.h>

#include "core/hex.h"
#include "crypto/ripemd160.h"
#include "crypto/secp256k1.h"
#include "psbt_writer.h"

namespace quarnel::sim {
namespace {

// BIP143, "Native P2WPKH": the second input spends 6 BTC from a P2WPKH output.
constexpr const char* kUnsignedTx =
    "0100000002fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f0000000000eeffffff"
    "ef51e1b804cc89d182d279655c3aa89e815b1b309fe287d9b2b55d57b90ec68a0100000000ffffffff02202cb206"
    "000000001976a9148280b37df378db99f66f85c95a783a76ac7a6d5988ac9093510d000000001976a9143bde42db"
    "ee7e4dbe6a21b2d50ce2f0167faa815988ac11000000";
constexpr const char* kPublicKey =
    "025476c2e83188368da1ff3e292e7acafcdb3566bb0ad253f62fc70f07aeee6357";

TEST(SimPsbt, Bip143NativeP2wpkhSighash) {
  auto tx = parseUnsignedTx(fromHex(kUnsignedTx));
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->inputs.size(), 2u);
  EXPECT_EQ(tx->outputs.size(), 2u);
  EXPECT_EQ(tx->lockTime, 17u);
  auto keyHash = crypto::hash160(fromHex(kPublicKey));
  EXPECT_EQ(toHex(keyHash), "1d0f172a0ecb48aee1be1f2687d2963ae33f71a1");
  auto sighash = p2wpkhSighash(*tx, 1, keyHash, 600000000);
  EXPECT_EQ(toHex(sighash), "c37af31116d1b27caf68aae9e3ac82f1477929014d5b917657d0eb49478cb670");
  auto key = crypto::PublicKey::parse(fromHex(kPublicKey));
  ASSERT_TRUE(key);
  EXPECT_TRUE(crypto::verifyDer(
      sighash,
      fromHex("304402203609e17b84f6a7d30c80bfa610b5b4542f32a8a0d5447a12fb1366d7f01cc44a0220573a95"
              "4c4518331561406f90300e8f3358f51928d43c212a8caed02de67eebee"),
      *key));
}

TEST(SimPsbt, ReadsWhatTheWriterWrites) {
  auto tx = *parseUnsignedTx(fromHex(kUnsignedTx));
  std::vector<testing::PsbtInputSpec> inputs = {
      {600000000,
       fromHex("00141d0f172a0ecb48aee1be1f2687d2963ae33f71a1"),
       fromHex(kPublicKey),
       0x73c5da0a,
       {0x80000054, 0x80000000, 0x80000000, 0, 7}},
      {5, fromHex("0014" + std::string(40, '1')), fromHex(kPublicKey), 1, {1}},
  };
  Bytes psbtBytes = testing::writePsbt(fromHex(kUnsignedTx), inputs, tx.outputs.size());
  std::string error;
  auto psbt = parsePsbt(psbtBytes, error);
  ASSERT_TRUE(psbt) << error;
  ASSERT_EQ(psbt->inputs.size(), 2u);
  EXPECT_EQ(psbt->inputs[0].witnessUtxo->value, 600000000u);
  ASSERT_EQ(psbt->inputs[0].derivations.size(), 1u);
  EXPECT_EQ(psbt->inputs[0].derivations[0].fingerprint, 0x73c5da0au);
  EXPECT_EQ(psbt->inputs[0].derivations[0].path,
            (std::vector<std::uint32_t>{0x80000054, 0x80000000, 0x80000000, 0, 7}));
  EXPECT_EQ(toHex(psbt->inputs[0].derivations[0].publicKey), kPublicKey);
  // Cut short anywhere, it is refused.
  for (std::size_t size = 0; size < psbtBytes.size(); size += 7) {
    EXPECT_FALSE(parsePsbt(ByteView(psbtBytes).first(size), error));
  }
}

}  // namespace
}  // namespace quarnel::sim
