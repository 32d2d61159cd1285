#include "crypto/base64url.h"

#include <sodium.h>

#include "crypto/sodium.h"

namespace quarnel::crypto {
namespace {

constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

// libsodium's decoder refuses characters outside the alphabet, padding in this variant,
// unused non-zero bits and a dangling sixth of a byte, and works in constant time.
template <class Out>
bool decodeInto(std::string_view text, Out& out) {
  ensureSodium();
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
