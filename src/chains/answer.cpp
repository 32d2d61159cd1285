/*
 * Turns JSON from chain services into checked C++ values. memberOf gives null for an absent
 * member, so chained with an optional reader, an absent key and an explicit null both come out as
 * nothing. The strict readers build on the optional ones and refuse that nothing. Hex and time
 * readers first take their text through textOf, then parse it. Each refusal goes through fail,
 * which throws, so a reader never returns a half-read value.
 */
#include "chains/answer.h"

#include <charconv>
#include <limits>

namespace quarnel {

namespace {

// Callers pass the value's name first: "balance" and "is missing" become "balance is missing".
// Since this never returns, code after a failed check may rely on the check, as textOf does when
// it dereferences its optional.
[[noreturn]] void fail(std::string_view what, std::string_view problem) {
  throw AnswerError(std::string(what) + " " + std::string(problem));
}

// Static, so the reference that memberOf returns for an absent member stays valid after the call.
const Json& nullJson() {
  static const Json value;
  return value;
}

bool allDigits(std::string_view text) {
  // Empty text must fail here, or "" and a lone "-" would pass as numbers.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Does not bound the length itself: callers pass at most 64 digits, which keeps the result within
// 256 bits. Each digit shifts the value by four bits, so "1f" gives 1, then 16 + 15 = 31.
Amount fromHexDigits(std::string_view digits, std::string_view what) {
  Amount value = 0;
  for (char c : digits) {
    int d = hexDigit(c);
    if (d < 0) fail(what, "is not hex");
    value = (value << 4) | d;
  }
  return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // lets one formula give the day of the year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year becomes 1969, so era is 4, yoe 369, doy 306 and doe 135080; 4 * 146097
  // + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

const Amount& maxChainAmount() {
  static const Amount max = (Amount(1) << 256) - 1;
  return max;
}

const Json& memberOf(const Json& object, std::string_view name, std::string_view what) {
  if (!object.is_object()) fail(what, "is not an object");
  // The result points into `object`, so the caller must keep that object alive while using it.
  auto it = object.find(name);
  return it == object.end() ? nullJson() : *it;
}

const Json& listOf(const Json& value, std::string_view what) {
  if (!value.is_array()) fail(what, "is not a list");
  return value;
}

const Json& objectOf(const Json& value, std::string_view what) {
  if (!value.is_object()) fail(what, "is not an object");
  return value;
}

std::optional<std::string> optTextOf(const Json& value, std::string_view what) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) fail(what, "is not text");
  return value.get<std::string>();
}

std::string textOf(const Json& value, std::string_view what) {
  auto text = optTextOf(value, what);
  if (!text) fail(what, "is missing");
  return std::move(*text);
}

std::optional<bool> optBoolOf(const Json& value, std::string_view what) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_boolean()) fail(what, "is not true or false");
  return value.get<bool>();
}

std::optional<Amount> optAmountOf(const Json& value, std::string_view what) {
  if (value.is_null()) return std::nullopt;
  Amount amount;
  // The unsigned test comes first because is_number_integer is also true for unsigned values, and
  // one above the signed 64-bit maximum would not survive the signed read below.
  if (value.is_number_unsigned()) {
    amount = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    if (value.get<std::int64_t>() < 0) fail(what, "is negative");
    amount = value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    // JSON integers beyond 64 bits arrive here too: they cannot be read without loss.
    fail(what, "is not a whole number or is too large");
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // Checked before parsing, so signs, spaces, fractions and a hex prefix are refused whatever
    // the parser accepts.
    if (!allDigits(text)) fail(what, "is not a whole number");
    auto parsed = parseIntegerText(text);
    if (!parsed) fail(what, "is beyond 2^256");
    amount = std::move(*parsed);
  } else {
    fail(what, "is not a number");
  }
  if (amount > maxChainAmount()) fail(what, "is beyond 2^256");
  return amount;
}

Amount amountOf(const Json& value, std::string_view what) {
  auto amount = optAmountOf(value, what);
  if (!amount) fail(what, "is missing");
  return std::move(*amount);
}

