#pragma once
// Amounts are unsigned integers of any size in the asset's smallest unit (satoshi, wei, sun);
// their decimals travel with them. Also the display formats of money that every screen shares.

#include <boost/multiprecision/cpp_int.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel {

using Amount = boost::multiprecision::cpp_int;

/// The most decimals an asset may have here; more is refused as a broken input.
inline constexpr int kMaxDecimals = 255;
/// The most digits of a whole number read from text: 2^256 − 1, the largest amount of any
/// chain here, has 78. Longer text is refused before it is converted, which would take time
/// that grows with the square of its length.
inline constexpr std::size_t kMaxAmountDigits = 78;

/// The amount in smallest units of a typed decimal ("1,5" → 1500000 for 6 decimals): trimmed,
/// the first comma taken as the point, digits with an optional point and fraction digits.
/// Raises UserError "Невірна сума", "Забагато знаків після коми (макс. {0})" or, for more than
/// kMaxAmountDigits digits before the point, one that says so; throws std::invalid_argument for
/// decimals outside 0…kMaxDecimals.
[[nodiscard]] Amount parseAmount(std::string_view text, int decimals);

/// Decimal text of a signed amount in smallest units: fraction cut (never rounded) to
/// `maxFraction` digits, trailing zeros and a bare point dropped ("-0.05", "1", "1.23").
/// Throws std::invalid_argument for decimals outside 0…kMaxDecimals or maxFraction < 0.
[[nodiscard]] std::string formatUnits(const Amount& value, int decimals, int maxFraction);
/// formatUnits with every fraction digit kept.
[[nodiscard]] std::string formatUnits(const Amount& value, int decimals);

/// formatUnits with at most min(decimals, maxFraction) fraction digits and the integer part
/// grouped by thousands with a plain space: "1 234 567.5".
[[nodiscard]] std::string formatAmount(const Amount& value, int decimals, int maxFraction = 8);

/// US-dollar text as en-US shows currency: two fraction digits rounded half away from zero,
/// thousands commas, "-" before "$" for negatives ("$1,234.50", "-$1.50").
[[nodiscard]] std::string formatUsd(double x);

/// formatUsd for x >= 1; else "$" and x with at most 4 significant digits in en-US number
/// format ("$0.0001235", "$0.5").
[[nodiscard]] std::string formatPrice(double x);

/// The text unchanged when it has at most 2n + 3 characters, else its first n characters, "…"
/// and its last n. Characters are Unicode code points (addresses are ASCII, so this is also
/// their length in UTF-16 units). Throws std::invalid_argument for n < 0.
[[nodiscard]] std::string shortenMiddle(std::string_view text, int n = 8);

/// A signed integer written in decimal digits ("-42", "1500000", "017" is seventeen); nothing for
/// any other text (signs other than one leading "-", spaces, points, exponents, an empty text,
/// more than kMaxAmountDigits digits). Every decimal text from outside becomes an Amount here.
[[nodiscard]] std::optional<Amount> parseIntegerText(std::string_view text);

/// The decimal text of an amount.
[[nodiscard]] inline std::string toDecimal(const Amount& value) {
  return value.str();
}

}  // namespace quarnel
