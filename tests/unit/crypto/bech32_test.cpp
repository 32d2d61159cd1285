/*
 * Checks Bech32 and Bech32m strings, the segwit addresses built on them, and the regrouping of
 * bits between bytes and 5-bit symbols. Stored vectors are decoded, encoded again and compared in
 * lower case, since valid input may be all upper case while the encoder writes lower case.
 * Hand-written cases then probe the limits on each side.
 */
#include "crypto/bech32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/hex.h"
#include "vectors.h"

namespace quarnel::crypto {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char can hold.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Some invalid strings hold bytes outside printable ASCII; the vector file gives those as hex.
std::string caseText(const nlohmann::json& c) {
  if (c.contains("hex")) {
    const Bytes b = fromHex(c["hex"].get<std::string>());
    return std::string(b.begin(), b.end());
  }
  return c["text"];
}

TEST(Bech32, ValidStringsOfEachVariantDecodeAndReencode) {
  const auto vectors = test::readVectors("bech32.json");
  for (const auto& [key, variant] : {std::pair{"validBech32", Bech32Variant::kBech32},
                                     std::pair{"validBech32m", Bech32Variant::kBech32m}}) {
    for (const auto& item : vectors[key]) {
      const std::string text = item;
      const std::optional<Bech32Data> data = bech32Decode(text);
      ASSERT_TRUE(data) << text;
      EXPECT_EQ(data->variant, variant) << text;
      EXPECT_EQ(bech32Encode(data->hrp, data->values, variant), lower(text));
      // One changed character anywhere breaks the checksum.
      std::string flipped = lower(text);
      // The last '1' is the separator: the prefix may contain a '1' but the data alphabet does
      // not. One further on is the first symbol after it.
      const std::size_t pos = flipped.rfind('1') + 1;
      // 'q' and 'p' are both valid data symbols, so the changed string stays well formed and only
      // the checksum can reject it.
      flipped[pos] = flipped[pos] == 'q' ? 'p' : 'q';
      EXPECT_FALSE(bech32Decode(flipped)) << flipped;
    }
  }
}

TEST(Bech32, InvalidStringsAreRefused) {
  const auto vectors = test::readVectors("bech32.json");
  for (const char* key : {"invalidBech32", "invalidBech32m"}) {
    for (const auto& c : vectors[key]) {
      EXPECT_FALSE(bech32Decode(caseText(c))) << c["why"] << ": " << c.dump();
    }
  }
}

TEST(Bech32, EncodeRefusesWhatCannotBeDecoded) {
  EXPECT_FALSE(bech32Encode("", Bytes{1, 2}, Bech32Variant::kBech32));
  // Data symbols are written in lower case, so an upper-case prefix would give a mixed-case
  // string, which decoding must refuse.
  EXPECT_FALSE(bech32Encode("BC", Bytes{1, 2}, Bech32Variant::kBech32));
  // Values are 5 bits wide, so 31 is the largest and 32 the first too big.
  EXPECT_FALSE(bech32Encode("bc", Bytes{32}, Bech32Variant::kBech32));
  EXPECT_FALSE(bech32Encode(std::string("b c"), Bytes{1}, Bech32Variant::kBech32));
  // The length counts the prefix, the separator and six checksum symbols: 2 + 1 + 82 + 6 = 91.
  EXPECT_FALSE(bech32Encode("bc", Bytes(82, 0), Bech32Variant::kBech32));  // 91 characters
  EXPECT_TRUE(bech32Encode("bc", Bytes(81, 0), Bech32Variant::kBech32));   // exactly 90
}

TEST(SegwitAddress, ValidAddressesGiveTheirScripts) {
  for (const auto file = test::readVectors("bech32.json"); const auto& c : file["validAddresses"]) {
    const std::string address = c["address"];
    // The first two characters are taken as the prefix, so this list can hold only addresses with
    // a two-letter one.
    const std::string hrp = lower(address.substr(0, 2));
    const std::optional<WitnessProgram> program = segwitAddressDecode(hrp, address);
    ASSERT_TRUE(program) << address;
    EXPECT_EQ(toHex(segwitScriptPubKey(*program)), c["script"].get<std::string>());
    EXPECT_EQ(segwitAddressEncode(hrp, *program), lower(address));
    // The address itself is sound; it must still be refused when the caller expects the other
    // network.
    EXPECT_FALSE(segwitAddressDecode(hrp == "bc" ? "tb" : "bc", address)) << address;
  }
}

TEST(SegwitAddress, InvalidAddressesAreRefusedForEveryNetwork) {
  for (const auto file = test::readVectors("bech32.json");
       const auto& c : file["invalidAddresses"]) {
    const std::string address = c["text"];
    for (const char* hrp : {"bc", "tb"}) {
      EXPECT_FALSE(segwitAddressDecode(hrp, address)) << c["why"] << ": " << address;
    }
  }
}

TEST(SegwitAddress, EncodeEnforcesVersionAndLengthRules) {
  // A version 0 program must be 20 or 32 bytes, so 21 fails although it lies within the general
  // range of 2 to 40. Versions run from 0 to 16.
  EXPECT_FALSE(segwitAddressEncode("bc", {0, Bytes(21, 1)}));
  EXPECT_FALSE(segwitAddressEncode("bc", {1, Bytes(1, 1)}));
  EXPECT_FALSE(segwitAddressEncode("bc", {1, Bytes(41, 1)}));
  EXPECT_FALSE(segwitAddressEncode("bc", {17, Bytes(32, 1)}));
  EXPECT_FALSE(segwitAddressEncode("bc", {-1, Bytes(32, 1)}));
  EXPECT_TRUE(segwitAddressEncode("bc", {16, Bytes(2, 1)}));
  EXPECT_TRUE(segwitAddressEncode("bc", {1, Bytes(40, 1)}));
}

TEST(ConvertBits, RegroupsAndChecksPadding) {
  // 11111111 splits into 11111 and 111, which is filled up with 00 to 11100: 31 and 28.
  EXPECT_EQ(convertBits(Bytes{0xff}, 8, 5, true), (Bytes{31, 28}));
  EXPECT_EQ(convertBits(Bytes{31, 28}, 5, 8, false), (Bytes{0xff}));
  // 29 is 11101, so after the eighth bit the two left over are 01.
  EXPECT_FALSE(convertBits(Bytes{31, 29}, 5, 8, false));     // non-zero padding
  // Three symbols are 15 bits: one byte and seven spare, enough for a whole symbol that carries
  // nothing.
  EXPECT_FALSE(convertBits(Bytes{31, 28, 0}, 5, 8, false));  // a whole spare symbol
  EXPECT_FALSE(convertBits(Bytes{32}, 5, 8, false));         // value wider than 5 bits
}

}  // namespace
}  // namespace quarnel::crypto
