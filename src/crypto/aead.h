#pragma once
// XChaCha20-Poly1305 (IETF construction with a 24-byte nonce, libsodium).

#include <cstddef>
#include <optional>

#include "crypto/bytes.h"
#include "crypto/secure_buffer.h"

namespace quarnel::crypto {

inline constexpr std::size_t kXChaChaKeySize = 32;
inline constexpr std::size_t kXChaChaNonceSize = 24;
inline constexpr std::size_t kXChaChaTagSize = 16;

/// Encrypts `plaintext` under a 32-byte `key` and a 24-byte `nonce`, binding `aad`; returns
/// the ciphertext followed by the 16-byte tag. Throws std::invalid_argument for a key or nonce
/// of the wrong size (a programming error, never outside input).
[[nodiscard]] Bytes xchachaEncrypt(ByteView key, ByteView nonce, ByteView plaintext,
                                   ByteView aad = {});
/// Decrypts ciphertext-with-tag `sealed`; returns nothing when the tag does not match or any
/// size is wrong. Never throws for bad input; the plaintext comes back in a wiping buffer.
[[nodiscard]] std::optional<SecretBytes> xchachaDecrypt(ByteView key, ByteView nonce,
                                                        ByteView sealed, ByteView aad = {});

}  // namespace quarnel::crypto
