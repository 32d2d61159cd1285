#pragma once
// Accounts and key derivation: one BIP39 seed seen through four BIP32 account keys. Only the
// extended public keys are stored; addresses are derived from them when needed.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "crypto/bip32.h"
#include "crypto/secure_buffer.h"

namespace quarnel {

/// Hardened account paths of the four account keys.
inline constexpr std::string_view kEvmAccountPath = "m/44'/60'/0'";
inline constexpr std::string_view kTronAccountPath = "m/44'/195'/0'";
inline constexpr std::string_view kBtcAccountPath = "m/84'/0'/0'";
inline constexpr std::string_view kBtcTestAccountPath = "m/84'/1'/0'";

/// The four account keys of a wallet, as "xpub…" texts (main-network versions for all four).
struct AccountXpubs {
  std::string evm;
  std::string tron;
  std::string btc;
  std::string btcTest;
};

/// A new phrase of 12, 15, 18, 21 or 24 words from the system's random source; raises UserError
/// naming `words` for any other count.
[[nodiscard]] std::string generateMnemonic(std::int64_t words = 24);
/// Trimmed, lower-cased, white-space runs replaced by one space.
[[nodiscard]] crypto::SecretString normalizeMnemonic(std::string_view text);
/// Whether the normalised text is a valid English BIP39 phrase (words, length, checksum).
[[nodiscard]] bool isValidMnemonic(std::string_view text);

/// The BIP32 master key of a phrase and passphrase (both NFKD in the BIP39 seed). Throws
/// UserError "Невірна сід-фраза" when the normalised phrase is not valid.
[[nodiscard]] crypto::ExtendedKey seedRoot(std::string_view phrase,
                                           std::string_view passphrase = {});
/// The four extended public keys below a master key.
[[nodiscard]] AccountXpubs accountXpubs(const crypto::ExtendedKey& root);
/// The `xpubs` object of an account record: evm, tron, btc, btcTest.
[[nodiscard]] Json xpubsToJson(const AccountXpubs& xpubs);
/// Reads an `xpubs` object; throws std::invalid_argument naming the field that is missing or
/// not a valid "xpub" key.
[[nodiscard]] AccountXpubs xpubsFromJson(const Json& value);

/// 16 lower-case hex digits from 8 random bytes.
[[nodiscard]] std::string newAccountId();
/// A new hot account record (not stored): id, name, kind "hot", fingerprint, xpubs, createdAt.
/// Throws like seedRoot.
[[nodiscard]] Json makeHotAccount(std::string_view name, std::string_view phrase,
                                  std::string_view passphrase, std::int64_t createdAt);
/// A cold account record (not stored) from the device's fingerprint and account keys.
[[nodiscard]] Json makeColdAccount(std::string_view name, std::uint32_t fingerprint,
                                   const AccountXpubs& xpubs, std::int64_t createdAt);

/// The compressed public key at `change`/`index` below an account key. Raises UserError naming
/// the field for a change other than 0 (external) or 1 (internal) and for a hardened index;
/// throws std::invalid_argument when the text is not a valid 78-byte "xpub" key.
[[nodiscard]] std::array<std::uint8_t, 33> childPublicKey(std::string_view xpub,
                                                          std::uint32_t change,
                                                          std::uint32_t index);
/// The EIP-55 address at 0/`index` below the `evm` account key; throws like childPublicKey.
[[nodiscard]] std::string evmAddress(std::string_view xpub, std::uint32_t index = 0);
/// The base58check TRON address (0x41 + the EVM construction) at 0/`index` below the `tron`
/// account key; throws like childPublicKey.
[[nodiscard]] std::string tronAddress(std::string_view xpub, std::uint32_t index = 0);

/// The path text: account path, "/", change, "/", index.
[[nodiscard]] std::string keyPath(std::string_view accountPath, std::uint32_t change,
                                  std::uint32_t index);
/// keyPath over the `evm` account path at change 0.
[[nodiscard]] std::string evmSigningPath(std::uint32_t index = 0);
/// keyPath over the `tron` account path at change 0.
[[nodiscard]] std::string tronSigningPath(std::uint32_t index = 0);
/// Child numbers of a path text; throws UserError "Bad path " followed by the text.
[[nodiscard]] std::vector<std::uint32_t> parsePath(std::string_view text);

}  // namespace quarnel
