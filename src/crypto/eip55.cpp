#include "crypto/eip55.h"

#include <stdexcept>

#include "crypto/keccak.h"

namespace quarnel::crypto {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string toChecksumAddress(const EvmAddress& address) {
  std::string lower;
  lower.reserve(40);
  for (std::uint8_t b : address) {
    lower.push_back(kHexDigits[b >> 4]);
    lower.push_back(kHexDigits[b & 15]);
  }
  // A letter is upper case when the matching nibble of keccak-256 of the lower-case hex ≥ 8.
  const Hash256 hash = keccak256(asBytes(lower));
  std::string out = "0x";
  for (std::size_t i = 0; i < 40; ++i) {
    const int nibble = (i % 2 == 0) ? hash[i / 2] >> 4 : hash[i / 2] & 15;
    const char c = lower[i];
    out.push_back(c >= 'a' && nibble >= 8 ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

EvmAddress evmAddressFromPublicKey(ByteView uncompressed) {
  if (uncompressed.size() != 65 || uncompressed[0] != 0x04) {
    throw std::invalid_argument("not an uncompressed public key");
  }
  const Hash256 hash = keccak256(uncompressed.subspan(1));
  EvmAddress out;
  std::copy(hash.end() - 20, hash.end(), out.begin());
  return out;
}

bool isChecksumAddress(std::string_view text) {
  const std::optional<EvmAddress> address = parseEvmAddress(text);
  return address && toChecksumAddress(*address) == text;
}

std::optional<EvmAddress> parseEvmAddress(std::string_view text) {
  if (text.size() != 42 || text[0] != '0' || text[1] != 'x') return std::nullopt;
  EvmAddress out;
  bool lower = false, upper = false;
  for (std::size_t i = 0; i < 40; ++i) {
    const char c = text[2 + i];
    const int v = hexValue(c);
    if (v < 0) return std::nullopt;
    lower |= c >= 'a' && c <= 'f';
    upper |= c >= 'A' && c <= 'F';
    if (i % 2 == 0) {
      out[i / 2] = static_cast<std::uint8_t>(v << 4);
    } else {
      out[i / 2] |= static_cast<std::uint8_t>(v);
    }
  }
  if (lower && upper && toChecksumAddress(out) != text) return std::nullopt;
  return out;
}

}  // namespace quarnel::crypto
