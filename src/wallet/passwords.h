#pragma once
// The application password and the other secrets proved by a record made under them. A
// password is never stored, not even as a hash: it is proved by decrypting such a record.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/task.h"
#include "crypto/secure_buffer.h"
#include "wallet/hd_signer.h"
#include "wallet/secret_payload.h"
#include "wallet/wallet_context.h"

namespace quarnel {

/// Length of UTF-8 text in UTF-16 code units, the unit of every length rule on passwords and
/// codes.
[[nodiscard]] std::size_t utf16Length(std::string_view text);

/// A record of {"mnemonic": "pwcheck", "passphrase": ""} under `secret`.
[[nodiscard]] Task<Json> makeProofRecord(KdfPool& kdf, crypto::SecretString secret);
/// Whether the record under `key` of `profile` (default: the open one) opens with `secret`;
/// false without any derivation when the key is absent or null.
[[nodiscard]] Task<bool> verifySecret(WalletContext ctx, std::string_view key,
                                      crypto::SecretString secret,
                                      std::optional<std::string> profile = std::nullopt);

/// Writes a proof of `password` to "pwcheck" of the open profile and sets hasPassword. Raises
/// "Пароль має містити щонайменше 8 символів" for a shorter one, and std::logic_error when the
/// profile already has a password (changing it needs the current one: changeAppPassword).
[[nodiscard]] Task<void> setAppPassword(WalletContext ctx, crypto::SecretString password);
/// verifySecret("pwcheck", password).
[[nodiscard]] Task<bool> checkAppPassword(WalletContext ctx, crypto::SecretString password);
/// Tries `password` against both profiles at once; on a match loads that profile (main wins)
/// and marks the wallet unlocked. False and no change otherwise.
[[nodiscard]] Task<bool> unlockWithPassword(WalletContext ctx, crypto::SecretString password);
/// Marks the wallet locked and loads the main profile.
[[nodiscard]] Task<void> lockWallet(WalletContext ctx);
/// Re-encrypts every seed and check key of the open profile under `next` and proves it in
/// "pwcheck". Every new record is made before anything is replaced; the store gets "checks",
/// "vaults", "accounts" and "pwcheck" in that order, in one durable step. Raises
/// "Невірний поточний пароль", "Новий пароль має містити щонайменше 8 символів",
/// "Цей пароль уже використовується. Оберіть інший", or a record's "Невірний пароль", leaving
/// state and store as they were.
/// `progress` is told (records done, records in all) after each seed or check key re-encrypted.
using ChangeProgress = std::function<void(std::size_t done, std::size_t total)>;
[[nodiscard]] Task<void> changeAppPassword(WalletContext ctx, crypto::SecretString current,
                                           crypto::SecretString next, ChangeProgress progress = {});

/// The decrypted seed of a hot wallet. Raises "Це холодний гаманець: сід-фраза є лише на
/// пристрої" when the profile holds no seed for the id, "Невірний пароль" when it does not open.
[[nodiscard]] Task<SecretPayload> decryptSeed(WalletContext ctx, std::string accountId,
                                              crypto::SecretString password);
/// A signer over the root of a hot wallet's seed, for one operation; the caller wipes it.
/// Raises like decryptSeed, and "Невірна сід-фраза" for a stored phrase that is not valid.
[[nodiscard]] Task<HdSigner> openHotSigner(WalletContext ctx, std::string accountId,
                                           crypto::SecretString password);

/// A record of a check's 32-byte private key (as 64 hex digits) under `password`.
[[nodiscard]] Task<Json> sealCheckKey(KdfPool& kdf, crypto::SecretBytes key,
                                      crypto::SecretString password);
/// The private key of a check record: "Невірний пароль" when the application password is
/// wrong or the record's `key` does not open with it.
[[nodiscard]] Task<crypto::SecretBytes> revealCheckKey(WalletContext ctx, Json check,
                                                       crypto::SecretString password);

}  // namespace quarnel
