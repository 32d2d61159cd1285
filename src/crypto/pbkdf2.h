#pragma once
// PBKDF2 (RFC 8018) with HMAC-SHA512, as BIP39 uses it, and with HMAC-SHA256, as SLIP-39 does.

#include <cstddef>
#include <cstdint>

#include "crypto/bytes.h"
#include "crypto/secure_buffer.h"

namespace quarnel::crypto {

/// PBKDF2-HMAC-SHA512 of `password` and `salt` with `iterations` rounds (at least 1) and
/// `length` output bytes; throws std::invalid_argument for 0 iterations or 0 length.
[[nodiscard]] SecretBytes pbkdf2HmacSha512(ByteView password, ByteView salt,
                                           std::uint32_t iterations, std::size_t length);
/// PBKDF2-HMAC-SHA256, otherwise as pbkdf2HmacSha512.
[[nodiscard]] SecretBytes pbkdf2HmacSha256(ByteView password, ByteView salt,
                                           std::uint32_t iterations, std::size_t length);

}  // namespace quarnel::crypto
