#pragma once
// The device line protocol: requests "<id> <COMMAND> <args…>", answers "<id> OK [result]" or
// "<id> ERR <code> [detail]". Any other line from the device is noise and is ignored.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::device {

/// The longest device line taken into account, in bytes. The serial link cuts lines at 65536
/// bytes, so a line of that length may have lost its end and is ignored.
inline constexpr std::size_t kMaxDeviceLineBytes = 65535;

/// A recognised answer line.
struct DeviceAnswer {
  std::string id;      ///< the digits, exactly as the device sent them
  bool ok = false;     ///< "OK" (true) or "ERR" (false)
  std::string result;  ///< OK: the text after "OK " (empty when none)
  std::string code;    ///< ERR: the first word after "ERR "
  std::string detail;  ///< ERR: the remaining words, joined by single spaces
};

/// The answer that `line` is: digits, a space, "OK" or "ERR", then the end of the line or a
/// space and anything. Nothing for any other line, and for lines longer than
/// kMaxDeviceLineBytes. Never throws on any bytes.
[[nodiscard]] std::optional<DeviceAnswer> parseAnswerLine(std::string_view line);

/// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD, so that device text
/// can go into messages and JSON safely.
[[nodiscard]] std::string sanitizeUtf8(std::string_view text);

/// Whether `text` may travel inside one request line: no line feed, carriage return or NUL.
[[nodiscard]] bool fitsInOneLine(std::string_view text);

/// `text` split at every `separator` (so "a  b" at ' ' gives "a", "", "b"); one empty part
/// for "".
[[nodiscard]] std::vector<std::string_view> splitAt(std::string_view text, char separator);

}  // namespace quarnel::device
