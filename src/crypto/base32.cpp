/*
 * Converts between bytes and Crockford base32 by shifting bits through a small accumulator, where
 * `bits` counts those not yet written out. Encoding takes in 8 and gives out 5, decoding the
 * reverse, after crockfordValue has normalised the symbol.
 */
#include "crypto/base32.h"

namespace quarnel::crypto {

std::string crockfordEncode(ByteView data) {
  std::string out;
  out.reserve((data.size() * 8 + 4) / 5);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : data) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kCrockfordAlphabet[(acc >> bits) & 31]);
    }
  }
  // The byte 0xFF writes "Z" and leaves 111, which is filled up to 11100, value 28, "W".
  if (bits > 0) out.push_back(kCrockfordAlphabet[(acc << (5 - bits)) & 31]);
  return out;
}

std::optional<int> crockfordValue(char symbol) {
  char c = symbol;
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c == 'O') return 0;
  if (c == 'I' || c == 'L') return 1;
  const std::size_t pos = kCrockfordAlphabet.find(c);
  if (pos == std::string_view::npos) return std::nullopt;
  return static_cast<int>(pos);
}

std::optional<Bytes> crockfordDecode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() * 5 / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '-') continue;
    const std::optional<int> value = crockfordValue(c);
    if (!value) return std::nullopt;
    // Twelve bits are enough: at most 7 are pending when 5 new ones arrive.
    acc = ((acc << 5) | static_cast<std::uint32_t>(*value)) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // Spare bits are the zero padding of the encoder; five or more would be a whole symbol.
  if (bits >= 5 || (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace quarnel::crypto
