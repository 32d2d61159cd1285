/*
 * Puts a rolling 24-hour dollar limit on mainnet transfers from hot accounts, with a separate code
 * guarding it. setDailyLimit takes a queue turn, then stores the limit in the settings and the
 * code as a proof record under `limitcheck`, which checkLimitCode tests against. limitCheckNeeded
 * only reads: it sums the sent log afresh on each call and reports whether the new value would
 * pass the limit. Amounts are added and compared as integer micro-dollars and turned back into
 * doubles for the results.
 */
#include "wallet/daily_limit.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/errors.h"
#include "core/translate.h"
#include "wallet/passwords.h"
#include "wallet/text_fields.h"

namespace quarnel {
namespace {

using crypto::SecretString;

constexpr std::size_t kMinCodeLength = 6;

// Dollars as whole micro-dollars: sums of many records stay exact, and a sum that lands on the
// limit compares equal to it. Saturates instead of overflowing.
std::int64_t microDollars(double usd) {
  // A negative amount counts as 0, so it cannot lower a total; NaN must stop here because llround
  // has no defined result for it.
  if (std::isnan(usd) || usd <= 0) return 0;
  // INT64_MAX is about 9.22e18, so below 9.2e12 dollars the product still fits; infinity is caught
  // here too.
  if (usd >= 9.2e12) return INT64_MAX;
  return std::llround(usd * 1e6);
}

std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
  // Needs a non-negative `b`, which microDollars guarantees; comparing with INT64_MAX - b avoids
  // forming a sum that overflows.
  return a > INT64_MAX - b ? INT64_MAX : a + b;
}

std::int64_t spentMicro(const WalletState& wallet) {
  const Millis since = wallet.now() - kLimitWindowMs;
  std::int64_t total = 0;
  const Json& sent = wallet.state().sent;
  if (!sent.is_array()) return 0;
  for (const Json& record : sent) {
    if (!record.is_object()) continue;
    auto time = record.find("time");
    auto mode = record.find("mode");
    auto usd = record.find("usd");
    // A record exactly 24 hours old still counts; one without a numeric time is skipped.
    if (time == record.end() || !time->is_number() ||
        time->get<double>() < static_cast<double>(since))
      continue;
    if (mode == record.end() || *mode != "mainnet") continue;
    if (usd == record.end() || !usd->is_number()) continue;
    total = addSaturating(total, microDollars(usd->get<double>()));
  }
  return total;
}

double limitOf(const AppState& state) {
  const Json* limit = optionalField(state.settings, "dailyLimitUsd");
  return limit && limit->is_number() ? limit->get<double>() : 0.0;
}

Json dollarsJson(double amount) {
  // Below 2^53 a whole double converts exactly, so 500.0 is stored as 500 while 12.5 stays a
  // double.
  if (amount == std::floor(amount) && amount < 9007199254740992.0)
    return static_cast<std::int64_t>(amount);
  return amount;
}

}  // namespace

Task<void> setDailyLimit(WalletContext ctx, double amount, std::optional<SecretString> newCode,
                         std::optional<SecretString> currentCode) {
  auto turn = co_await ctx.queue.turn();
  AppState& state = ctx.wallet.state();
  const std::string profile = state.profile;
  // gcc 12 miscompiles co_await inside conditions; each result is taken in its own statement.
  if (state.hasLimitCode) {
    // A missing code becomes an empty one, which KdfPool::opens refuses without a derivation, so
    // it ends in the same error as a wrong code.
    SecretString code = currentCode ? std::move(*currentCode) : SecretString();
    const bool codeOk = co_await checkLimitCode(ctx, std::move(code));
    if (!codeOk) throw UserError(translate("Невірний код ліміту"));
  }
  if (!std::isfinite(amount) || amount < 0) throw UserError(translate("Невірна сума"));
  if (newCode) {
    if (utf16Length(newCode->view()) < kMinCodeLength)
      throw UserError(translate("Код ліміту має містити щонайменше 6 символів"));
    checkTextField(newCode->view(), TextField::limitCode);
    const bool isPassword = co_await checkAppPassword(ctx, *newCode);
    if (isPassword) throw UserError(translate("Код ліміту не може збігатися з паролем додатка"));
    Json proof = co_await makeProofRecord(ctx.kdf, std::move(*newCode));
    co_await ctx.wallet.profileSet("limitcheck", std::move(proof), profile);
    state.hasLimitCode = true;
  }
  // A new code has already set the flag, so this fires only when there is neither an old nor a new
  // one, and nothing has been written yet.
  if (amount > 0 && !state.hasLimitCode) throw UserError(translate("Задайте код ліміту"));
  state.settings["dailyLimitUsd"] = dollarsJson(amount);
  if (amount == 0) {
    // Turning the limit off discards the code: the next limit needs a new one.
    co_await ctx.wallet.profileSet("limitcheck", nullptr, profile);
    state.hasLimitCode = false;
  }
  co_await ctx.wallet.saveSettings();
}

Task<bool> checkLimitCode(WalletContext ctx, SecretString code) {
  co_return co_await verifySecret(ctx, "limitcheck", std::move(code));
}

double spentLast24h(const WalletState& wallet) {
  return static_cast<double>(spentMicro(wallet)) / 1e6;
}

std::optional<LimitCheck> limitCheckNeeded(const WalletState& wallet, const Json& account,
                                           const Json& options) {
  const AppState& state = wallet.state();
  const Json* isTransfer = options.is_object() ? optionalField(options, "isTransfer") : nullptr;
  if (!isTransfer || *isTransfer != true) return std::nullopt;
  if (!account.is_object() || account.value("kind", Json()) != "hot") return std::nullopt;
  const double limit = limitOf(state);
  // Written as a negation so that a NaN limit also counts as no limit.
  if (!(limit > 0) || wallet.mode() != "mainnet") return std::nullopt;
  const std::int64_t spent = spentMicro(wallet);
  const Json* usd = optionalField(options, "usd");
  bool needed = true;
  if (usd && usd->is_number() && std::isfinite(usd->get<double>())) {
    // With 80 spent and a limit of 100, a plan of 20 gives 100000000 > 100000000, which is false,
    // so no code is needed; 20.01 gives 100010000 and needs it.
    needed = addSaturating(spent, microDollars(usd->get<double>())) > microDollars(limit);
  }
  if (!needed) return std::nullopt;
  return LimitCheck{static_cast<double>(spent) / 1e6, limit};
}

}  // namespace quarnel
