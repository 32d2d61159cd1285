#pragma once
// EncryptedSecret: the one record format of every stored secret. The payload's JSON text is
// encrypted with XChaCha20-Poly1305 (tag appended, no associated data) under a 32-byte scrypt
// key of the NFKC-normalised password. These are the synchronous steps; KdfPool runs them
// away from the engine loop.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/hex.h"
#include "core/json.h"
#include "crypto/secure_buffer.h"
#include "wallet/secret_payload.h"

namespace quarnel {

/// scrypt cost, block size and parallelism of a record.
struct ScryptParams {
  std::uint64_t N = 65536;
  std::uint32_t r = 8;
  std::uint32_t p = 1;
};
/// The parameters of every record this program writes.
inline constexpr ScryptParams kRecordParams{65536, 8, 1};

/// The most working memory a record may ask of scrypt. Records come from a file anyone with
/// access to the disk can edit; a tampered record must not be able to exhaust memory.
inline constexpr std::uint64_t kMaxRecordMemory = std::uint64_t{1} << 30;

/// A stored record with its binary fields decoded.
struct EncryptedSecret {
  ScryptParams params;
  Bytes salt;   // 16 bytes in records this program writes
  Bytes nonce;  // 24 bytes
  Bytes ct;     // ciphertext followed by the 16-byte tag
};

/// The record as stored: v, kdf, N, r, p, salt, nonce, ct in this order, hex in lower case.
[[nodiscard]] Json recordToJson(const EncryptedSecret& record);
/// Reads a stored record in any field order, hex in either case with or without "0x"; nothing
/// when a field is missing or malformed. `v` and `kdf` are not examined.
[[nodiscard]] std::optional<EncryptedSecret> parseRecord(const Json& value);

/// Whether scrypt may be attempted with `params`: N a power of two above 1, r and p at least 1,
/// and the working memory (128·r·N + 128·r·p + 256·r + 64 bytes) at most kMaxRecordMemory.
[[nodiscard]] bool paramsWithinLimits(const ScryptParams& params);

/// The 32-byte cipher key of `password` (NFKC, UTF-8) and `salt`. Throws UserError
/// "Порожній пароль" for an empty password, "Пароль не може містити керувальних символів" for one
/// holding a control character, and std::invalid_argument for parameters outside the limits
/// (callers check paramsWithinLimits first).
[[nodiscard]] crypto::SecretBytes deriveKey(std::string_view password, ByteView salt,
                                            const ScryptParams& params);

/// Encrypts `payload` under `password` with the given salt (16 bytes) and nonce (24 bytes);
/// the key is wiped before returning. Throws like deriveKey.
[[nodiscard]] EncryptedSecret sealSecret(const SecretPayload& payload, std::string_view password,
                                         const ScryptParams& params, ByteView salt, ByteView nonce);
/// As sealSecret with a fresh random salt and nonce.
[[nodiscard]] EncryptedSecret sealSecret(const SecretPayload& payload, std::string_view password,
                                         const ScryptParams& params = kRecordParams);

/// Decrypts `record` with `password`; nothing when the password is wrong, the record's
/// parameters are outside the limits (no derivation is attempted then), or the plaintext is not
/// UTF-8 JSON. The key is wiped in every case. Throws UserError "Порожній пароль" for an empty
/// password.
[[nodiscard]] std::optional<SecretPayload> openSecret(const EncryptedSecret& record,
                                                      std::string_view password);

}  // namespace quarnel
