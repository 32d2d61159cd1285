/*
 * Converts decimal text to exact big integers, and big integers or doubles to display text. Both
 * parsers check characters and length before handing text to digitsToAmount, which takes digits
 * for granted. Integer amounts are formatted by cutting their decimal text, with formatAmount
 * adding grouping to what formatUnits gives. Doubles are first turned into an exact fraction and
 * then rounded in integer arithmetic, so no further floating-point error enters the printed
 * digits.
 */
#include "core/amount.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/errors.h"
#include "core/translate.h"

namespace quarnel {

namespace {

// The formatting and parsing code casts decimals to an unsigned size, where a negative value would
// become huge. The upper bound also limits the padding and the powers of ten built from it.
void checkDecimals(int decimals) {
  if (decimals < 0 || decimals > kMaxDecimals) throw std::invalid_argument("decimals out of range");
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

Amount pow10(int exponent) {
  Amount result = 1;
  for (int i = 0; i < exponent; ++i) result *= 10;
  return result;
}

// Decimal digits to an integer. (cpp_int's own string constructor reads "017" as octal.) The
// callers cap the length: the work grows with its square.
Amount digitsToAmount(std::string_view digits) {
  // The limit is 78 + 255 = 333 digits. Callers stay below it: a whole part has at most 78 digits
  // and a padded fraction at most 255.
  if (digits.size() > kMaxAmountDigits + static_cast<std::size_t>(kMaxDecimals))
    throw std::logic_error("decimal text too long to convert");
  // An empty text gives 0, which parseAmount relies on when decimals is 0 and there is no
  // fraction.
  Amount value = 0;
  while (!digits.empty()) {
    // Eighteen digits at a time keep both chunk and scale (at most 10^18) within 64 bits, so
    // big-integer work happens once per chunk. For 20 digits the first pass takes 18 and the
    // second takes 2 with scale 100.
    std::size_t take = std::min<std::size_t>(digits.size(), 18);
    std::uint64_t chunk = 0;
    std::uint64_t scale = 1;
    for (std::size_t i = 0; i < take; ++i) {
      chunk = chunk * 10 + static_cast<std::uint64_t>(digits[i] - '0');
      scale *= 10;
    }
    value = value * scale + chunk;
    digits.remove_prefix(take);
  }
  return value;
}

// The Unicode white space and line terminators that a JavaScript trim() removes.
bool isTrimmedCodePoint(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

// Decodes one well-formed UTF-8 sequence at the start of `s`; length 0 when malformed.
std::size_t decodeUtf8(std::string_view s, char32_t& out) {
  if (s.empty()) return 0;
  auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len = b0 < 0x80         ? 1
                    : (b0 >> 5) == 6  ? 2
                    : (b0 >> 4) == 14 ? 3
                    : (b0 >> 3) == 30 ? 4
                                      : 0;
  if (len == 0 || s.size() < len) return 0;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C2 A0 gives 0x02, then 0x02 << 6 | 0x20 = 0xA0, the
    // no-break space.
    c = c << 6 | (b & 0x3F);
  }
  out = c;
  return len;
}

bool isContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string_view trimLikeJs(std::string_view text) {
  for (;;) {
    char32_t c;
    std::size_t len = decodeUtf8(text, c);
    // The length is tested first because c is set only when a sequence decodes. An empty text also
    // has length 0, which ends the loop.
    if (len == 0 || !isTrimmedCodePoint(c)) break;
    text.remove_prefix(len);
  }
  for (;;) {
    // Walks back over continuation bytes to where the last code point should start; the cap keeps
    // a long run of stray ones from being scanned.
    std::size_t start = text.size();
    while (start > 0 && text.size() - start < 4 && isContinuation(text[start - 1])) --start;
    if (start == 0) break;
    --start;
    char32_t c;
    std::size_t len = decodeUtf8(text.substr(start), c);
    // The sequence must end exactly at the end of the text. A space followed by a stray
    // continuation byte decodes with length 1 but leaves a byte over, so nothing is cut.
    if (len == 0 || start + len != text.size() || !isTrimmedCodePoint(c)) break;
    text.remove_suffix(len);
  }
  return text;
}

// Digits grouped by three from the right with `separator`.
std::string groupThousands(std::string_view digits, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes before a digit when the digits left, this one included, are a multiple of
    // three: "1234567" gets them at i = 1 and i = 4.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

// A finite double's magnitude as the exact fraction num / den (den a power of two).
void exactFraction(double x, Amount& num, Amount& den) {
  int exponent = 0;
  double mantissa = std::frexp(std::fabs(x), &exponent);  // x = mantissa * 2^exponent
  // A double has at most 53 significant bits, so the mantissa scaled by 2^53 is a whole number and
  // the cast loses nothing. For 0.5 this gives 2^52 over 2^53.
  auto bits = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
  exponent -= 53;
  num = bits;
  den = 1;
  if (exponent >= 0) {
    num <<= exponent;
  } else {
    den <<= -exponent;
  }
}

// round(num / den) with ties away from zero (num, den >= 0).
Amount roundDiv(const Amount& num, const Amount& den) {
  // Adding half the divisor before the truncating division does the rounding: 5 / 2 becomes (10 +
  // 2) / 4 = 3.
  return (num * 2 + den) / (den * 2);
}

}  // namespace

Amount parseAmount(std::string_view text, int decimals) {
  checkDecimals(decimals);
  std::string s(trimLikeJs(text));
  // Only the first comma is replaced, so grouped input fails the digit check instead of being
  // misread: "1,234.5" becomes "1.234.5", whose fraction "234.5" is not all digits.
  if (auto comma = s.find(','); comma != std::string::npos) s[comma] = '.';
  std::size_t point = s.find('.');
  std::string_view whole = std::string_view(s).substr(0, point);
  std::string_view fraction =
      point == std::string::npos ? std::string_view() : std::string_view(s).substr(point + 1);
  auto allDigits = [](std::string_view part) {
    if (part.empty()) return false;
    for (char c : part)
      if (!isDigit(c)) return false;
    return true;
  };
  // Digits are required on both sides of a point, so ".5" and "5." are refused. Signs are refused
  // too, so the result is never negative.
  if (!allDigits(whole) || (point != std::string::npos && !allDigits(fraction))) {
    throw UserError(translate("Невірна сума"));
  }
  // Counts the digits as typed, trailing zeros included: "1.50" is refused for 1 decimal. The
  // padding below depends on this check, as its subtraction would otherwise wrap around.
  if (fraction.size() > static_cast<std::size_t>(decimals)) {
    throw UserError(translate("Забагато знаків після коми (макс. {0})", {decimals}));
  }
  if (whole.size() > kMaxAmountDigits) {
    throw UserError(translate("Завелика сума: не більше {0} цифр до коми", {kMaxAmountDigits}));
  }
  // Padding the fraction to the full number of decimals makes it a count of smallest units: "1.5"
  // with 6 decimals gives 1 * 10^6 + 500000.
  std::string padded(fraction);
  padded.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
  return digitsToAmount(whole) * pow10(decimals) + digitsToAmount(padded);
}

std::string formatUnits(const Amount& value, int decimals, int maxFraction) {
  checkDecimals(decimals);
  if (maxFraction < 0) throw std::invalid_argument("maxFraction out of range");
  bool negative = value < 0;
  // The sign is set aside so that padding zeros land between it and the digits. With 2 decimals,
  // -5 goes from "5" to "005", splits into "0" and "05", and comes out as "-0.05".
  std::string digits = (negative ? Amount(-value) : value).str();
  if (digits.size() <= static_cast<std::size_t>(decimals)) {
    digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
  }
  std::size_t wholeLength = digits.size() - static_cast<std::size_t>(decimals);
  std::string fraction = digits.substr(wholeLength, static_cast<std::size_t>(maxFraction));
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string out = negative ? "-" : "";
  out.append(digits, 0, wholeLength);
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

std::string formatUnits(const Amount& value, int decimals) {
  return formatUnits(value, decimals, decimals);
}

std::string formatAmount(const Amount& value, int decimals, int maxFraction) {
  checkDecimals(decimals);
  if (maxFraction < 0) throw std::invalid_argument("maxFraction out of range");
  std::string plain = formatUnits(value, decimals, std::min(decimals, maxFraction));
  // The sign and fraction are kept out of the grouping, since a "-" would be counted as a digit.
  std::size_t start = plain.starts_with('-') ? 1 : 0;
  std::size_t end = plain.find('.');
  if (end == std::string::npos) end = plain.size();
  return plain.substr(0, start) +
         groupThousands(std::string_view(plain).substr(start, end - start), " ") +
         plain.substr(end);
}

std::string formatUsd(double x) {
  if (std::isnan(x)) return "$NaN";
  std::string sign = std::signbit(x) ? "-" : "";
  if (std::isinf(x)) return sign + "$∞";
  Amount num, den;
  exactFraction(x, num, den);
  // Rounds the value the double really holds: 0.125 is exact, so its tie goes up to 13 cents,
  // while 1.005 is stored slightly below and gives 100.
  std::string cents = roundDiv(num * 100, den).str();
  // At least three digits leave one for the dollars: 5 cents become "005" and print as "$0.05".
  if (cents.size() < 3) cents.insert(0, 3 - cents.size(), '0');
  std::string_view digits(cents);
  return sign + "$" + groupThousands(digits.substr(0, digits.size() - 2), ",") + "." +
         std::string(digits.substr(digits.size() - 2));
}

std::string formatPrice(double x) {
  // NaN fails this comparison and is caught next. Negative values also go on below whatever their
  // size, so k and scale can be positive there.
  if (x >= 1) return formatUsd(x);
  if (std::isnan(x)) return "$NaN";
  std::string sign = std::signbit(x) ? "-" : "";
  if (std::isinf(x)) return "$" + sign + "∞";
  // Zero has to leave here: it has no leading digit, and the search for k below would never end.
  if (x == 0) return "$" + sign + "0";
  Amount num, den;
  exactFraction(x, num, den);
  // k with 10^k <= |x| < 10^(k+1), starting from the floating estimate.
  int k = static_cast<int>(std::floor(std::log10(std::fabs(x))));
  // Compares by integer cross-multiplication, so the loops below can correct a log10 estimate that
  // falls on the wrong side of a power of ten.
  auto atLeastPow10 = [&](int e) {  // |x| >= 10^e
    return e >= 0 ? num >= den * pow10(e) : num * pow10(-e) >= den;
  };
  while (!atLeastPow10(k)) --k;
  while (atLeastPow10(k + 1)) ++k;
  // Four significant digits: n = round(|x| / 10^(k-3)), value = n * 10^(k-3).
  int scale = k - 3;
  // For 0.00123456, k is -3 and scale is -6, so n is 1235; padded to "0001235" and split six
  // places from the right, it prints as "$0.001235".
  Amount n = scale >= 0 ? roundDiv(num, den * pow10(scale)) : roundDiv(num * pow10(-scale), den);
  // Rounding can carry into a fifth digit: 0.99996 gives n = 10000 at scale -4, which becomes 1000
  // at scale -3 and prints as "$1".
  if (n == 10000) {
    n = 1000;
    ++scale;
  }
  std::string digits = n.str();
  std::string whole, fraction;
  if (scale >= 0) {
    whole = digits + std::string(static_cast<std::size_t>(scale), '0');
  } else {
    auto places = static_cast<std::size_t>(-scale);
    if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
    whole = digits.substr(0, digits.size() - places);
    fraction = digits.substr(digits.size() - places);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  }
  std::string out = "$" + sign + groupThousands(whole, ",");
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

std::string shortenMiddle(std::string_view text, int n) {
  if (n < 0) throw std::invalid_argument("n out of range");
  std::vector<std::size_t> starts;  // byte offset of every code point
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!isContinuation(text[i])) starts.push_back(i);
  auto count = static_cast<std::size_t>(n);
  if (starts.size() <= 2 * count + 3) return std::string(text);
  std::size_t headEnd = starts[count];
  // With n = 0 the tail is empty, and the index would point one past the last entry. Cutting at
  // code point starts keeps multi-byte characters whole.
  std::size_t tailStart = count == 0 ? text.size() : starts[starts.size() - count];
  return std::string(text.substr(0, headEnd)) + "…" + std::string(text.substr(tailStart));
}

std::optional<Amount> parseIntegerText(std::string_view text) {
  // The sign is removed before the checks, so it does not count towards the digit limit, and a
  // lone "-" is refused as empty.
  bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  if (text.empty() || text.size() > kMaxAmountDigits) return std::nullopt;
  for (char c : text)
    if (!isDigit(c)) return std::nullopt;
  Amount value = digitsToAmount(text);
  return negative ? Amount(-value) : value;
}

}  // namespace quarnel
