#pragma once
// Standard base64 with padding (RFC 4648 section 4), as PSBTs travel between wallets.

#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace quarnel::crypto {

/// The padded base64 text of `data`.
[[nodiscard]] std::string base64Encode(ByteView data);
/// The bytes of padded base64 text; nothing for characters outside the alphabet (white space
/// included), missing padding or unused non-zero bits.
[[nodiscard]] std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace quarnel::crypto
