/*
 * Converts bytes to and from hex text and joins byte strings, with fromHex turning the empty
 * result of tryFromHex into an exception.
 */
#include "core/hex.h"

#include <stdexcept>

namespace quarnel {

namespace {
// Gives -1 for a character that is no hex digit, which tryFromHex uses to refuse the text.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string toHex(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0xAF gives 10 and 15, hence "af".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::optional<Bytes> tryFromHex(std::string_view text) {
  // The prefix goes before the length check, so "0x" alone gives empty bytes, not a failure.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hexDigit(text[i]);
    int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "7F" this is 7 << 4 | 15, or 127.
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

Bytes fromHex(std::string_view text) {
  auto bytes = tryFromHex(text);
  if (!bytes) throw std::invalid_argument("invalid hex");
  return std::move(*bytes);
}

// Sizes are summed first so that the result is allocated once.
Bytes concat(std::initializer_list<ByteView> parts) {
  std::size_t size = 0;
  for (auto part : parts) size += part.size();
  Bytes out;
  out.reserve(size);
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace quarnel
