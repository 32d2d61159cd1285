#pragma once
// Base64url without padding (RFC 4648 §5).

#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.h"
#include "crypto/secure_buffer.h"

namespace quarnel::crypto {

/// Base64url text of `data`, without "=" padding.
[[nodiscard]] std::string base64UrlEncode(ByteView data);
/// The bytes of unpadded base64url text; nothing for padding, white space, characters outside
/// the URL-safe alphabet, a length of 1 mod 4, or non-zero unused trailing bits.
[[nodiscard]] std::optional<Bytes> base64UrlDecode(std::string_view text);
/// base64UrlDecode into a wiping buffer, for text that carries a key.
[[nodiscard]] std::optional<SecretBytes> base64UrlDecodeSecret(std::string_view text);

}  // namespace quarnel::crypto
