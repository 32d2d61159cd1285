/*
 * Checks Crockford base32 in both directions, the lenient reading of typed codes, and the refusal
 * of texts that do not stand for whole bytes. Expected values come from the RFC's texts,
 * translated symbol by symbol, and a literal pins that translation.
 */
#include "crypto/base32.h"

#include <gtest/gtest.h>

#include <string>

#include "core/hex.h"

namespace quarnel::crypto {
namespace {

// RFC 4648's base32 vectors use the same bit grouping with another alphabet; mapping each
// symbol's value to Crockford's symbol gives Crockford vectors.
std::string fromRfc4648(std::string_view rfc) {
  // A character's index here is its 5-bit value: 'M' is at 12, and Crockford's symbol for 12 is
  // 'C'.
  constexpr std::string_view kRfcAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  for (char c : rfc) {
    // Padding is dropped because the Crockford text carries none. Any other character must be in
    // the alphabet, as find would otherwise return npos and index out of range.
    if (c != '=') out.push_back(kCrockfordAlphabet[kRfcAlphabet.find(c)]);
  }
  return out;
}

TEST(Crockford, Rfc4648VectorsInTheCrockfordAlphabet) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "MY======"},
                                                       {"fo", "MZXQ===="},
                                                       {"foo", "MZXW6==="},
                                                       {"foob", "MZXW6YQ="},
                                                       {"fooba", "MZXW6YTB"},
                                                       {"foobar", "MZXW6YTBOI======"}};
  for (const auto& [plain, rfc] : cases) {
    const std::string expected = fromRfc4648(rfc);
    EXPECT_EQ(crockfordEncode(asBytes(plain)), expected) << plain;
    const std::optional<Bytes> back = crockfordDecode(expected);
    ASSERT_TRUE(back) << expected;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
  EXPECT_EQ(fromRfc4648("MZXW6YTBOI"), "CSQPYRK1E8");
}

TEST(Crockford, DecodingReadsCaseAliasesAndHyphensAsCrockfordDefines) {
  const Bytes foobar = Bytes{'f', 'o', 'o', 'b', 'a', 'r'};
  // An empty optional compares unequal to the bytes, so a refusal fails these checks just as a
  // wrong result does.
  EXPECT_EQ(crockfordDecode("csqpyrk1e8"), foobar);
  EXPECT_EQ(crockfordDecode("CSQP-YRK1-E8"), foobar);
  EXPECT_EQ(crockfordDecode("CSQPYRKIE8"), foobar);  // I read as 1
  EXPECT_EQ(crockfordDecode("CSQPYRKlE8"), foobar);  // l read as 1
  EXPECT_EQ(crockfordValue('O'), 0);
  EXPECT_EQ(crockfordValue('o'), 0);
  EXPECT_EQ(crockfordValue('L'), 1);
  EXPECT_EQ(crockfordValue('i'), 1);
  EXPECT_EQ(crockfordValue('Z'), 31);
  EXPECT_EQ(crockfordValue('z'), 31);
}

TEST(Crockford, RefusesOtherSymbolsAndNonZeroPadding) {
  // Besides foreign symbols, the list covers leftover bits. "CS" is 01100 11001: eight bits make
  // 'f' and the spare 01 is not zero, where "CR" would pass. "C" has too few bits for a byte, and
  // "CSQ" leaves seven spare bits, more than a whole symbol.
  for (const std::string text :
       {"CSQPYRK1EU", "CSQPYRK1E*", "CSQP YRK1E8", "CS", "CSQPYRK1E9", "C", "CSQ", "CSQPYRK1E80"}) {
    EXPECT_FALSE(crockfordDecode(text)) << text;
  }
  // A hyphen has no value of its own; crockfordDecode passes over it as a separator.
  EXPECT_FALSE(crockfordValue('U'));
  EXPECT_FALSE(crockfordValue('-'));
}

TEST(Crockford, TenAndTwentyBytesGiveSixteenAndThirtyTwoSymbols) {
  // Inheritance codes: an id from 10 random bytes and a key from 20, without spare bits.
  const Bytes ten = fromHex("00112233445566778899"), twenty(20, 0xff);
  // 10 bytes are 80 bits, exactly 16 symbols of 5 bits; 20 bytes are 160 bits, exactly 32.
  EXPECT_EQ(crockfordEncode(ten).size(), 16u);
  EXPECT_EQ(crockfordEncode(twenty), std::string(32, 'Z'));
  EXPECT_EQ(crockfordDecode(crockfordEncode(ten)), ten);
}

}  // namespace
}  // namespace quarnel::crypto
