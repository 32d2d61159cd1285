/*
 * Tests the byte-level Bitcoin code below planning and signing: reading and writing transactions,
 * digests, ids, sort order, and the change between addresses and output scripts. The BIP143
 * example is followed from the unsigned bytes through digest and signature to the signed bytes, so
 * a mistake at any step shows against the vector. Other tests feed in malformed or borderline
 * input and expect an empty result instead of an exception. Ids and hashes appear in two byte
 * orders, displayed and stored, and several checks depend on keeping them apart.
 */
#include <gtest/gtest.h>

#include "../crypto/vectors.h"
#include "chains/btc/address.h"
#include "chains/btc/transaction.h"
#include "chains/network.h"
#include "crypto/bech32.h"
#include "crypto/ripemd160.h"
#include "crypto/secp256k1.h"

namespace quarnel::btc {
namespace {

using crypto::test::readVectors;

TEST(BtcTransaction, Bip143NativeP2wpkhExample) {
  const auto v = readVectors("bip143.json");
  auto tx = parseTransaction(fromHex(v["unsignedTx"].get<std::string>()), false);
  ASSERT_TRUE(tx);
  // Reading and writing back must give the same bytes, since ids and digests are taken over them.
  EXPECT_EQ(toHex(serialize(*tx)), v["unsignedTx"]);

  auto keyHash = p2wpkhKeyHash(fromHex(v["scriptPubKey"].get<std::string>()));
  ASSERT_TRUE(keyHash);
  const Bytes scriptCode = p2wpkhScriptCode(*keyHash);
  EXPECT_EQ(toHex(scriptCode), v["scriptCode"]);
  // The amount belongs to the spent output and is not in the transaction, so the caller has to
  // supply it.
  const crypto::Hash256 digest =
      bip143Sighash(*tx, v["inputIndex"].get<std::size_t>(), scriptCode, v["amount"]);
  EXPECT_EQ(toHex(digest), v["sigHash"]);

  const Bytes der = crypto::signDer(digest, fromHex(v["privateKey"].get<std::string>()));
  // Equal bytes, not just a valid signature: the nonce must be derived from key and digest rather
  // than drawn at random.
  EXPECT_EQ(toHex(der), v["signature"]);

  // The signed form of the example: the first input's own scriptSig from the vector, the
  // P2WPKH witness on the second.
  auto expected = parseTransaction(fromHex(v["signedTx"].get<std::string>()), true);
  ASSERT_TRUE(expected);
  Transaction signedTx = *tx;
  signedTx.inputs[0].scriptSig = expected->inputs[0].scriptSig;
  // The witness holds the DER signature with the sighash type appended, followed by the public
  // key.
  Bytes sig = der;
  sig.push_back(kSighashAll);
  signedTx.inputs[1].witness = {sig, fromHex(v["publicKey"].get<std::string>())};
  // The same serialize call wrote the plain form above; now that an input has a witness it must
  // write the witness form.
  EXPECT_EQ(toHex(serialize(signedTx)), v["signedTx"]);
  // Witnesses stay out of the id; only the first input's scriptSig changes it.
  Transaction withoutWitness = signedTx;
  withoutWitness.inputs[1].witness.clear();
  EXPECT_EQ(txidOf(signedTx), txidOf(withoutWitness));
}

TEST(BtcTransaction, ParserRefusesWhatIsNotExactlyATransaction) {
  const auto v = readVectors("bip143.json");
  const Bytes good = fromHex(v["unsignedTx"].get<std::string>());
  // A single byte too many is refused, as is one too few, so the parser must end exactly at the
  // end of the input.
  Bytes tail = good;
  tail.push_back(0);
  EXPECT_FALSE(parseTransaction(tail, false));
  EXPECT_FALSE(parseTransaction(ByteView(good).first(good.size() - 1), false));
  // The input count 2 written as fd 02 00 instead of 02.
  Bytes longCount(good.begin(), good.begin() + 4);
  longCount.insert(longCount.end(), {0xfd, 0x02, 0x00});
  longCount.insert(longCount.end(), good.begin() + 5, good.end());
  EXPECT_FALSE(parseTransaction(longCount, false));
  // A huge count with no bytes behind it allocates nothing and fails.
  Bytes huge(good.begin(), good.begin() + 4);
  huge.insert(huge.end(), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f});
  EXPECT_FALSE(parseTransaction(huge, true));
  // The witness form is only taken where asked for.
  const Bytes segwit = fromHex(v["signedTx"].get<std::string>());
  // An unsigned transaction is read with false, so witness data cannot slip in through it.
  EXPECT_FALSE(parseTransaction(segwit, false));
  EXPECT_TRUE(parseTransaction(segwit, true));
}

TEST(BtcTransaction, TxidHexIsByteReversed) {
  const std::string shown = "9f96ade4b41d5433f4eda31e1738ec2b36f6e7d1420d94a6af99801a88f7f7ff";
  auto hash = prevHashFromTxid(shown);
  ASSERT_TRUE(hash);
  // The displayed id ends in ff, which becomes the first stored byte.
  EXPECT_EQ((*hash)[0], 0xff);
  EXPECT_EQ(txidFromPrevHash(*hash), shown);
  // Still 64 characters long, so the length check alone would pass it; the x has to be refused as
  // a digit.
  EXPECT_FALSE(prevHashFromTxid("0x" + shown.substr(2)));
  EXPECT_FALSE(prevHashFromTxid(shown.substr(2)));
}

TEST(BtcTransaction, Bip69Order) {
  TxInput a;
  TxInput b;
  a.prevHash =
      *prevHashFromTxid("0e53ec5dfb2cb8a71fec32dc9a634a35b7e24799295ddd5278217822e0b31f57");
  b.prevHash =
      *prevHashFromTxid("26aa6e6d8b9e49bb0630aac301db6757c02e3619feb4ee0eea81eb1672947024");
  // Ids compare as displayed: 0e… comes before 26…. Comparing the stored bytes from the front
  // would give 57 against 24 and the opposite order.
  EXPECT_TRUE(bip69InputBefore(a, b));
  EXPECT_FALSE(bip69InputBefore(b, a));
  TxInput a1 = a;
  a1.prevIndex = 1;
  // With equal ids the lower output index comes first.
  EXPECT_TRUE(bip69InputBefore(a, a1));
  // An input does not come before itself, as sorting needs a strict order.
  EXPECT_FALSE(bip69InputBefore(a, a));
  // Outputs sort by value first. The larger value does not fit in 32 bits, so a truncated
  // comparison would show here.
  TxOutput small{400057456, fromHex("76a9144a5fba237213a062f6f57978f796390bdcf8d01588ac")};
  TxOutput large{40000000000, fromHex("76a9145be32612930b8323add2212a4ec03c1562084f8488ac")};
  EXPECT_TRUE(bip69OutputBefore(small, large));
  TxOutput sameValue{400057456, fromHex("0014ffff")};
  EXPECT_TRUE(bip69OutputBefore(sameValue, small));  // 00… sorts before 76…
}

ChainConfig btcChain(bool testnet) {
  ChainConfig cfg;
  cfg.kind = "btc";
  cfg.key = "btc";
  cfg.testnet = testnet;
  return cfg;
}

TEST(BtcAddress, EveryKindOfEachNetwork) {
  const ChainConfig main = btcChain(false);
  const ChainConfig test = btcChain(true);
  // Version 1 with a two-byte program. Encoding it here confirms the short address used in the
  // table below.
  auto anchor = crypto::segwitAddressEncode("bc", {1, fromHex("4e73")});
  ASSERT_TRUE(anchor);
  EXPECT_EQ(*anchor, "bc1pfeessrawgf");
  // The flags say whether the address may be paid on mainnet and on testnet; no row is true for
  // both.
  struct Case {
    const char* address;
    bool mainnet;
    bool testnet;
  };
  const Case cases[] = {
      {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", true, false},
      {"BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", true, false},
      {"bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3", true, false},
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0", true, false},
      {"bc1pfeessrawgf", true, false},  // pay-to-anchor, 14 characters
      {" 1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2 ", true, false},
      {"3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy", true, false},
      {"tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7", false, true},
      {"tb1pqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesf3hn0c", false, true},
      {"mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn", false, true},
      {"2MzQwSSnBHWHqSAqtTVQ6v47XtaisrJa1Vc", false, true},
      // Valid segwit addresses the wallet does not pay: other versions and program sizes.
      {"bc1zw508d6qejxtdg4y5r3zarvaryvaxxpcs", false, false},
      {"BC1SW50QGDZ25J", false, false},
      {"bc1pw508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kt5nd6y", false, false},
      // Broken ones.
      {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5", false, false},
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqh2y7hd", false, false},
      {"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN3", false, false},
      {"TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t", false, false},
      {"", false, false},
  };
  // Each address is tried on both networks, so one that is valid on its own network must also fail
  // on the other.
  for (const Case& c : cases) {
    EXPECT_EQ(isBtcAddress(main, c.address), c.mainnet) << c.address;
    EXPECT_EQ(isBtcAddress(test, c.address), c.testnet) << c.address;
  }
  // The address kind selects the script: 1… gives 76a914, hash, 88ac (pay to key hash), and 3…
  // gives a914, hash, 87 (pay to script hash).
  EXPECT_EQ(toHex(*outputScriptFor(btcNetwork(main), "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2")),
            "76a91477bff20c60e522dfaa3350c39b030a5d004e839a88ac");
  EXPECT_EQ(toHex(*outputScriptFor(btcNetwork(main), "3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy")),
            "a914b472a266d0bd89c13706a4132ccfb16f7c3b9fcb87");
}

TEST(BtcAddress, P2wpkhOfAKey) {
  // BIP173's example key hash belongs to this public key.
  const Bytes key = fromHex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  EXPECT_EQ(p2wpkhAddress("bc", key), "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4");
  // 00 is the witness version and 14 the length of the 20-byte key hash, 22 bytes in total.
  EXPECT_EQ(toHex(p2wpkhScript(crypto::hash160(key))),
            "0014751e76e8199196d454941c45d1b3a323f1433bd6");
}

}  // namespace
}  // namespace quarnel::btc
