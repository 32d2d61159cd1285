/*
 * Adds, renames and removes wallet records in the shared AppState and saves the parts that
 * changed. Each public operation is a coroutine that first takes a turn of the operation queue and
 * holds it until it ends, so its checks and its changes belong to one uninterrupted step among the
 * queued operations. Refusals by these operations come before the first change to the state, and
 * the saves come last.
 */
#include "wallet/wallets.h"

#include <optional>
#include <utility>

#include "core/amount.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/translate.h"
#include "wallet/names.h"
#include "wallet/passwords.h"
#include "wallet/text_fields.h"

namespace quarnel {
namespace {

using crypto::SecretString;

// The EVM account key of a stored record; empty when the record lacks it.
std::string evmKeyOf(const Json& account) {
  if (!account.is_object()) return {};
  auto xpubs = account.find("xpubs");
  if (xpubs == account.end() || !xpubs->is_object()) return {};
  auto evm = xpubs->find("evm");
  return evm != xpubs->end() && evm->is_string() ? evm->get<std::string>() : std::string();
}

// Gives an empty id for a malformed record instead of raising, so one such record does not stop a
// search through the list.
std::string idOf(const Json& account) {
  if (!account.is_object()) return {};
  auto id = account.find("id");
  return id != account.end() && id->is_string() ? id->get<std::string>() : std::string();
}

// A record without an EVM key compares as the empty string and so matches no real key. Callers
// hold their queue turn from here to the push in addAndSave; otherwise two adds of the same wallet
// could both pass.
void refuseDuplicate(const AppState& state, const std::string& evm) {
  for (const Json& account : state.accounts) {
    if (evmKeyOf(account) == evm) throw UserError(translate("Цей гаманець уже додано"));
  }
}

// A wrong password only shows in the password check; the encryption made next to it is then
// thrown away.
Task<std::optional<EncryptedSecret>> tryEncrypt(KdfPool& kdf, SecretPayload payload,
                                                SecretString password) {
  try {
    co_return co_await kdf.encrypt(std::move(payload), std::move(password));
  } catch (const UserError&) {
    co_return std::nullopt;
  }
}

// `account` is a reference, so the caller must keep the record alive until this task completes;
// both callers await it at once with a local. The wallets are saved before the settings, so
// currentId is not written ahead of the wallet it names.
Task<void> addAndSave(WalletContext ctx, const Json& account, std::optional<Json> vault) {
  AppState& state = ctx.wallet.state();
  std::string id = account["id"];
  if (vault) state.vaults[id] = std::move(*vault);
  state.accounts.push_back(account);
  state.settings["currentId"] = id;
  co_await ctx.wallet.saveWallets();
  co_await ctx.wallet.saveSettings();
}

}  // namespace

Task<Json> addHotWallet(WalletContext ctx, std::string name, SecretString phrase,
                        SecretString passphrase, SecretString password) {
  auto turn = co_await ctx.queue.turn();
  AppState& state = ctx.wallet.state();
  checkName(name, "name");
  checkTextField(passphrase.view(), TextField::passphrase);
  SecretString normalized = normalizeMnemonic(phrase.view());

  // The password check and the seed's encryption do not depend on each other: they run at the
  // same time, one on each thread of the KDF pool. The check still decides first.
  SecretPayload seed{normalized, passphrase};
  // `password` is not moved into either call: the order in which the two arguments are evaluated
  // is unspecified, so the other call could receive an emptied one.
  auto results = co_await whenAll(checkAppPassword(ctx, password),
                                  tryEncrypt(ctx.kdf, std::move(seed), password));
  const bool passwordOk = std::get<0>(results);
  std::optional<EncryptedSecret> sealed = std::move(std::get<1>(results));
  // `sealed` is dereferenced further down, so an empty result has to stop here as well.
  if (!passwordOk || !sealed) throw UserError(translate("Невірний пароль"));

  std::string walletName =
      name.empty() ? translate("Гаманець {0}", {state.accounts.size() + 1}) : std::move(name);
  Millis now = ctx.wallet.now();
  // Captures copies, so the work on the pool touches neither the wallet state nor the clock.
  auto makeAccount = [walletName, normalized, passphrase, now] {
    return makeHotAccount(walletName, normalized.view(), passphrase.view(), now);
  };
  Json account = co_await ctx.kdf.run(std::move(makeAccount));
  // The EVM key is known only once the account has been derived, so this check cannot come
  // earlier. Nothing has entered the state yet; a refusal just drops the sealed seed.
  refuseDuplicate(state, account["xpubs"]["evm"].get<std::string>());
  co_await addAndSave(ctx, account, recordToJson(*sealed));
  co_return account;
}

Task<Json> addDeviceWallet(WalletContext ctx, std::string name, std::uint32_t fingerprint,
                           AccountXpubs xpubs) {
  auto turn = co_await ctx.queue.turn();
  AppState& state = ctx.wallet.state();
  // The device supplies the keys ready-made, so a duplicate is refused before the name is looked
  // at.
  refuseDuplicate(state, xpubs.evm);
  std::string trimmed = trimText(name);
  checkName(trimmed, "name");
  if (trimmed.empty()) trimmed = translate("Холодний {0}", {state.accounts.size() + 1});
  Json account = makeColdAccount(trimmed, fingerprint, xpubs, ctx.wallet.now());
  // A cold wallet has no seed here, hence no vault entry.
  co_await addAndSave(ctx, account, std::nullopt);
  co_return account;
}

Task<void> renameWallet(WalletContext ctx, std::string id, std::string name) {
  auto turn = co_await ctx.queue.turn();
  // Points into the accounts array, so there must be no co_await between the search and the
  // assignment of the name.
  Json* wallet = nullptr;
  for (Json& account : ctx.wallet.state().accounts) {
    if (idOf(account) == id) {
      wallet = &account;
      break;
    }
  }
  if (!wallet)
    throw UserError(
        translate("walletId: {0} не є гаманцем цього профілю", {shortenMiddle(id, 16)}));
  std::string trimmed = trimText(name);
  checkName(trimmed, "name");
  if (!trimmed.empty()) (*wallet)["name"] = trimmed;
  co_await ctx.wallet.saveWallets();
}

Task<void> removeWallet(WalletContext ctx, std::string id, SecretString password) {
  auto turn = co_await ctx.queue.turn();
  const bool passwordOk = co_await checkAppPassword(ctx, std::move(password));
  if (!passwordOk) throw UserError(translate("Невірний пароль"));
  AppState& state = ctx.wallet.state();
  Json remaining = Json::array();
  // Moving records out leaves emptied entries in the old array until it is replaced below; nothing
  // may suspend in between. The order is kept, and an id that matches nothing keeps every record.
  for (Json& account : state.accounts) {
    if (idOf(account) != id) remaining.push_back(std::move(account));
  }
  state.accounts = std::move(remaining);
  if (state.vaults.is_object()) state.vaults.erase(id);
  if (state.snapshots.is_object()) state.snapshots.erase(id);
  // Only removing the current wallet changes the choice: with a, b, c and b current, removing b
  // selects a, while removing c leaves b. Removing the last wallet drops currentId altogether.
  const Json* current = optionalField(state.settings, "currentId");
  if (current && current->is_string() && current->get<std::string>() == id) {
    if (state.accounts.empty()) {
      state.settings.erase("currentId");
    } else {
      state.settings["currentId"] = idOf(state.accounts.front());
    }
  }
  co_await ctx.wallet.saveWallets();
  co_await ctx.wallet.saveSettings();
  co_await ctx.wallet.saveSnapshots();
}

}  // namespace quarnel
