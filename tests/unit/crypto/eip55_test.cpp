/*
 * Checks the parsing and writing of EVM addresses whose letter case carries the EIP-55 checksum.
 * Parsing accepts digits in a single case without a checksum and holds mixed case to it, while
 * isChecksumAddress accepts only the exact checksummed spelling. Public keys must be given in
 * uncompressed form.
 */
#include "crypto/eip55.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/hex.h"
#include "vectors.h"

namespace quarnel::crypto {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
std::string upperDigits(std::string s) {
  // The first two characters are skipped to keep the prefix as "0x", since "0X" is refused. The
  // text must therefore have at least two characters.
  std::transform(s.begin() + 2, s.end(), s.begin() + 2,
                 [](unsigned char c) { return std::toupper(c); });
  return s;
}

TEST(Eip55, ChecksumsTheEipExamples) {
  for (const auto file = test::readVectors("eip55.json"); const auto& item : file["checksummed"]) {
    const std::string text = item;
    // Lower-casing removes the checksum first, so the next comparison proves that
    // toChecksumAddress works out the letter case itself.
    const std::optional<EvmAddress> address = parseEvmAddress(lower(text));
    ASSERT_TRUE(address) << text;
    EXPECT_EQ(toChecksumAddress(*address), text);
    EXPECT_TRUE(isChecksumAddress(text));
    EXPECT_EQ(parseEvmAddress(text), address);
    EXPECT_EQ(parseEvmAddress(upperDigits(text)), address);  // all upper case is unchecked
  }
}

TEST(Eip55, MixedCaseMustMatchTheChecksum) {
  const std::string good = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  std::string bad = good;
  // Index 3 is the 'a' after "0x5". The other letters keep the text in mixed case, so the checksum
  // still applies.
  bad[3] = 'A';  // one letter in the wrong case
  EXPECT_FALSE(parseEvmAddress(bad));
  EXPECT_FALSE(isChecksumAddress(bad));
  EXPECT_FALSE(isChecksumAddress(lower(good)));  // valid address, but not the checksummed form
  // The last text has a second "0x" where digits belong. It is 42 characters long like a real
  // address, so the length check alone would let it through.
  for (const std::string text :
       {"", "0x", "5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
        "0X5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAe",
        "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAedd", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeg",
        " 0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
        "0x0x5aaeb6053f3e94c9b9a09f33669435e7ef1bea"}) {
    EXPECT_FALSE(parseEvmAddress(text)) << text;
  }
}

TEST(Eip55, AddressFromPublicKeyNeedsTheUncompressedForm) {
  const Bytes compressed =
      fromHex("0250863ad64a87ae8a2fe83c1af1a8403cb53f53e486d8511dad8a04887e5b2352");
  // The address is hashed from both coordinates of the key, and the compressed form holds only one
  // of them.
  EXPECT_THROW((void)evmAddressFromPublicKey(compressed), std::invalid_argument);
  // 65 bytes is the right length, but an uncompressed key must begin with 0x04.
  EXPECT_THROW((void)evmAddressFromPublicKey(Bytes(65, 0)), std::invalid_argument);
}

}  // namespace
}  // namespace quarnel::crypto
