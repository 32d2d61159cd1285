/*
 * Checks unpadded URL-safe Base64 in both directions, and that the ordinary and the
 * secret-returning decoder refuse the same malformed texts.
 */
#include "crypto/base64url.h"

#include <gtest/gtest.h>

#include <string>

#include "core/hex.h"

namespace quarnel::crypto {
namespace {

TEST(Base64Url, Rfc4648VectorsWithoutPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64UrlEncode(asBytes(plain)), encoded);
    const std::optional<Bytes> back = base64UrlDecode(encoded);
    ASSERT_TRUE(back) << encoded;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
}

TEST(Base64Url, UsesTheUrlSafeAlphabet) {
  // fb ff splits into 111110, 111111 and 1111 filled up with 00, that is 62, 63 and 60. The first
  // two are the values whose symbols differ from standard Base64.
  EXPECT_EQ(base64UrlEncode(fromHex("fbff")), "-_8");
  EXPECT_EQ(base64UrlDecode("-_8"), fromHex("fbff"));
  // A check code carries a 32-byte key in 43 characters.
  const Bytes key(32, 0xa5);
  const std::string text = base64UrlEncode(key);
  EXPECT_EQ(text.size(), 43u);
  const std::optional<SecretBytes> back = base64UrlDecodeSecret(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(toHex(*back), toHex(key));
}

TEST(Base64Url, RefusesAnythingNotCanonical) {
  // "Zm9" fails on its spare bits: '9' is 61, 111101, and its last two bits must be zero, as in
  // "Zm8". "Z" alone holds 6 bits, less than a byte.
  for (const std::string& text : std::initializer_list<std::string>{
           "Zg==", "Zm8=", "Z", "Zh", "Zm9", "Zm+v", "Zm/v", "Zm9v YmFy", "Zm9v\n", " Zm9v",
           "Zm9v!", std::string("Zm\0v", 4), "Zm9\xbe", "\xbe\xbe\xbe\xbe", "Zm9v\xc3\xa9"}) {
    EXPECT_FALSE(base64UrlDecode(text)) << text;
    EXPECT_FALSE(base64UrlDecodeSecret(text)) << text;
  }
}

}  // namespace
}  // namespace quarnel::crypto
