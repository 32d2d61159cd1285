#pragma once
// BIP39 seed phrases with the English word list.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/bytes.h"
#include "crypto/secure_buffer.h"

namespace quarnel::crypto {

/// The 2048 words of the English list, in order.
[[nodiscard]] std::span<const std::string_view> bip39EnglishWords();
/// The position of `word` in the English list; nothing when it is not there.
[[nodiscard]] std::optional<int> bip39WordIndex(std::string_view word);

/// A new phrase of `words` words from the system's random source: 12, 15, 18, 21 or 24 words
/// (128 to 256 bits of entropy); throws std::invalid_argument for any other count.
[[nodiscard]] std::string generateMnemonic(int words = 24);
/// The phrase of 16, 20, 24, 28 or 32 bytes of entropy; throws std::invalid_argument for
/// another length.
[[nodiscard]] SecretString entropyToMnemonic(ByteView entropy);
/// Trimmed, lower-cased (ASCII letters), runs of white space replaced by one space.
[[nodiscard]] SecretString normalizeMnemonic(std::string_view text);
/// The entropy of a phrase after normalizeMnemonic; nothing when a word is unknown, the
/// number of words is not 12, 15, 18, 21 or 24, or the checksum is wrong.
[[nodiscard]] std::optional<SecretBytes> mnemonicToEntropy(std::string_view text);
/// Whether the normalised text is a valid English BIP39 phrase (words, length, checksum).
[[nodiscard]] bool isValidMnemonic(std::string_view text);
/// The 64-byte BIP39 seed: PBKDF2-HMAC-SHA512 with 2048 rounds of the NFKD phrase, salt
/// "mnemonic" + NFKD passphrase. Does not check the phrase (callers check it first); throws
/// UserError "Недійсний текст UTF-8" for text that is not UTF-8.
[[nodiscard]] SecretBytes mnemonicToSeed(std::string_view mnemonic, std::string_view passphrase);

}  // namespace quarnel::crypto
