// The shared table of display-format cases in tests/vectors/formats.json.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/amount.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/translate.h"

namespace quarnel {
namespace {

// A file that cannot be opened throws nothing here: text just stays empty, and the JSON check
// below is what stops the test.
Json loadFormats() {
  std::ifstream in(std::string(QUARNEL_SOURCE_DIR) + "/tests/vectors/formats.json");
  std::stringstream text;
  text << in.rdbuf();
  auto json = parseJson(text.str());
  if (!json) throw std::runtime_error("formats.json is not JSON");
  return *json;
}

// GoogleTest builds a new fixture object for each test, so the table is read again each time and
// one test cannot disturb another's copy. The language is process-wide and the expected error
// texts are Ukrainian, so it is set before each test and put back afterwards, even when an
// assertion has failed.
class Formats : public ::testing::Test {
 protected:
  void SetUp() override { setLanguage("uk"); }
  void TearDown() override { setLanguage("uk"); }
  Json table = loadFormats();
};

// The fallback differs by caller: formatUnits cases fall back to the case's own decimals,
// formatAmount cases to 8.
int maxFractionOr(const Json& c, int fallback) {
  return c.contains("maxFraction") ? c["maxFraction"].get<int>() : fallback;
}

TEST_F(Formats, ParseAmount) {
  // Without a minimum size, a missing or emptied list would let the loop pass with nothing
  // checked.
  ASSERT_GE(table["parseAmount"].size(), 10u);
  for (const Json& c : table["parseAmount"]) {
    std::string text = c["text"];
    int decimals = c["decimals"];
    SCOPED_TRACE("parseAmount(\"" + text + "\", " + std::to_string(decimals) + ")");
    // A case carries either "ok" or "error". The amount is compared as decimal text, so its size
    // is not limited by JSON's number types.
    if (c.contains("ok")) {
      EXPECT_EQ(toDecimal(parseAmount(text, decimals)), c["ok"].get<std::string>());
    } else {
      try {
        (void)parseAmount(text, decimals);
        // Reached only if parseAmount returned normally. The failure is non-fatal, so the
        // remaining cases still run.
        ADD_FAILURE() << "no error";
      } catch (const UserError& e) {
        EXPECT_EQ(e.what(), c["error"].get<std::string>());
      }
    }
  }
}

TEST_F(Formats, FormatUnitsAndFormatAmount) {
  for (const Json& c : table["formatUnits"]) {
    SCOPED_TRACE(c.dump());
    // Values are kept as strings in the table. The dereference relies on each one being valid
    // integer text.
    Amount value = *parseIntegerText(c["value"].get<std::string>());
    int decimals = c["decimals"];
    EXPECT_EQ(formatUnits(value, decimals, maxFractionOr(c, decimals)),
              c["out"].get<std::string>());
  }
  for (const Json& c : table["formatAmount"]) {
    SCOPED_TRACE(c.dump());
    Amount value = *parseIntegerText(c["amount"].get<std::string>());
    EXPECT_EQ(formatAmount(value, c["decimals"], maxFractionOr(c, 8)), c["out"].get<std::string>());
  }
}

TEST_F(Formats, DollarsAndPrices) {
  for (const Json& c : table["formatUsd"]) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(formatUsd(c["x"].get<double>()), c["out"].get<std::string>());
  }
  for (const Json& c : table["formatPrice"]) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(formatPrice(c["x"].get<double>()), c["out"].get<std::string>());
  }
}

TEST_F(Formats, ShortenMiddle) {
  for (const Json& c : table["shortenMiddle"]) {
    SCOPED_TRACE(c.dump());
    int n = c.contains("n") ? c["n"].get<int>() : 8;
    EXPECT_EQ(shortenMiddle(c["text"].get<std::string>(), n), c["out"].get<std::string>());
  }
}

TEST_F(Formats, Translate) {
  for (const Json& c : table["translate"]) {
    SCOPED_TRACE(c.dump());
    // Each case picks its own language, so cases do not depend on their order. TearDown restores
    // Ukrainian after the last one.
    setLanguage(c["lang"].get<std::string>());
    std::vector<std::string> values;
    if (c.contains("values")) values = c["values"].get<std::vector<std::string>>();
    EXPECT_EQ(translate(c["text"].get<std::string>(), values), c["out"].get<std::string>());
  }
}

