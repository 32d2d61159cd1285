#pragma once
// Unicode normalisation (utf8proc) of passwords and seed phrases.

#include <string_view>

#include "crypto/secure_buffer.h"

namespace quarnel::crypto {

/// NFKC form of UTF-8 `text` (passwords before key derivation), in a wiping buffer.
/// Throws UserError "Недійсний текст UTF-8" for text that is not valid UTF-8.
[[nodiscard]] SecretString nfkc(std::string_view text);
/// NFKD form of UTF-8 `text` (BIP39 phrases and passphrases), in a wiping buffer.
/// Throws UserError "Недійсний текст UTF-8" for text that is not valid UTF-8.
[[nodiscard]] SecretString nfkd(std::string_view text);

}  // namespace quarnel::crypto
