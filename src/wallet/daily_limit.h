#pragma once
// The daily limit: hot wallets of a profile may send this many dollars on the main networks
// within 24 hours; above it the limit code (a secret apart from the passwords) is needed.

#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/task.h"
#include "crypto/secure_buffer.h"
#include "wallet/wallet_context.h"

namespace quarnel {

/// The window of the spent total.
inline constexpr Millis kLimitWindowMs = 86400000;

/// Sets `dailyLimitUsd` (0 turns the limit off and discards the code), optionally with a new
/// limit code. Raises "Невірний код ліміту", "Невірна сума", "Код ліміту має містити щонайменше
/// 6 символів", "Код ліміту не може збігатися з паролем додатка" or "Задайте код ліміту"; every
/// refusal comes before anything is written.
[[nodiscard]] Task<void> setDailyLimit(WalletContext ctx, double amount,
                                       std::optional<crypto::SecretString> newCode,
                                       std::optional<crypto::SecretString> currentCode);
/// verifySecret("limitcheck", code).
[[nodiscard]] Task<bool> checkLimitCode(WalletContext ctx, crypto::SecretString code);
/// Dollars of the profile's sent log at or after now − 24 h on the main networks.
[[nodiscard]] double spentLast24h(const WalletState& wallet);

/// What the review must show when the limit code is needed.
struct LimitCheck {
  double spent = 0;
  double limit = 0;
};
/// Whether signing a plan from `account` needs the limit code. `options` are the review's:
/// `isTransfer` (counts against the limit) and `usd` (the plan's dollar value, absent when
/// unpriced). Needed when the limit applies and the value is unknown or spent + value exceeds
/// the limit; compared in whole micro-dollars, so binary rounding of the sums cannot tip it.
[[nodiscard]] std::optional<LimitCheck> limitCheckNeeded(const WalletState& wallet,
                                                         const Json& account, const Json& options);
/// The same for a plan made for the network of `mode` (which may differ from the open
/// profile's current mode).
[[nodiscard]] std::optional<LimitCheck> limitCheckNeeded(const WalletState& wallet,
                                                         const Json& account, const Json& options,
                                                         std::string_view mode);

}  // namespace quarnel
