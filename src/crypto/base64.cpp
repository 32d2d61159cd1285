/*
 * Thin wrappers over libsodium's base64 codec that size the buffer for the worst case and trim it
 * afterwards.
 */
#include "crypto/base64.h"

#include <sodium.h>

#include "crypto/sodium.h"

namespace quarnel::crypto {

namespace {
constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
}  // namespace

std::string base64Encode(ByteView data) {
  ensureSodium();
  std::string out(sodium_base64_ENCODED_LEN(data.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), kVariant);
  out.resize(out.size() - 1);  // the encoder's terminating NUL
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  ensureSodium();
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t size = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can stop at a foreign character and still report success, so
  // the end has to be compared as well.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, &end,
                        kVariant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace quarnel::crypto
