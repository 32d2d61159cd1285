#include "crypto/base64url.h"

#include <sodium.h>

#include "crypto/sodium.h"

namespace quarnel::crypto {
namespace {

constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

// Whether every character is of the URL-safe alphabet, looked at without branching on the text
// (it may carry a key). libsodium's own check lets bytes of 0x80 and above through as digits.
bool urlSafeAlphabetOnly(std::string_view text) {
  unsigned bad = 0;
  for (const char ch : text) {
    const unsigned c = static_cast<unsigned char>(ch);
    const unsigned upper = (c - 'A') < 26u;
    const unsigned lower = (c - 'a') < 26u;
    const unsigned digit = (c - '0') < 10u;
    const unsigned mark = (c == '-') | (c == '_');
    bad |= (upper | lower | digit | mark) ^ 1u;
  }
  return bad == 0;
}

// libsodium's decoder refuses padding in this variant, unused non-zero bits and a dangling
// sixth of a byte, and works in constant time; the alphabet is checked before it.
template <class Out>
bool decodeInto(std::string_view text, Out& out) {
  ensureSodium();
  if (!urlSafeAlphabetOnly(text)) return false;
  out.resize(text.size() / 4 * 3 + 3);
  std::size_t size = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, nullptr,
                        kVariant) != 0) {
    return false;
  }
  out.resize(size);
  return true;
}

}  // namespace

std::string base64UrlEncode(ByteView data) {
  ensureSodium();
  std::string out(sodium_base64_ENCODED_LEN(data.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), kVariant);
  out.resize(out.size() - 1);  // the encoder's terminating NUL
  return out;
}

std::optional<Bytes> base64UrlDecode(std::string_view text) {
  Bytes out;
  if (!decodeInto(text, out)) return std::nullopt;
  return out;
}

std::optional<SecretBytes> base64UrlDecodeSecret(std::string_view text) {
  SecretBytes out;
  if (!decodeInto(text, out)) return std::nullopt;
  return out;
}

}  // namespace quarnel::crypto
