#pragma once
// Base58 and base58check (Bitcoin's alphabet; checksum = first 4 bytes of double SHA-256).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.h"
#include "crypto/secure_buffer.h"

namespace quarnel::crypto {

/// The longest text the decoders read. Decoding costs the square of the length, and nothing
/// written in base58 here (addresses, keys) comes near it, so longer outside text is refused
/// instead of stalling the engine.
inline constexpr std::size_t kBase58MaxDecodeLength = 1024;

/// Base58 text of `data`; each leading zero byte becomes a leading "1".
[[nodiscard]] std::string base58Encode(ByteView data);
/// The bytes of base58 text (empty for an empty text); nothing for any character outside the
/// alphabet (white space included) or text longer than kBase58MaxDecodeLength.
[[nodiscard]] std::optional<Bytes> base58Decode(std::string_view text);
/// Base58 of `payload` followed by its 4-byte checksum.
[[nodiscard]] std::string base58CheckEncode(ByteView payload);
/// The payload of base58check text; nothing when base58Decode refuses it, it is shorter than the
/// checksum or the checksum does not match.
[[nodiscard]] std::optional<Bytes> base58CheckDecode(std::string_view text);
/// base58CheckEncode for a secret payload (an extended private key), into a wiping text.
[[nodiscard]] SecretString base58CheckEncodeSecret(ByteView payload);
/// base58CheckDecode into a wiping buffer, for text that may carry a secret.
[[nodiscard]] std::optional<SecretBytes> base58CheckDecodeSecret(std::string_view text);

}  // namespace quarnel::crypto
