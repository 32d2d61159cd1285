/*
 * Formats, parses and derives 20-byte addresses. The checksum lives only in the case of the hex
 * letters, so checking it means parsing the text, formatting the bytes again and comparing the two
 * strings.
 */
#include "crypto/eip55.h"

#include <algorithm>
#include <stdexcept>

#include "crypto/keccak.h"

namespace quarnel::crypto {

std::string toChecksumAddress(const EvmAddress& address) {
  const std::string lower = toHex(address);
  // A letter is upper case when the matching nibble of keccak-256 of the lower-case hex ≥ 8.
  const Hash256 hash = keccak256(asBytes(lower));
  std::string out = "0x";
  for (std::size_t i = 0; i < 40; ++i) {
    // Digit i is paired with nibble i of the hash, high half first: digit 0 uses hash[0] >> 4,
    // digit 1 uses hash[0] & 15.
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
  // The leading 0x04 only marks the format and is left out of the hash.
  const Hash256 hash = keccak256(uncompressed.subspan(1));
  EvmAddress out;
  std::copy(hash.end() - 20, hash.end(), out.begin());
  return out;
}

bool isChecksumAddress(std::string_view text) {
  const std::optional<EvmAddress> address = parseEvmAddress(text);
  // Parsing alone is not enough, since it also accepts single-case text; the comparison rejects
  // that unless it happens to be the checksummed form.
  return address && toChecksumAddress(*address) == text;
}

std::optional<EvmAddress> parseEvmAddress(std::string_view text) {
  if (text.size() != 42 || !text.starts_with("0x")) return std::nullopt;
  const std::string_view digits = text.substr(2);
  const std::optional<Bytes> bytes = tryFromHex(digits);
  if (!bytes || bytes->size() != 20) return std::nullopt;  // 20: a second "0x" is no digits
  EvmAddress out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  const bool lower = digits.find_first_of("abcdef") != std::string_view::npos;
  const bool upper = digits.find_first_of("ABCDEF") != std::string_view::npos;
  // Text with letters of one case, or with no letters, carries no checksum to compare.
  if (lower && upper && toChecksumAddress(out) != text) return std::nullopt;
  return out;
}

}  // namespace quarnel::crypto