std::optional<std::int64_t> optIntegerOf(const Json& value, std::string_view what, std::int64_t min,
                                         std::int64_t max, bool emptyIsNothing) {
  if (value.is_null()) return std::nullopt;
  std::int64_t number = 0;
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    // Compared before the cast, which would otherwise turn a larger value into a negative number.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      fail(what, "is out of range");
    number = static_cast<std::int64_t>(u);
  } else if (value.is_number_integer()) {
    number = value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    fail(what, "is not a whole number or is too large");
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // Must precede the digit check, which refuses empty text.
    if (text.empty() && emptyIsNothing) return std::nullopt;
    std::string_view digits = text;
    if (digits.starts_with('-')) digits.remove_prefix(1);
    if (!allDigits(digits)) fail(what, "is not a whole number");
    // `digits` served only for the check; the whole text is parsed here, so the minus sign counts.
    // A value beyond 64 bits sets ec.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end != text.data() + text.size()) fail(what, "is out of range");
  } else {
    fail(what, "is not a number");
  }
  if (number < min || number > max) fail(what, "is out of range");
  return number;
}

std::int64_t integerOf(const Json& value, std::string_view what, std::int64_t min,
                       std::int64_t max) {
  // emptyIsNothing stays false, so empty text fails as not a whole number, not as missing.
  auto number = optIntegerOf(value, what, min, max);
  if (!number) fail(what, "is missing");
  return *number;
}

Amount hexQuantityOf(const Json& value, std::string_view what) {
  std::string text = textOf(value, what);
  std::string_view digits = text;
  if (!digits.starts_with("0x") && !digits.starts_with("0X")) fail(what, "is not a hex quantity");
  digits.remove_prefix(2);
  if (digits.empty()) fail(what, "is not a hex quantity");
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Leading zeros are gone by now, so a long padded quantity still passes, while "0x000" keeps one
  // digit and reads as 0.
  if (digits.size() > 64) fail(what, "is beyond 2^256");
  return fromHexDigits(digits, what);
}

Amount hexWordOf(const Json& value, std::string_view what) {
  std::string text = textOf(value, what);
  std::string_view digits = text;
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
  if (digits.size() < 64 || digits.size() % 2 != 0) fail(what, "is not a 32-byte word");
  // Checks the digits after the first word too, since fromHexDigits sees only the first 64.
  for (char c : digits)
    if (hexDigit(c) < 0) fail(what, "is not hex");
  return fromHexDigits(digits.substr(0, 64), what);
}

Millis isoTimeOf(const Json& value, std::string_view what) {
  std::string text = textOf(value, what);
  std::string_view s = text;
  // Reads exactly `width` digits at `at`, and reports false when the text is too short or holds
  // another character.
  auto number = [&](std::size_t at, std::size_t width, int& out) {
    if (at + width > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + width; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  // The && chain stops at the first mismatch, so each s[i] is read only after its size check, and
  // the fields are used only when all were set.
  bool ok = number(0, 4, year) && s.size() > 4 && s[4] == '-' && number(5, 2, month) &&
            s.size() > 7 && s[7] == '-' && number(8, 2, day) && s.size() > 10 &&
            (s[10] == 'T' || s[10] == 't' || s[10] == ' ') && number(11, 2, hour) &&
            s.size() > 13 && s[13] == ':' && number(14, 2, minute) && s.size() > 16 &&
            s[16] == ':' && number(17, 2, second);
  if (!ok) fail(what, "is not a date and time");
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes kDays. February 29 passes only in leap years, and second
  // 60 is refused.
  if (month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] + (month == 2 && leapYear(year) ? 1 : 0) || hour > 23 || minute > 59 ||
      second > 59) {
    fail(what, "is not a valid date and time");
  }
  std::size_t at = 19;
  Millis millis = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    std::size_t start = at;
    // ".5" gives 500 and ".789123" gives 700 + 80 + 9: from the fourth digit on the scale is 0, so
    // finer digits are accepted but dropped.
    int scale = 100;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      millis += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) fail(what, "is not a date and time");
  }
  Millis offsetMinutes = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int sign = s[at] == '-' ? -1 : 1;
    int oh, om;
    if (!number(at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' ||
        !number(at + 4, 2, om) || oh > 23 || om > 59) {
      fail(what, "is not a date and time");
    }
    // Minutes ahead of UTC, subtracted below: 12:34 at "+02:00" has offset 120 and becomes 10:34
    // UTC.
    offsetMinutes = sign * (oh * 60 + om);
    at += 6;
  } else {
    // Without a zone the instant is ambiguous, so such text is refused, not taken as UTC.
    fail(what, "has no time zone");
  }
  if (at != s.size()) fail(what, "is not a date and time");
  Millis seconds =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offsetMinutes * 60;
  Millis time = seconds * 1000 + millis;
  // Tested after the offset is applied: 1970-01-01T00:30:00+01:00 lies half an hour before the
  // epoch and is refused.
  if (time < 0 || time > kMaxAnswerTime) fail(what, "is out of range");
  return time;
}

}  // namespace quarnel
