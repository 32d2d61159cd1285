/*
 * Pins down how values from a JSON answer become amounts, integers, texts and times, and which
 * shapes are refused with AnswerError. The readers take the value and a label, and the label opens
 * the error text. The amount tests work at the edge of 256 bits, where a wrong limit would wrap or
 * truncate. The value tests cover ranges, absent values and the calendar.
 */
#include "chains/answer.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

// The smallest amount that no longer fits: 2^256 itself, one above the largest accepted value.
const std::string k2pow256 =
    "115792089237316195423570985008687907853269984665640564039457584007913129639936";

TEST(AnswerAmounts, AcceptWholeAmountsUpTo2Pow256Minus1AndNothingElse) {
  const Amount max = (Amount(1) << 256) - 1;
  EXPECT_EQ(amountOf(Json(0), "v"), 0);
  // The largest unsigned 64-bit number must not pass through a signed or floating type on its way.
  EXPECT_EQ(amountOf(Json(std::uint64_t(18446744073709551615ull)), "v"),
            Amount("18446744073709551615"));
  EXPECT_EQ(amountOf(Json("1500000"), "v"), 1500000);
  EXPECT_EQ(amountOf(Json("017"), "v"), 17);  // decimal digits, never octal
  EXPECT_EQ(amountOf(Json(max.str()), "v"), max);
  EXPECT_FALSE(optAmountOf(Json(), "v"));

  // Fractions, exponents, signs, spaces, prefixes and non-ASCII digits are refused rather than
  // partly read, and so is a text of 100000 digits.
  const std::vector<Json> refused = {
      Json(k2pow256), Json(k2pow256 + "0"), Json(-1),
      Json(1.5),      Json(1e30),           Json("1e3"),
      Json("-5"),     Json(" 5"),           Json("0x10"),
      Json(""),       Json(true),           Json::array(),
      Json::object(), Json("١٢"),           Json(std::string(100000, '9'))};
  for (const Json& value : refused) {
    // The value is cut to 40 characters so that the longest case does not flood a failure message.
    EXPECT_THROW((void)amountOf(value, "value"), AnswerError) << value.dump().substr(0, 40);
  }
  try {
    (void)amountOf(Json(k2pow256), "chain_stats.funded_txo_sum");
  } catch (const AnswerError& e) {
    EXPECT_EQ(std::string(e.what()), "chain_stats.funded_txo_sum is beyond 2^256");
  }
}

TEST(AnswerAmounts, HexQuantitiesAndWords) {
  EXPECT_EQ(hexQuantityOf(Json("0x0"), "v"), 0);
  EXPECT_EQ(hexQuantityOf(Json("0xde0b6b3a7640000"), "v"), Amount("1000000000000000000"));
  EXPECT_EQ(hexQuantityOf(Json("0x" + std::string(64, 'f')), "v"), (Amount(1) << 256) - 1);
  // The long entry has 65 hex digits, a 1 and 64 zeros, which is exactly 2^256.
  for (const char* bad : {"0x", "12",
                          "0x1"
                          "0000000000000000000000000000000000000000000000000000000000000000",
                          "0xzz", "0x-1"}) {
    EXPECT_THROW((void)hexQuantityOf(Json(bad), "v"), AnswerError) << bad;
  }
  EXPECT_THROW((void)hexQuantityOf(Json(5), "v"), AnswerError);

  const std::string word = std::string(62, '0') + "2a";
  EXPECT_EQ(hexWordOf(Json("0x" + word), "v"), 42);
  // Here the 0x prefix may be missing, while a quantity without it is refused above.
  EXPECT_EQ(hexWordOf(Json(word + std::string(64, '1')), "v"), 42);  // the first word counts
  // Words are 64 digits: 63 and 65 fail, as does a full word with a non-hex digit.
  for (const std::string& bad : {std::string("0x"), "0x" + word.substr(1), "0x1" + word,
                                 "0x" + std::string(63, '0') + "g"}) {
    EXPECT_THROW((void)hexWordOf(Json(bad), "v"), AnswerError) << bad;
  }
}

TEST(AnswerValues, IntegersTextsAndTimes) {
  EXPECT_EQ(integerOf(Json("6"), "d", 0, 255), 6);
  EXPECT_EQ(integerOf(Json(18), "d", 0, 255), 18);
  // The last argument turns an empty text into an absent value; without it the same text is an
  // error.
  EXPECT_FALSE(optIntegerOf(Json(""), "d", 0, 255, true));
  EXPECT_THROW((void)optIntegerOf(Json(""), "d", 0, 255), AnswerError);
  EXPECT_THROW((void)integerOf(Json(256), "d", 0, 255), AnswerError);
  // Twenty nines exceed even INT64_MAX, so the conversion itself has to fail instead of wrapping
  // into the range.
  EXPECT_THROW((void)integerOf(Json("99999999999999999999"), "d", 0, INT64_MAX), AnswerError);
  EXPECT_THROW((void)integerOf(Json("not a number"), "d", 0, 255), AnswerError);

  EXPECT_EQ(textOf(Json("abc"), "t"), "abc");
  EXPECT_THROW((void)textOf(Json(12345), "t"), AnswerError);
  EXPECT_THROW((void)textOf(Json(), "t"), AnswerError);
  EXPECT_THROW((void)memberOf(Json::array(), "x", "the answer"), AnswerError);
  // A missing member reads as null, but asking a non-object for a member throws.
  EXPECT_TRUE(memberOf(Json::object(), "x", "the answer").is_null());

  EXPECT_EQ(isoTimeOf(Json("1970-01-01T00:00:00Z"), "t"), 0);
  EXPECT_EQ(isoTimeOf(Json("2024-02-29T12:34:56.789000Z"), "t"), 1709210096789);
  // Times are in milliseconds: the offset takes 14:34 back to 12:34 UTC, and .7 means 700, not 7.
  EXPECT_EQ(isoTimeOf(Json("2024-02-29T14:34:56.7+02:00"), "t"), 1709210096700);
  for (const char* bad : {"2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01T00:00:00",
                          "2024-01-01", "yesterday", "2024-01-01T00:00:00Zjunk"}) {
    EXPECT_THROW((void)isoTimeOf(Json(bad), "t"), AnswerError) << bad;
  }
}

}  // namespace
}  // namespace quarnel
