#pragma once
// SHA-2 hashes and HMACs (libsodium).

#include <cstdint>
#include <span>

#include "crypto/bytes.h"

namespace quarnel::crypto {

/// SHA-256 of `data`.
[[nodiscard]] Hash256 sha256(ByteView data);
/// SHA-256 of SHA-256 of `data` (Bitcoin's checksums and transaction ids).
[[nodiscard]] Hash256 sha256d(ByteView data);
/// SHA-512 of `data`.
[[nodiscard]] Hash512 sha512(ByteView data);
/// HMAC-SHA256 of `data` under `key` (any key length).
[[nodiscard]] Hash256 hmacSha256(ByteView key, ByteView data);
/// HMAC-SHA512 of `data` under `key` (any key length).
[[nodiscard]] Hash512 hmacSha512(ByteView key, ByteView data);
/// HMAC-SHA512 written straight into `out`, for results that are secret (the caller's
/// wiping buffer); nothing else keeps a copy.
void hmacSha512(ByteView key, ByteView data, std::span<std::uint8_t, 64> out);

}  // namespace quarnel::crypto
