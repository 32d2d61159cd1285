/*
 * Checks plain Base58 and its checksummed form against stored tables, then with foreign
 * characters, overlong text and bad checksums. Checksummed vectors run through both the ordinary
 * and the secret-returning functions, which must agree.
 */
#include "crypto/base58.h"

#include <gtest/gtest.h>

#include <string>

#include "core/hex.h"
#include "vectors.h"

namespace quarnel::crypto {
namespace {

TEST(Base58, BitcoinCoreEncodeDecodeTable) {
  // The parsed file is held in the loop's init statement because indexing it gives a reference
  // into it; indexing a temporary could leave the loop reading a destroyed object.
  for (const auto file = test::readVectors("base58.json"); const auto& c : file["encodeDecode"]) {
    const Bytes bytes = fromHex(c[0].get<std::string>());
    const std::string text = c[1];
    EXPECT_EQ(base58Encode(bytes), text);
    const std::optional<Bytes> back = base58Decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(toHex(*back), toHex(bytes)) << text;
  }
}

TEST(Base58, DecodeRefusesCharactersOutsideTheAlphabet) {
  // The string with a NUL needs its explicit length: built from a plain literal it would end at
  // "2", which is valid Base58.
  for (const std::string& text : std::initializer_list<std::string>{
           "0", "O", "I", "l", "2g ", " 2g", "2g\n", "+", std::string("2\0g", 3), "\xc3\xa9"}) {
    EXPECT_FALSE(base58Decode(text)) << text;
  }
}

TEST(Base58, RefusesTextLongerThanTheLimit) {
  // 'z' is the highest Base58 digit and a valid one, so the extra character can fail only by its
  // length.
  const std::string longest(kBase58MaxDecodeLength, 'z');
  EXPECT_TRUE(base58Decode(longest));
  EXPECT_FALSE(base58Decode(longest + "z"));
  EXPECT_FALSE(base58CheckDecode(longest + "z"));
}

TEST(Base58Check, KnownAddressesAndKeys) {
  const auto vectors = test::readVectors("base58.json");
  for (const auto& c : vectors["check"]) {
    const std::string text = c["text"];
    const std::optional<Bytes> payload = base58CheckDecode(text);
    ASSERT_TRUE(payload) << text;
    EXPECT_EQ(toHex(*payload), c["payload"].get<std::string>());
    EXPECT_EQ(base58CheckEncode(*payload), text);
    const std::optional<SecretBytes> secret = base58CheckDecodeSecret(text);
    ASSERT_TRUE(secret);
    EXPECT_EQ(toHex(*secret), c["payload"].get<std::string>());
    EXPECT_EQ(base58CheckEncodeSecret(*payload).view(), text);
  }
  for (const auto& c : vectors["invalidCheck"]) {
    EXPECT_FALSE(base58CheckDecode(c.get<std::string>())) << c;
    EXPECT_FALSE(base58CheckDecodeSecret(c.get<std::string>())) << c;
  }
}

}  // namespace
}  // namespace quarnel::crypto
