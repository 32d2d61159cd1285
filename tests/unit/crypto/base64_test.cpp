/*
 * Checks padded Base64 against the RFC's vectors in both directions, and that decoding refuses
 * text that is not in the one canonical form.
 */
#include "crypto/base64.h"

#include <gtest/gtest.h>

namespace quarnel::crypto {
namespace {

// RFC 4648 section 10, both ways; then what a PSBT's text must not carry.
TEST(Base64, Rfc4648VectorsAndRefusals) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, text] : vectors) {
    EXPECT_EQ(base64Encode(asBytes(plain)), text);
    EXPECT_EQ(base64Decode(text), Bytes(asBytes(plain).begin(), asBytes(plain).end())) << text;
  }
  // "Zh==" differs from the valid "Zg==" only in bits that decoding discards: 'h' is 33, 100001,
  // and its low four bits must be zero. "Zm9-" uses the URL alphabet, and "Zg==Zg==" has padding
  // before the end.
  for (const char* bad : {"Zg", "Zm9v\n", " Zm9v", "Zh==", "Zm9v!", "Zm9-", "Zg=", "Zg==Zg=="})
    EXPECT_FALSE(base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace quarnel::crypto
