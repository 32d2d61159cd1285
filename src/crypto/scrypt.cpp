/*
 * Checks the parameters against scrypt's rules and a memory limit, then lets libsodium derive
 * straight into a self-wiping buffer.
 */
#include "crypto/scrypt.h"

#include <sodium.h>

#include "crypto/sodium.h"

namespace quarnel::crypto {

std::optional<SecretBytes> scrypt(ByteView password, ByteView salt, std::uint64_t N,
                                  std::uint32_t r, std::uint32_t p, std::size_t length) {
  ensureSodium();
  if (N < 2 || (N & (N - 1)) != 0 || r == 0 || p == 0 || length == 0) return std::nullopt;
  // RFC 7914: p ≤ (2^32 − 1) · 32 / (128 · r), and libsodium needs r · p < 2^30.
  if (std::uint64_t{r} * p >= (std::uint64_t{1} << 30)) return std::nullopt;
  // Divides instead of forming 128 · r · N, which could overflow 64 bits. With r = 8 the largest N
  // is 2^20; an r above 2^23 makes the limit 0.
  if (N > kScryptMaxMemory / 128 / r) return std::nullopt;
  if (length > (std::uint64_t{1} << 32) - 1) return std::nullopt;
  SecretBytes out(length);
  if (crypto_pwhash_scryptsalsa208sha256_ll(password.data(), password.size(), salt.data(),
                                            salt.size(), N, r, p, out.data(), out.size()) != 0) {
    return std::nullopt;
  }
  return out;
}

}  // namespace quarnel::crypto
