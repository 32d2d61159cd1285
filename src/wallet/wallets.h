#pragma once
// Adding, renaming and removing the wallets of the open profile. Duplicates are judged by the
// EVM account key alone, across hot and cold wallets of the profile.

#include <cstdint>
#include <string>

#include "core/json.h"
#include "core/task.h"
#include "crypto/secure_buffer.h"
#include "wallet/accounts.h"
#include "wallet/wallet_context.h"

namespace quarnel {

/// Adds a hot wallet of `phrase` (stored normalised) and `passphrase` (stored as typed), its
/// seed encrypted under `password`, and makes it current; gives the account record. An empty
/// name becomes "Гаманець {n}". Raises "Невірний пароль", "Невірна сід-фраза",
/// "Цей гаманець уже додано" or the refusal of checkName; a failed add stores nothing.
[[nodiscard]] Task<Json> addHotWallet(WalletContext ctx, std::string name,
                                      crypto::SecretString phrase, crypto::SecretString passphrase,
                                      crypto::SecretString password);
/// Adds a cold wallet from the device's fingerprint and account keys and makes it current;
/// gives the record. The trimmed name, or "Холодний {n}" when blank. Raises
/// "Цей гаманець уже додано" or the refusal of checkName.
[[nodiscard]] Task<Json> addDeviceWallet(WalletContext ctx, std::string name,
                                         std::uint32_t fingerprint, AccountXpubs xpubs);
/// Gives the wallet `id` the trimmed `name` when the name is not blank; saves the wallets in
/// either case. Raises UserError for an id of no wallet of the profile and for a name that
/// checkName refuses, and then changes nothing.
[[nodiscard]] Task<void> renameWallet(WalletContext ctx, std::string id, std::string name);
/// Removes the wallet `id` with its seed and value snapshots; the first remaining wallet becomes
/// current when it was. Raises "Невірний пароль".
[[nodiscard]] Task<void> removeWallet(WalletContext ctx, std::string id,
                                      crypto::SecretString password);

}  // namespace quarnel
