/*
 * Recognises answer lines from the device and supplies the text helpers the session needs around
 * them. parseAnswerLine gives nothing for noise and passes the text bytes on as they came, so
 * replacing malformed UTF-8 is a separate step that its caller takes with sanitizeUtf8. Splitting
 * at spaces serves both the ERR branch here and the session's reading of PING results. The
 * functions share no state.
 */
#include "device/line.h"

#include <cstdint>

namespace quarnel::device {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Length of the UTF-8 sequence at the start of `text` when it is a well-formed one (shortest
// form, no surrogates, at most U+10FFFF); 0 otherwise.
std::size_t validSequenceLength(std::string_view text) {
  // Plain char may be signed, so bytes are compared as unsigned. `text` must not be empty, because
  // the first byte is read unchecked.
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would be a
    // surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::optional<DeviceAnswer> parseAnswerLine(std::string_view line) {
  if (line.size() > kMaxDeviceLineBytes) return std::nullopt;
  std::size_t digits = 0;
  while (digits < line.size() && isDigit(line[digits])) ++digits;
  // The length test comes before the index, so a line of digits alone is rejected without reading
  // past its end.
  if (digits == 0 || digits >= line.size() || line[digits] != ' ') return std::nullopt;
  std::string_view rest = line.substr(digits + 1);
  DeviceAnswer answer;
  std::string_view word;
  if (rest.starts_with("OK")) {
    answer.ok = true;
    word = "OK";
  } else if (rest.starts_with("ERR")) {
    word = "ERR";
  } else {
    return std::nullopt;
  }
  std::string_view after = rest.substr(word.size());
  if (!after.empty() && after.front() != ' ') return std::nullopt;  // "7 OKAY"
  if (!after.empty()) after.remove_prefix(1);
  answer.id = std::string(line.substr(0, digits));
  if (answer.ok) {
    answer.result = std::string(after);
    return answer;
  }
  // The error code is the first word; the detail is the other words, single-spaced.
  bool first = true;
  // "7 ERR busy  try later" gives code "busy" and detail "try later"; the empty part between the
  // two spaces is skipped. A bare "7 ERR" leaves the code empty.
  for (std::string_view part : splitAt(after, ' ')) {
    if (first) {
      answer.code = std::string(part);
      first = false;
    } else if (!part.empty()) {
      if (!answer.detail.empty()) answer.detail += ' ';
      answer.detail += part;
    }
  }
  return answer;
}

std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t length = validSequenceLength(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so valid text right after a broken sequence survives: E2 82 41
      // becomes two U+FFFD and "A".
      length = 1;
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

bool fitsInOneLine(std::string_view text) {
  // The explicit length 3 keeps the NUL in the searched set; without it the literal would end
  // there.
  return text.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace quarnel::device
