/*
 * Fills caller-provided or newly sized buffers from libsodium, with both allocating functions
 * going through randomFill, which initialises the library first and skips empty spans.
 */
#include "crypto/random.h"

#include <sodium.h>

#include "crypto/sodium.h"

namespace quarnel::crypto {

void randomFill(std::span<std::uint8_t> out) {
  ensureSodium();
  if (!out.empty()) randombytes_buf(out.data(), out.size());
}

Bytes randomBytes(std::size_t n) {
  Bytes out(n);
  randomFill(out);
  return out;
}

SecretBytes randomSecret(std::size_t n) {
  SecretBytes out(n);
  randomFill(out.span());
  return out;
}

}  // namespace quarnel::crypto
