#pragma once
// The plaintext of every encrypted record: a JSON object with the text fields `mnemonic` and
// `passphrase`. Written and read here without a general JSON library, so that the secret
// never passes through buffers that are not wiped.

#include <optional>
#include <string_view>

#include "crypto/secure_buffer.h"

namespace quarnel {

/// A decrypted record: a seed phrase and its BIP39 passphrase, a proof text, or a check key.
struct SecretPayload {
  crypto::SecretString mnemonic;
  crypto::SecretString passphrase;
};

/// The exact plaintext of `payload`: {"mnemonic":…,"passphrase":…}, compact, escaped as
/// JavaScript's JSON.stringify escapes (other implementations compare these bytes).
[[nodiscard]] crypto::SecretString payloadText(const SecretPayload& payload);

/// Reads a plaintext: nothing unless it is exactly one well-formed JSON value in valid UTF-8.
/// The two fields may come in any order; a field that is absent or not text reads as empty.
[[nodiscard]] std::optional<SecretPayload> parsePayloadText(std::string_view text);

}  // namespace quarnel
