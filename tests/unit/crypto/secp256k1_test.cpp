#include "crypto/secp256k1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/hex.h"
#include "crypto/eip55.h"
#include "crypto/hash.h"
#include "crypto/keccak.h"

namespace quarnel::crypto {
namespace {

constexpr const char* kOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

TEST(Secp256k1, PrivateKeyValidity) {
  EXPECT_FALSE(isValidPrivateKey(Bytes(32, 0)));
  EXPECT_FALSE(isValidPrivateKey(fromHex(kOrder)));
  EXPECT_FALSE(isValidPrivateKey(Bytes(32, 0xff)));
  EXPECT_FALSE(isValidPrivateKey(Bytes(31, 1)));
  EXPECT_FALSE(isValidPrivateKey(Bytes(33, 1)));
  EXPECT_TRUE(isValidPrivateKey(
      fromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140")));
  Bytes one(32, 0);
  one[31] = 1;
  EXPECT_TRUE(isValidPrivateKey(one));
}

TEST(Secp256k1, PublicKeyOfTheBitcoinWikiKeyInBothForms) {
  const auto key = PublicKey::fromPrivateKey(
      fromHex("18e14a7b6a307f426a94f8114701e7c8e774e7f9a47e2c2035db29a206321725"));
  ASSERT_TRUE(key);
  EXPECT_EQ(toHex(key->compressed()),
            "0250863ad64a87ae8a2fe83c1af1a8403cb53f53e486d8511dad8a04887e5b2352");
  EXPECT_EQ(
      toHex(key->uncompressed()),
      "0450863ad64a87ae8a2fe83c1af1a8403cb53f53e486d8511dad8a04887e5b23522cd470243453a299fa9e7723"
      "7716103abc11a1df38855ed6f2ee187e9c582ba6");
  // Each form parses back to the same point.
  EXPECT_EQ(PublicKey::parse(key->compressed()), key);
  EXPECT_EQ(PublicKey::parse(key->uncompressed()), key);
  EXPECT_FALSE(PublicKey::fromPrivateKey(Bytes(32, 0)));
}

TEST(Secp256k1, ParseRefusesWhatIsNotAPoint) {
  auto compressed = fromHex("0250863ad64a87ae8a2fe83c1af1a8403cb53f53e486d8511dad8a04887e5b2352");
  EXPECT_FALSE(PublicKey::parse(ByteView(compressed).first(32)));
  compressed[0] = 0x04;
  EXPECT_FALSE(PublicKey::parse(compressed));
  EXPECT_FALSE(PublicKey::parse(
      fromHex("020000000000000000000000000000000000000000000000000000000000000007")));
  EXPECT_FALSE(PublicKey::parse(Bytes(65, 0)));
  EXPECT_FALSE(PublicKey::parse({}));
}

TEST(Secp256k1, Rfc6979SignatureOfKeyOneIsLowSAndRecoverable) {
  // The widely published deterministic signature of sha256("Satoshi Nakamoto") under key 1.
  Bytes one(32, 0);
  one[31] = 1;
  const Hash256 digest = sha256(asBytes("Satoshi Nakamoto"));
  const RecoverableSignature sig = signRecoverable(digest, one);
  EXPECT_EQ(toHex(sig.r), "934b1ea10a4b3c1757e2b0c017d0b6143ce3c9a7e6a4a49860d7a6ab210ee3d8");
  EXPECT_EQ(toHex(sig.s), "2442ce9d2b916064108014783e923ec36b49743e2ffa1c4496f01a512aafd9e5");
  EXPECT_EQ(sig.recid, 1);
  const auto pub = PublicKey::fromPrivateKey(one);
  ASSERT_TRUE(pub);
  EXPECT_TRUE(verify(digest, sig.compact(), *pub));
  EXPECT_EQ(recoverPublicKey(digest, sig.compact(), sig.recid), pub);
  EXPECT_NE(recoverPublicKey(digest, sig.compact(), sig.recid ^ 1), pub);
  EXPECT_EQ(
      toHex(signDer(digest, one)),
      "3045022100934b1ea10a4b3c1757e2b0c017d0b6143ce3c9a7e6a4a49860d7a6ab210ee3d802202442ce9d2b91"
      "6064108014783e923ec36b49743e2ffa1c4496f01a512aafd9e5");
  EXPECT_TRUE(verifyDer(digest, signDer(digest, one), *pub));
}

TEST(Secp256k1, Eip155ExampleSignatureAndSender) {
  // EIP-155: nonce 9, 20 gwei, 21000 gas, to 0x3535…35, 1 ether, chain id 1, key 0x4646…46;
  // v = 37 means recovery id 0.
  const Bytes key(32, 0x46);
  const Hash256 digest =
      keccak256(fromHex("ec098504a817c800825208943535353535353535353535353535353535353535880de0b6b3"
                        "a764000080018080"));
  EXPECT_EQ(toHex(digest), "daf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53");
  const RecoverableSignature sig = signRecoverable(digest, key);
  EXPECT_EQ(toHex(sig.r), "28ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276");
  EXPECT_EQ(toHex(sig.s), "67cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83");
  EXPECT_EQ(sig.recid, 0);
  const auto sender = recoverPublicKey(digest, sig.compact(), sig.recid);
  ASSERT_TRUE(sender);
  EXPECT_EQ(toChecksumAddress(evmAddressFromPublicKey(sender->uncompressed())),
            "0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F");
}

TEST(Secp256k1, VerifyRefusesHighSAndAlteredInput) {
  Bytes one(32, 0);
  one[31] = 1;
  const auto pub = *PublicKey::fromPrivateKey(one);
  const Hash256 digest = sha256(asBytes("Satoshi Nakamoto"));
  const auto compact = signRecoverable(digest, one).compact();

  // s' = n − s verifies mathematically but is the malleable twin; it must be refused.
  const Bytes order = fromHex(kOrder);
  std::array<std::uint8_t, 64> highS = compact;
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int v = order[i] - compact[32 + i] - borrow;
    borrow = v < 0;
    highS[32 + i] = static_cast<std::uint8_t>(v + (borrow ? 256 : 0));
  }
  EXPECT_FALSE(verify(digest, highS, pub));

  Hash256 other = digest;
  other[0] ^= 1;
  EXPECT_FALSE(verify(other, compact, pub));
  EXPECT_FALSE(verify(ByteView(digest).first(31), compact, pub));
  EXPECT_FALSE(verify(digest, ByteView(compact).first(63), pub));
  EXPECT_FALSE(verifyDer(digest, {}, pub));
  EXPECT_FALSE(recoverPublicKey(digest, compact, 4));
  EXPECT_FALSE(recoverPublicKey(digest, Bytes(64, 0), 0));
}

TEST(Secp256k1, SigningRefusesBadInputWithoutNamingTheKey) {
  const Hash256 digest = sha256(asBytes("x"));
  try {
    (void)signRecoverable(digest, fromHex(kOrder));
    FAIL() << "signed with an invalid key";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).find("ffff"), std::string::npos);
  }
  EXPECT_THROW((void)signDer(ByteView(digest).first(20), Bytes(32, 0x46)), std::invalid_argument);
}

TEST(Secp256k1, TweaksAgreeBetweenPrivateAndPublicSides) {
  // (k + t)·G must equal k·G + t·G: the identity BIP32 relies on.
  Bytes key(32, 0x46);
  const Bytes tweak = fromHex("0c28fca386c7a227600b2fe50b7cae11ec86d3bf1fbe471be89827e19d72aa1d");
  const auto pub = *PublicKey::fromPrivateKey(key);
  ASSERT_TRUE(privateKeyTweakAdd(key, tweak));
  EXPECT_EQ(PublicKey::fromPrivateKey(key), pub.tweakAdd(tweak));

  Bytes small(32, 0x46);
  EXPECT_FALSE(privateKeyTweakAdd(small, fromHex(kOrder)));
  EXPECT_FALSE(pub.tweakAdd(fromHex(kOrder)));
  EXPECT_FALSE(pub.tweakAdd(Bytes(31, 1)));
}

// Bitcoin signatures grind the nonce for a low R: at most 70 bytes of DER (71 with the sighash
// byte) instead of 71 for about half of plain RFC 6979 signatures; still valid, deterministic,
// and the plain signature whenever that one already has a low R.
TEST(Secp256k1, LowRSignaturesAreShortAndStillVerify) {
  const Hash256 secret = sha256(asBytes("low r key"));
  const auto key = PublicKey::fromPrivateKey(secret);
  ASSERT_TRUE(key);
  constexpr int kMessages = 1000;
  int plainShort = 0;  // plain signatures of at most 71 bytes with the sighash byte
  int plainLong = 0;   // plain signatures with a padded R: 72 bytes with the sighash byte, mostly
  for (int i = 0; i < kMessages; ++i) {
    const Hash256 digest = sha256(asBytes("message " + std::to_string(i)));
    const Bytes plain = signDer(digest, secret);
    const Bytes lowR = signDerLowR(digest, secret);
    ASSERT_LE(lowR.size(), 70u) << i;
    ASSERT_LE(lowR[3], 0x20) << "R has no pad";
    ASSERT_LT(lowR[4], 0x80);
    ASSERT_TRUE(verifyDer(digest, lowR, *key)) << i;
    ASSERT_EQ(signDerLowR(digest, secret), lowR);
    if (plain.size() <= 70) ++plainShort;
    if (plain[3] == 0x21) {  // R padded with a zero byte
      ++plainLong;
    } else {
      ASSERT_EQ(lowR, plain) << i;
    }
  }
  // Half the plain signatures carry the pad; the figure goes to the test log.
  std::printf(
      "plain RFC 6979: %d of %d signatures have a padded R, %d are at most 71 bytes with the "
      "sighash byte; with low R: all %d\n",
      plainLong, kMessages, plainShort, kMessages);
  EXPECT_GT(plainLong, kMessages / 4);
  EXPECT_LT(plainLong, kMessages * 3 / 4);
}

}  // namespace
}  // namespace quarnel::crypto
