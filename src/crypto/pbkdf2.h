#pragma once
// PBKDF2 with HMAC-SHA512 (RFC 8018), as BIP39 uses it.

#include <cstddef>
#include <cstdint>

#include "crypto/bytes.h"
#include "crypto/secure_buffer.h"

namespace quarnel::crypto {

/// PBKDF2-HMAC-SHA512 of `password` and `salt` with `iterations` rounds (at least 1) and
/// `length` output bytes; throws std::invalid_argument for 0 iterations or 0 length.
[[nodiscard]] SecretBytes pbkdf2HmacSha512(ByteView password, ByteView salt,
                                           std::uint32_t iterations, std::size_t length);

}  // namespace quarnel::crypto
