/*
 * Checks BIP32 extended keys: derivation from a seed, serialisation, parsing and the reading of
 * path text. The official chains are derived privately from the master and then again publicly
 * from each parent's xpub, and both ways must reach the same strings. Refusals come in three
 * forms: an empty optional from parsing and derivation, exceptions for misuse such as a bad seed
 * length, and UserError for a malformed path.
 */
#include "crypto/bip32.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/errors.h"
#include "core/hex.h"
#include "crypto/base58.h"
#include "vectors.h"

namespace quarnel::crypto {
namespace {

TEST(Bip32, OfficialVectorsDerivePrivatelyAndSerialise) {
  for (const auto file = test::readVectors("bip32.json"); const auto& vector : file["vectors"]) {
    const ExtendedKey master = ExtendedKey::fromSeed(fromHex(vector["seed"].get<std::string>()));
    for (const auto& chain : vector["chains"]) {
      const std::string path = chain["path"];
      // Each path is derived from the master rather than from the previous node, so derivePath is
      // tested over several steps at once.
      const std::optional<ExtendedKey> node = master.derivePath(parsePath(path));
      ASSERT_TRUE(node) << vector["name"] << " " << path;
      EXPECT_EQ(node->toBase58Private().view(), chain["xprv"].get<std::string>()) << path;
      EXPECT_EQ(node->toBase58Public(), chain["xpub"].get<std::string>()) << path;
      // Removing the private key must not alter the public serialisation, so the same xpub is
      // expected from both nodes.
      EXPECT_EQ(node->neuter().toBase58Public(), chain["xpub"].get<std::string>()) << path;
    }
  }
}

TEST(Bip32, PublicDerivationMatchesPrivateForNormalChildren) {
  // Walk each chain from the parsed xpub of its parent wherever the step is not hardened.
  for (const auto file = test::readVectors("bip32.json"); const auto& vector : file["vectors"]) {
    const auto& chains = vector["chains"];
    // This relies on the order of the file: entry i must be a direct child of entry i - 1. Entry 0
    // is the master and has no parent to start from.
    for (std::size_t i = 1; i < chains.size(); ++i) {
      const std::vector<std::uint32_t> path = parsePath(chains[i]["path"].get<std::string>());
      // A hardened child is computed from the parent's private key, so an xpub cannot reach it.
      // The path must have at least one step here, since back() on an empty vector is undefined.
      if (path.back() >= kHardened) continue;
      const auto parent = ExtendedKey::parse(chains[i - 1]["xpub"].get<std::string>());
      ASSERT_TRUE(parent);
      ASSERT_FALSE(parent->isPrivate());
      const auto child = parent->derive(path.back());
      ASSERT_TRUE(child);
      EXPECT_FALSE(child->isPrivate());
      EXPECT_EQ(child->toBase58Public(), chains[i]["xpub"].get<std::string>());
    }
  }
}

TEST(Bip32, ParsedKeysRoundTripAndKeepTheirFields) {
  for (const auto file = test::readVectors("bip32.json"); const auto& vector : file["vectors"]) {
    for (const auto& chain : vector["chains"]) {
      const std::string xprv = chain["xprv"], xpub = chain["xpub"];
      const auto priv = ExtendedKey::parse(xprv);
      const auto pub = ExtendedKey::parse(xpub);
      ASSERT_TRUE(priv && pub) << xprv;
      EXPECT_TRUE(priv->isPrivate());
      EXPECT_EQ(priv->toBase58Private().view(), xprv);
      EXPECT_EQ(priv->toBase58Public(), xpub);
      EXPECT_EQ(pub->toBase58Public(), xpub);
      EXPECT_EQ(pub->publicKey(), priv->publicKey());
      EXPECT_EQ(pub->depth(), priv->depth());
      // A fingerprint is taken from the public key, so the private and the public form of one node
      // share it.
      EXPECT_EQ(pub->fingerprint(), priv->fingerprint());
      // Asking a public node for its private form is a programming error and throws, unlike bad
      // input text, which parse reports by returning nothing.
      EXPECT_THROW((void)pub->toBase58Private(), std::logic_error);
    }
  }
}

TEST(Bip32, FingerprintsAndPositionOfVectorOne) {
  const ExtendedKey master = ExtendedKey::fromSeed(fromHex("000102030405060708090a0b0c0d0e0f"));
  // The fingerprint is the first four bytes of the HASH160 of the compressed public key.
  EXPECT_EQ(master.fingerprint(), 0x3442193eu);
  EXPECT_EQ(master.depth(), 0);
  // A master key has no parent, and BIP32 writes that as zero.
  EXPECT_EQ(master.parentFingerprint(), 0u);
  EXPECT_EQ(toHex(master.privateKey()),
            "e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35");
  EXPECT_EQ(toHex(master.chainCode()),
            "873dff81c02f525623fd1fe5167eac3a55a049de3d314bb42ee227ffed37d508");
  // kHardened itself is hardened index 0, the step a path writes as 0'.
  const auto child = master.derive(kHardened);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->depth(), 1);
  EXPECT_EQ(child->parentFingerprint(), 0x3442193eu);
  EXPECT_EQ(child->childNumber(), kHardened);
  EXPECT_EQ(child->fingerprint(), 0x5c1bd648u);
}

TEST(Bip32, PublicNodesCannotDeriveHardenedChildren) {
  const ExtendedKey master = ExtendedKey::fromSeed(fromHex("000102030405060708090a0b0c0d0e0f"));
  const ExtendedKey pub = master.neuter();
  EXPECT_FALSE(pub.isPrivate());
  EXPECT_TRUE(pub.privateKey().empty());
  EXPECT_FALSE(pub.derive(kHardened));
  // The first step is possible for a public node and the second is not; the whole path must fail
  // rather than stop at the node already reached.
  EXPECT_FALSE(pub.derivePath(std::vector<std::uint32_t>{0, kHardened + 1}));
  // One below kHardened is the highest normal index.
  EXPECT_TRUE(pub.derive(kHardened - 1));
}

TEST(Bip32, SeedLengthMustBeBetween16And64Bytes) {
  // These lengths lie just outside the limits. The lower limit itself is covered by the tests
  // above that use a 16-byte seed.
  EXPECT_THROW((void)ExtendedKey::fromSeed(Bytes(15, 1)), std::invalid_argument);
  EXPECT_THROW((void)ExtendedKey::fromSeed(Bytes(65, 1)), std::invalid_argument);
  EXPECT_NO_THROW((void)ExtendedKey::fromSeed(Bytes(64, 1)));
}

TEST(Bip32, Vector5InvalidKeysAreRefusedForTheRightReason) {
  // Names in the vector file map to the enum here. The lookup below uses at(), so a reason missing
  // from this map throws and fails the test.
  const std::map<std::string, ExtKeyError> reasons = {
      {"encoding", ExtKeyError::kEncoding},     {"length", ExtKeyError::kLength},
      {"version", ExtKeyError::kVersion},       {"zeroParent", ExtKeyError::kZeroParent},
      {"zeroIndex", ExtKeyError::kZeroIndex},   {"keyPrefix", ExtKeyError::kKeyPrefix},
      {"privateKey", ExtKeyError::kPrivateKey}, {"publicKey", ExtKeyError::kPublicKey}};
  for (const auto file = test::readVectors("bip32.json"); const auto& c : file["invalid"]) {
    // Declared inside the loop so that a reason left by the previous case cannot satisfy this one.
    ExtKeyError error{};
    EXPECT_FALSE(ExtendedKey::parse(c["key"].get<std::string>(), kMainnetVersions, &error))
        << c["comment"];
    EXPECT_EQ(error, reasons.at(c["error"])) << c["comment"];
  }
}

TEST(Bip32, ParseRefusesOtherLengthsAndVersions) {
  const std::string xpub =
      "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TM"
      "g7usUDFdp6W1EGMcet8";
  // The payload is decoded first so that it can be altered and given a fresh checksum. Appending a
  // byte to the text itself would fail as kEncoding and never reach the length check.
  Bytes payload = *base58CheckDecode(xpub);
  ExtKeyError error{};
  payload.push_back(0);
  EXPECT_FALSE(ExtendedKey::parse(base58CheckEncode(payload), kMainnetVersions, &error));
  EXPECT_EQ(error, ExtKeyError::kLength);
  // A valid xpub read as if it had to be a zpub.
  EXPECT_FALSE(ExtendedKey::parse(xpub, ExtKeyVersions{0x04b24746u, 0x04b2430cu}, &error));
  EXPECT_EQ(error, ExtKeyError::kVersion);
  // Empty text has no room for a checksum, so it counts as an encoding error, not a length error.
  EXPECT_FALSE(ExtendedKey::parse("", kMainnetVersions, &error));
  EXPECT_EQ(error, ExtKeyError::kEncoding);
  EXPECT_FALSE(ExtendedKey::parse(xpub + " "));
}

TEST(ParsePath, AcceptsBothHardenedMarks) {
  // A hardened step is stored as its index plus kHardened, so both spellings below give the same
  // numbers.
  const std::vector<std::uint32_t> expected{84 + kHardened, kHardened, kHardened, 1, 5};
  EXPECT_EQ(parsePath("m/84h/0h/0h/1/5"), expected);
  EXPECT_EQ(parsePath("m/84'/0'/0'/1/5"), expected);
  // "m" alone is valid and means no steps: the master itself.
  EXPECT_EQ(parsePath("m"), std::vector<std::uint32_t>{});
  // 2147483647 is 0x7fffffff; adding kHardened, 0x80000000, gives 0xffffffff, the largest value
  // that fits in 32 bits.
  EXPECT_EQ(parsePath("m/2147483647'"), std::vector<std::uint32_t>{0xffffffffu});
  EXPECT_EQ(parsePath("m/2147483647"), std::vector<std::uint32_t>{0x7fffffffu});
}

TEST(ParsePath, MalformedPathsFailWithTheBadPathText) {
  // 2147483648 would already have the hardened bit set, so it is refused even without a mark. The
  // twenty-digit number exceeds 64 bits as well, so parsing must detect overflow rather than wrap.
  // A step takes at most one mark, which rules out 0'' and 1h'.
  for (const std::string text :
       {"", "M/0", "84'/0'", "m/", "m//0", "m/0/", "m/2147483648", "m/99999999999999999999", "m/-1",
        "m/+1", "m/0''", "m/0H", "m/0x", "m/ 0", "m/0 ", "n/0", "m0", "m/1h'"}) {
    try {
      (void)parsePath(text);
      // ADD_FAILURE records the miss and lets the loop go on to the next text.
      ADD_FAILURE() << "accepted " << text;
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), "Bad path " + text);
    }
  }
}

}  // namespace
}  // namespace quarnel::crypto
