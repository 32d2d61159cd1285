/*
 * Converts bytes to base58 and back by long-hand base conversion; the checked forms add or verify
 * four checksum bytes around it. The templates do the work for both ordinary and wiping outputs,
 * so the public functions just choose the result type. Leading zero bytes and leading "1"
 * characters are counted apart, since they add nothing to the number being converted.
 */
#include "crypto/base58.h"

#include <algorithm>
#include <cstring>

#include "crypto/hash.h"

namespace quarnel::crypto {
namespace {

constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

int digitValue(char c) {
  // strchr also finds the terminating NUL, so without the '\0' test a NUL in the text would pass
  // as digit 58.
  const char* p = std::strchr(kAlphabet, c);
  return (c != '\0' && p != nullptr) ? static_cast<int>(p - kAlphabet) : -1;
}

// Base conversion through a wiping work buffer, since the input may be a private key.
template <class Out>
void encodeInto(ByteView data, Out& out) {
  std::size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0) ++zeros;
  // log(256) / log(58) ≈ 1.366: digits needed for the rest.
  SecretBytes digits((data.size() - zeros) * 138 / 100 + 1);
  std::size_t used = 0;
  // Each round multiplies the number in `digits`, lowest digit first, by 256 and adds the next
  // byte. Bytes 01 00 give digit 1, then 256 = 4 * 58 + 24, stored as 24, 4 and written in reverse
  // as "5R".
  for (std::size_t i = zeros; i < data.size(); ++i) {
    unsigned carry = data[i];
    for (std::size_t j = 0; j < used; ++j) {
      carry += static_cast<unsigned>(digits[j]) << 8;
      digits[j] = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry != 0) {
      digits[used++] = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
  }
  for (std::size_t i = 0; i < zeros; ++i) out.push_back('1');
  for (std::size_t i = used; i-- > 0;) out.push_back(kAlphabet[digits[i]]);
}

template <class Out>
bool decodeInto(std::string_view text, Out& out) {
  if (text.size() > kBase58MaxDecodeLength) return false;
  std::size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  // log(58) / log(256) ≈ 0.733: bytes needed for the rest.
  SecretBytes bytes((text.size() - ones) * 733 / 1000 + 1);
  std::size_t used = 0;
  // The mirror of encodeInto: multiply by 58, add the digit, lowest byte first. "5R" gives 4, then
  // 4 * 58 + 24 = 256, stored as 0, 1.
  for (std::size_t i = ones; i < text.size(); ++i) {
    const int value = digitValue(text[i]);
    if (value < 0) return false;
    unsigned carry = static_cast<unsigned>(value);
    for (std::size_t j = 0; j < used; ++j) {
      carry += static_cast<unsigned>(bytes[j]) * 58;
      bytes[j] = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry != 0) {
      bytes[used++] = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
  }
  // `out` is first touched here, so text with a bad character leaves it as it was.
  out.reserve(ones + used);
  for (std::size_t i = 0; i < ones; ++i) out.push_back(0);
  for (std::size_t i = used; i-- > 0;) out.push_back(bytes[i]);
  return true;
}

template <class Out>
void checkEncodeInto(ByteView payload, Out& out) {
  SecretBytes full(payload);
  const Hash256 check = sha256d(payload);
  full.append(ByteView(check.data(), 4));
  encodeInto(full.view(), out);
}

template <class Out>
bool checkDecodeInto(std::string_view text, Out& out) {
  SecretBytes full;
  // The size test keeps the subtraction below from wrapping. Empty text decodes to no bytes and
  // fails here, while exactly four bytes mean an empty payload that still has to match its
  // checksum.
  if (!decodeInto(text, full) || full.size() < 4) return false;
  const ByteView payload = full.view().first(full.size() - 4);
  const Hash256 check = sha256d(payload);
  if (!std::equal(check.begin(), check.begin() + 4, full.end() - 4)) return false;
  out.reserve(payload.size());
  for (std::uint8_t b : payload) out.push_back(b);
  return true;
}

}  // namespace

std::string base58Encode(ByteView data) {
  std::string out;
  encodeInto(data, out);
  return out;
}

std::optional<Bytes> base58Decode(std::string_view text) {
  Bytes out;
  if (!decodeInto(text, out)) return std::nullopt;
  return out;
}

std::string base58CheckEncode(ByteView payload) {
  std::string out;
  checkEncodeInto(payload, out);
  return out;
}

std::optional<Bytes> base58CheckDecode(std::string_view text) {
  Bytes out;
  if (!checkDecodeInto(text, out)) return std::nullopt;
  return out;
}

// The text is built directly in the wiping string, so no ordinary std::string holds it on the way.
SecretString base58CheckEncodeSecret(ByteView payload) {
  SecretString out;
  checkEncodeInto(payload, out);
  return out;
}

std::optional<SecretBytes> base58CheckDecodeSecret(std::string_view text) {
  SecretBytes out;
  if (!checkDecodeInto(text, out)) return std::nullopt;
  return out;
}

}  // namespace quarnel::crypto
