#pragma once
// The duress profile: a second, complete profile holding a decoy hot wallet, opened by the
// duress password instead of the main one. Nothing on screen tells that the main one exists.

#include <optional>
#include <string>

#include "core/task.h"
#include "crypto/secure_buffer.h"
#include "wallet/wallet_context.h"

namespace quarnel {

/// Sets up the duress profile with a decoy wallet of `decoyPhrase` (a new 12-word phrase when
/// none) and gives the phrase. From the duress profile it stores nothing and gives the phrase
/// or a new one. Raises "Невірний основний пароль", "Пароль під примусом має містити
/// щонайменше 8 символів", "Пароль під примусом має відрізнятися від основного" or
/// "Невірна сід-фраза" before anything is written.
[[nodiscard]] Task<std::string> setupDuress(WalletContext ctx, crypto::SecretString mainPassword,
                                            crypto::SecretString duressPassword,
                                            std::optional<crypto::SecretString> decoyPhrase);
/// Writes null to every key of the duress profile. From the duress profile it does nothing.
/// Raises "Невірний пароль" before anything is written.
[[nodiscard]] Task<void> removeDuress(WalletContext ctx, crypto::SecretString mainPassword);

}  // namespace quarnel