// Outside the shared table: behaviour of the C++ side only.
TEST(AmountEdges, RefusesBrokenArguments) {
  // Bad arguments from calling code raise std::invalid_argument, unlike bad typed text, which
  // raises UserError with a message to show.
  EXPECT_THROW((void)parseAmount("1", -1), std::invalid_argument);
  EXPECT_THROW((void)parseAmount("1", kMaxDecimals + 1), std::invalid_argument);
  EXPECT_THROW((void)formatUnits(1, 2, -1), std::invalid_argument);
  EXPECT_THROW((void)shortenMiddle("abc", -1), std::invalid_argument);
  // The limit itself is still accepted: "1" becomes a 1 followed by kMaxDecimals zeros.
  EXPECT_EQ(toDecimal(parseAmount("1", kMaxDecimals)), "1" + std::string(kMaxDecimals, '0'));
}

TEST(AmountEdges, IntegerText) {
  EXPECT_EQ(*parseIntegerText("-0042"), -42);
  // This is 2^128, one more than an unsigned 128-bit integer can hold.
  EXPECT_EQ(toDecimal(*parseIntegerText("340282366920938463463374607431768211456")),
            "340282366920938463463374607431768211456");
  for (const char* bad : {"", "-", "+1", "1.0", " 1", "1e3", "0x10", "--1"}) {
    EXPECT_FALSE(parseIntegerText(bad)) << bad;
  }
}

// Text longer than any amount of the four chains is refused before it is converted: turning a
// megabyte of digits into a number takes seconds.
TEST(AmountEdges, DigitTextIsCappedAt78DigitsBeforeTheConversion) {
  const std::string max78(78, '9');
  EXPECT_EQ(toDecimal(*parseIntegerText(max78)), max78);
  EXPECT_EQ(toDecimal(*parseIntegerText("-" + max78)), "-" + max78);
  EXPECT_EQ(*parseIntegerText("017"), 17);  // decimal, never octal
  // The cap counts digits, not magnitude: 79 zeros are refused although their value is 0. A minus
  // sign is not counted, so "-" with 78 nines passed above.
  for (const std::string& bad : {std::string(79, '9'), "-" + std::string(79, '1'),
                                 std::string(1 << 20, '7'), std::string(79, '0')}) {
    EXPECT_FALSE(parseIntegerText(bad)) << bad.size();
  }

  // Only the digits before the comma are capped, so 78 + 18 = 96 digits in total are accepted.
  EXPECT_EQ(toDecimal(parseAmount(max78 + "," + std::string(18, '9'), 18)),
            max78 + std::string(18, '9'));
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string tooLarge = "Завелика сума: не більше 78 цифр до коми";
  // The last case pins which error wins: a megabyte of digits ending in "x" is reported as
  // malformed, not as too large.
  const Case cases[] = {
      {std::string(79, '1'), tooLarge},
      {std::string(79, '1') + ".5", tooLarge},
      {std::string(1 << 20, '1'), tooLarge},
      {"1." + std::string(1 << 20, '1'), "Забагато знаків після коми (макс. 18)"},
      {std::string(1 << 20, '1') + "x", "Невірна сума"},
  };
  for (const Case& c : cases) {
    // Trace the length only, so that a failure does not print a megabyte of digits.
    SCOPED_TRACE(c.text.size());
    try {
      (void)parseAmount(c.text, 18);
      ADD_FAILURE() << "accepted";
    } catch (const UserError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST(AmountEdges, NonFiniteAndNegativeMoney) {
  double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(formatUsd(std::nan("")), "$NaN");
  EXPECT_EQ(formatUsd(inf), "$∞");
  EXPECT_EQ(formatUsd(-inf), "-$∞");
  EXPECT_EQ(formatUsd(-0.001), "-$0.00");  // as en-US shows a negative amount that rounds to 0
  // Here the minus follows the dollar sign, while formatUsd puts it in front.
  EXPECT_EQ(formatPrice(-5), "$-5");
  // The smallest positive double is about 4.941e-324: 323 zeros after the point, then four
  // significant digits.
  EXPECT_EQ(formatPrice(5e-324), "$0." + std::string(323, '0') + "4941");
  // The largest double has 309 integer digits, hence (309 - 1) / 3 = 102 commas, plus one dollar
  // sign and the three characters of ".00".
  EXPECT_EQ(formatUsd(1.7976931348623157e308).size(), 1 + 309 + 102 + 3);
}

TEST(AmountEdges, ShortenMiddleKeepsWholeCodePoints) {
  std::string emoji = "🙂🙂🙂🙂🙂🙂";  // 6 code points of 4 bytes each
  // One code point is kept at each end. Counting bytes instead would cut a four-byte character
  // apart.
  EXPECT_EQ(shortenMiddle(emoji, 1), "🙂…🙂");
}

}  // namespace
}  // namespace quarnel
