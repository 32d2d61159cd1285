#pragma once
// The system's cryptographic random source (libsodium randombytes_buf).

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/bytes.h"
#include "crypto/secure_buffer.h"

namespace quarnel::crypto {

/// Fills `out` with cryptographically secure random bytes.
void randomFill(std::span<std::uint8_t> out);
/// `n` random bytes for public values (salts, nonces, identifiers).
[[nodiscard]] Bytes randomBytes(std::size_t n);
/// `n` random bytes for secret values (keys, entropy), in a wiping buffer.
[[nodiscard]] SecretBytes randomSecret(std::size_t n);

}  // namespace quarnel::crypto
