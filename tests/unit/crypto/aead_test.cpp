/*
 * Checks XChaCha20-Poly1305 sealing and opening against one stored vector, then with altered,
 * wrongly sized and empty input. The fixture reads the vector afresh for each test, so a test can
 * change its copies without affecting the next. A sealed message is the ciphertext followed
 * directly by the tag. Opening reports failure as an empty optional, while sealing with a bad key
 * or nonce size throws.
 */
#include "crypto/aead.h"

#include <gtest/gtest.h>

#include <string>

#include "core/hex.h"
#include "vectors.h"

namespace quarnel::crypto {
namespace {

class XChaCha : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto v = test::readVectors("xchacha20poly1305.json");
    key = fromHex(v["key"].get<std::string>());
    nonce = fromHex(v["nonce"].get<std::string>());
    aad = fromHex(v["aad"].get<std::string>());
    plaintext = v["plaintext"].get<std::string>();
    // The vector gives ciphertext and tag apart; joining their hex before decoding yields the
    // layout that xchachaEncrypt returns.
    sealed = fromHex(v["ciphertext"].get<std::string>() + v["tag"].get<std::string>());
  }
  Bytes key, nonce, aad, sealed;
  std::string plaintext;
};

TEST_F(XChaCha, DraftVectorEncryptsAndDecrypts) {
  EXPECT_EQ(toHex(xchachaEncrypt(key, nonce, asBytes(plaintext), aad)), toHex(sealed));
  const std::optional<SecretBytes> opened = xchachaDecrypt(key, nonce, sealed, aad);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), plaintext);
}

TEST_F(XChaCha, AnyChangeFailsTheTag) {
  // One bit is flipped at each position in turn, so both the ciphertext bytes and the tag bytes at
  // the end are covered.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    Bytes bad = sealed;
    bad[i] ^= 0x01;
    EXPECT_FALSE(xchachaDecrypt(key, nonce, bad, aad)) << i;
  }
  Bytes otherKey = key, otherNonce = nonce;
  otherKey[0] ^= 1;
  // Index 23 is the last byte of the 24-byte nonce, so a nonce cut short inside the cipher would
  // show up here.
  otherNonce[23] ^= 1;
  EXPECT_FALSE(xchachaDecrypt(otherKey, nonce, sealed, aad));
  EXPECT_FALSE(xchachaDecrypt(key, otherNonce, sealed, aad));
  EXPECT_FALSE(xchachaDecrypt(key, nonce, sealed, {}));
  EXPECT_FALSE(xchachaDecrypt(key, nonce, ByteView(sealed).first(sealed.size() - 1), aad));
}

TEST_F(XChaCha, BadSizesAreRefusedNotThrown) {
  EXPECT_FALSE(xchachaDecrypt(ByteView(key).first(31), nonce, sealed, aad));
  EXPECT_FALSE(xchachaDecrypt(key, ByteView(nonce).first(12), sealed, aad));
  // A Poly1305 tag takes 16 bytes, so 15 cannot even hold the tag.
  EXPECT_FALSE(xchachaDecrypt(key, nonce, ByteView(sealed).first(15), aad));
  EXPECT_THROW((void)xchachaEncrypt(ByteView(key).first(16), nonce, sealed), std::invalid_argument);
  EXPECT_THROW((void)xchachaEncrypt(key, ByteView(nonce).first(12), sealed), std::invalid_argument);
}

TEST_F(XChaCha, EmptyPlaintextWithoutAadRoundTrips) {
  // The stored records use no associated data.
  const Bytes tagOnly = xchachaEncrypt(key, nonce, {});
  ASSERT_EQ(tagOnly.size(), kXChaChaTagSize);
  const std::optional<SecretBytes> opened = xchachaDecrypt(key, nonce, tagOnly);
  // The optional must hold a value that is empty: an empty message is a success, distinct from a
  // refusal.
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

}  // namespace
}  // namespace quarnel::crypto
