/*
 * Checks that the PSBT decoder and encoder agree byte for byte, with the published BIP 174 vectors
 * and with records built here. Decoding gives an empty result for bytes it refuses, so tests check
 * for a value before they read fields. The typed helpers read and write the raw key-value records
 * of an input, which stay accessible for checking order and for building broken input.
 */
#include "chains/btc/psbt.h"

#include <gtest/gtest.h>

#include "../crypto/vectors.h"

namespace quarnel::btc {
namespace {

using crypto::test::readVectors;

TEST(Psbt, Bip174ValidVectorsDecodeAndEncodeToTheSameBytes) {
  const auto v = readVectors("bip174.json");
  // With an empty list the loop would pass without checking anything.
  ASSERT_FALSE(v["valid"].empty());
  for (const auto& c : v["valid"]) {
    const Bytes bytes = fromHex(c["hex"].get<std::string>());
    auto psbt = decodePsbt(bytes);
    ASSERT_TRUE(psbt) << c["name"];
    EXPECT_EQ(psbt->inputs.size(), psbt->tx.inputs.size());
    // Comparing the bytes, not just the fields, shows that no record is lost, changed or moved,
    // including those without a typed helper.
    EXPECT_EQ(toHex(encodePsbt(*psbt)), c["hex"]) << c["name"];
  }
}

TEST(Psbt, Bip174InvalidVectorsAreRefused) {
  const auto v = readVectors("bip174.json");
  ASSERT_FALSE(v["invalid"].empty());
  for (const auto& c : v["invalid"])
    EXPECT_FALSE(decodePsbt(fromHex(c["hex"].get<std::string>()))) << c["name"];
}

TEST(Psbt, ReadsTheP2wpkhFieldsOfTheGlobalXpubVector) {
  const auto v = readVectors("bip174.json");
  std::optional<Psbt> psbt;
  for (const auto& c : v["valid"])
    if (c["name"] == "PSBT_GLOBAL_XPUB with two P2WPKH inputs")
      psbt = decodePsbt(fromHex(c["hex"].get<std::string>()));
  // Catches both a vector whose name was not found and one that did not decode.
  ASSERT_TRUE(psbt);
  ASSERT_EQ(psbt->inputs.size(), 2u);
  auto utxo = witnessUtxo(psbt->inputs[0]);
  ASSERT_TRUE(utxo);
  EXPECT_EQ(utxo->value, 100000000u);
  EXPECT_EQ(toHex(utxo->script), "001433b982f91b28f160c920b4ab95e58ce50dda3a4a");
  auto origins = keyOrigins(psbt->inputs[0], psbt_key::kInBip32Derivation);
  ASSERT_EQ(origins.size(), 1u);
  EXPECT_EQ(toHex(origins[0].publicKey),
            "03309680f33c7de38ea6a47cd4ecd66f1f5a49747c6ffb8808ed09039243e3ad5c");
  EXPECT_EQ(origins[0].fingerprint, 0x27569c50u);
  // The top bit marks a hardened step and 0x31 is 49, so this path reads m/49'/0'/0'/0/1.
  EXPECT_EQ(origins[0].path,
            (std::vector<std::uint32_t>{0x80000031u, 0x80000000u, 0x80000000u, 0, 1}));
  auto sigs = partialSignatures(psbt->inputs[1]);
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(toHex(sigs[0].first),
            "02c777161f73d0b7c72b9ee7bde650293d13f095bc7656ad1f525da5fd2e10b110");
  // The last byte of a signature is its hash type, here SIGHASH_ALL.
  EXPECT_EQ(sigs[0].second.back(), 0x01);
}

TEST(Psbt, BuiltRecordsComeInKeyTypeOrderAndRoundTrip) {
  Transaction tx;
  tx.inputs.resize(1);
  tx.inputs[0].prevIndex = 3;
  tx.outputs.push_back({1000, fromHex("0014751e76e8199196d454941c45d1b3a323f1433bd6")});
  Psbt psbt = makePsbt(tx);
  const KeyOrigin origin{
      fromHex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"),
      0x01020304,
      {0x80000054, 0x80000000, 0x80000000, 0, 7}};
  // The records are added out of order, derivation first, and the helpers must place them by key
  // type: 0x01, 0x02, 0x06.
  addKeyOrigin(psbt.inputs[0], psbt_key::kInBip32Derivation, origin);
  setWitnessUtxo(psbt.inputs[0], {5000, tx.outputs[0].script});
  setPartialSignature(psbt.inputs[0], origin.publicKey, fromHex("300601010201010101"));
  ASSERT_EQ(psbt.inputs[0].records.size(), 3u);
  EXPECT_EQ(psbt.inputs[0].records[0].key[0], psbt_key::kInWitnessUtxo);
  EXPECT_EQ(psbt.inputs[0].records[1].key[0], psbt_key::kInPartialSig);
  EXPECT_EQ(psbt.inputs[0].records[2].key[0], psbt_key::kInBip32Derivation);
  // The fingerprint keeps its byte order, 01020304, but each path step is little-endian:
  // 0x80000054 becomes 54000080 and 7 becomes 07000000. Five steps after the fingerprint make 24
  // bytes.
  EXPECT_EQ(toHex(psbt.inputs[0].records[2].value),
            "010203045400008000000080000000800000000007000000");
  // Setting the same key again replaces its value.
  setPartialSignature(psbt.inputs[0], origin.publicKey, fromHex("3006020101020101"));
  EXPECT_EQ(partialSignatures(psbt.inputs[0]).size(), 1u);

  const Bytes bytes = encodePsbt(psbt);
  auto back = decodePsbt(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, psbt);
  EXPECT_EQ(keyOrigins(back->inputs[0], psbt_key::kInBip32Derivation), std::vector{origin});
  EXPECT_EQ(witnessUtxo(back->inputs[0])->value, 5000u);

  // A PSBT has to start from an unsigned transaction, so one witness item is enough for a refusal.
  Transaction signedTx = tx;
  signedTx.inputs[0].witness = {Bytes{1}};
  EXPECT_THROW((void)makePsbt(signedTx), std::invalid_argument);
}

TEST(Psbt, RefusesDuplicatesOtherVersionsAndMissingMaps) {
  Transaction tx;
  tx.inputs.resize(1);
  tx.outputs.push_back({1000, fromHex("6a")});
  Psbt psbt = makePsbt(tx);
  const Bytes good = encodePsbt(psbt);
  ASSERT_TRUE(decodePsbt(good));
  // The output has no records, so its map is just the closing zero byte; cutting that byte removes
  // the whole map.
  EXPECT_FALSE(decodePsbt(ByteView(good).first(good.size() - 1)));  // output map missing

  // The two records are equal in value as well as in key, which shows that a repeated key is
  // refused even when nothing conflicts. They are pushed directly because the setters would
  // replace the first one.
  Psbt duplicate = psbt;
  duplicate.inputs[0].records.push_back({Bytes{0x03}, fromHex("01000000")});
  duplicate.inputs[0].records.push_back({Bytes{0x03}, fromHex("01000000")});
  EXPECT_FALSE(decodePsbt(encodePsbt(duplicate)));

  Psbt version = psbt;
  // The value is a little-endian 32-bit number, so this is version 2. An explicit version 0 is
  // accepted like an absent one.
  version.global.records.push_back({Bytes{psbt_key::kGlobalVersion}, fromHex("02000000")});
  EXPECT_FALSE(decodePsbt(encodePsbt(version)));
  version.global.records.back().value = fromHex("00000000");
  EXPECT_TRUE(decodePsbt(encodePsbt(version)));

  Bytes badMagic = good;
  // Byte 4 is the 0xff that follows the letters "psbt".
  badMagic[4] = 0xfe;
  EXPECT_FALSE(decodePsbt(badMagic));
}

}  // namespace
}  // namespace quarnel::btc
