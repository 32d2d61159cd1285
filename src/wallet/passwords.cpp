#include "wallet/passwords.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "core/async.h"
#include "core/errors.h"
#include "core/translate.h"
#include "crypto/bip39.h"
#include "wallet/accounts.h"
#include "wallet/text_fields.h"

namespace quarnel {
namespace {

using crypto::SecretBytes;
using crypto::SecretString;

constexpr std::size_t kMinPasswordLength = 8;
constexpr std::size_t kCheckKeySize = 32;

std::string otherProfile(std::string_view profile) {
  return profile == "main" ? "duress" : "main";
}

SecretString hexOf(crypto::ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  SecretString out;
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::optional<SecretBytes> bytesOfHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  SecretBytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = digit(hex[2 * i]);
    int lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

SecretPayload proofPayload() {
  return {SecretString("pwcheck"), SecretString()};
}

// The name a user knows a wallet by, for messages; its id when it has none.
std::string walletLabel(const AppState& state, std::string_view id) {
  for (const Json& account : state.accounts) {
    if (!account.is_object() || account.value("id", Json()) != id) continue;
    auto name = account.find("name");
    if (name != account.end() && name->is_string() && !name->get_ref<const std::string&>().empty())
      return name->get<std::string>();
  }
  return std::string(id);
}

// A record that does not open with a password its profile's proof accepts is damaged (or was
// replaced), and telling the user the password is wrong would send them looking in vain.
std::string damagedSeedMessage(const AppState& state, std::string_view id) {
  return translate("Запис сід-фрази гаманця «{0}» пошкоджено: правильний пароль його не відкриває",
                   {walletLabel(state, id)});
}
std::string damagedCheckMessage() {
  return translate("Запис ключа чека пошкоджено: правильний пароль його не відкриває");
}

// decryptSecret with the current password, which the caller has just proved, then
// encryptSecret of the result under the new one; `damaged` when the record does not open.
Task<Json> reencrypt(KdfPool& kdf, Json record, SecretString current, SecretString next,
                     std::string damaged, std::function<Json(Json)> finished) {
  std::optional<SecretPayload> payload = co_await kdf.tryDecrypt(std::move(record), current);
  if (!payload) throw UserError(damaged);
  co_return finished(recordToJson(co_await kdf.encrypt(std::move(*payload), std::move(next))));
}

}  // namespace

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    units += b >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
  }
  return units;
}

Task<Json> makeProofRecord(KdfPool& kdf, SecretString secret) {
  SecretPayload proof = proofPayload();
  co_return recordToJson(co_await kdf.encrypt(std::move(proof), std::move(secret)));
}

Task<bool> verifySecret(WalletContext ctx, std::string_view key, SecretString secret,
                        std::optional<std::string> profile) {
  std::optional<Json> record =
      profile ? ctx.wallet.profileGet(key, *profile) : ctx.wallet.profileGet(key);
  if (!record) co_return false;
  co_return co_await ctx.kdf.opens(std::move(*record), std::move(secret));
}

Task<void> setAppPassword(WalletContext ctx, SecretString password) {
  auto turn = co_await ctx.queue.turn();
  if (utf16Length(password.view()) < kMinPasswordLength)
    throw UserError(translate("Пароль має містити щонайменше 8 символів"));
  checkTextField(password.view(), TextField::password);
  if (ctx.wallet.profileGet("pwcheck")) throw std::logic_error("a password is already set");
  std::string profile = ctx.wallet.state().profile;
  Json proof = co_await makeProofRecord(ctx.kdf, std::move(password));
  co_await ctx.wallet.profileSet("pwcheck", std::move(proof), profile);
  ctx.wallet.state().hasPassword = true;
}

Task<bool> checkAppPassword(WalletContext ctx, SecretString password) {
  co_return co_await verifySecret(ctx, "pwcheck", std::move(password));
}

Task<bool> unlockWithPassword(WalletContext ctx, SecretString password) {
  auto turn = co_await ctx.queue.turn();
  checkTextField(password.view(), TextField::password);
  // gcc 12 cannot bind a structured binding to a co_await result.
  auto both = co_await whenAll(verifySecret(ctx, "pwcheck", password, "main"),
                               verifySecret(ctx, "pwcheck", password, "duress"));
  const bool main = std::get<0>(both);
  const bool duress = std::get<1>(both);
  if (!main && !duress) co_return false;
  ctx.wallet.loadProfile(main ? "main" : "duress");
  ctx.wallet.state().unlocked = true;
  co_return true;
}

Task<void> lockWallet(WalletContext ctx) {
  auto turn = co_await ctx.queue.turn();
  ctx.wallet.state().unlocked = false;
  ctx.wallet.loadProfile("main");
}

Task<void> changeAppPassword(WalletContext ctx, SecretString current, SecretString next,
                             ChangeProgress progress) {
  auto turn = co_await ctx.queue.turn();
  AppState& state = ctx.wallet.state();
  const std::string profile = state.profile;

  const bool currentOk = co_await checkAppPassword(ctx, current);
  if (!currentOk) throw UserError(translate("Невірний поточний пароль"));
  if (utf16Length(next.view()) < kMinPasswordLength)
    throw UserError(translate("Новий пароль має містити щонайменше 8 символів"));
  checkTextField(next.view(), TextField::password);
  const bool inUse = co_await verifySecret(ctx, "pwcheck", next, otherProfile(profile));
  if (inUse) throw UserError(translate("Цей пароль уже використовується. Оберіть інший"));

  // Every new record first; nothing is replaced until all of them exist. Two records are
  // re-encrypted at a time, one on each thread of the KDF pool.
  std::size_t done = 0;
  std::size_t total = state.vaults.size();
  if (state.checks.is_array()) {
    for (const Json& check : state.checks)
      if (check.is_object() && check.contains("key") && !check["key"].is_null()) ++total;
  }
  auto oneDone = [&](Json record) {
    ++done;
    if (progress) progress(done, total);
    return record;
  };
  std::vector<std::string> ids;
  std::vector<Json> oldVaults;
  for (auto it = state.vaults.begin(); it != state.vaults.end(); ++it) {
    ids.push_back(it.key());
    oldVaults.push_back(it.value());
  }
  std::vector<std::size_t> vaultIndices(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) vaultIndices[i] = i;
  auto redoVault = [&](std::size_t& i) {
    return reencrypt(ctx.kdf, oldVaults[i], current, next, damagedSeedMessage(state, ids[i]),
                     oneDone);
  };
  std::vector<Json> newVaults = co_await mapLimited(std::move(vaultIndices), 2, redoVault);

  // A check without a key holds no secret to re-encrypt.
  std::vector<Json> keyedIds;
  std::vector<Json> oldKeys;
  if (state.checks.is_array()) {
    for (const Json& check : state.checks) {
      if (check.is_object() && check.contains("key") && !check["key"].is_null()) {
        keyedIds.push_back(check.value("id", Json()));
        oldKeys.push_back(check["key"]);
      }
    }
  }
  const std::vector<Json> replacedKeys = oldKeys;
  auto redoCheck = [&](Json& record) {
    return reencrypt(ctx.kdf, record, current, next, damagedCheckMessage(), oneDone);
  };
  std::vector<Json> newKeys = co_await mapLimited(std::move(oldKeys), 2, redoCheck);
  Json proof = co_await makeProofRecord(ctx.kdf, next);

  // Nothing above changed the state, and the queue kept the other wallet operations out. A
  // check is found again by its id and its old key, in case the list was saved meanwhile.
  Json vaults = Json::object();
  for (std::size_t i = 0; i < ids.size(); ++i) vaults[ids[i]] = std::move(newVaults[i]);
  state.vaults = std::move(vaults);
  for (std::size_t i = 0; i < newKeys.size(); ++i) {
    for (Json& check : state.checks) {
      if (check.is_object() && check.value("id", Json()) == keyedIds[i] &&
          check.value("key", Json()) == replacedKeys[i]) {
        check["key"] = std::move(newKeys[i]);
        break;
      }
    }
  }

  // One durable step: a crash part-way through separate writes would leave the seeds under
  // the new password and the proof of the old one, and then no password could open them.
  std::vector<std::pair<std::string, Json>> writes;
  writes.emplace_back("checks", state.checks);
  writes.emplace_back("vaults", state.vaults);
  writes.emplace_back("accounts", state.accounts);
  writes.emplace_back("pwcheck", std::move(proof));
  co_await ctx.wallet.profileSetMany(std::move(writes), profile);
}

Task<SecretPayload> decryptSeed(WalletContext ctx, std::string accountId, SecretString password) {
  const Json& vaults = ctx.wallet.state().vaults;
  auto it = vaults.is_object() ? vaults.find(accountId) : vaults.end();
  if (it == vaults.end() || it->is_null())
    throw UserError(translate("Це холодний гаманець: сід-фраза є лише на пристрої"));
  Json record = *it;
  std::optional<SecretPayload> payload = co_await ctx.kdf.tryDecrypt(std::move(record), password);
  if (payload) co_return std::move(*payload);
  // Only a failure costs the second derivation that tells the two causes apart.
  const bool passwordOk = co_await checkAppPassword(ctx, std::move(password));
  if (passwordOk) throw UserError(damagedSeedMessage(ctx.wallet.state(), accountId));
  throw UserError(translate("Невірний пароль"));
}

Task<HdSigner> openHotSigner(WalletContext ctx, std::string accountId, SecretString password) {
  SecretPayload payload = co_await decryptSeed(ctx, std::move(accountId), std::move(password));
  auto openRoot = [payload = std::move(payload)] {
    SecretString phrase = crypto::normalizeMnemonic(payload.mnemonic.view());
    if (!crypto::isValidMnemonic(phrase.view())) throw UserError(translate("Невірна сід-фраза"));
    SecretBytes seed = crypto::mnemonicToSeed(phrase.view(), payload.passphrase.view());
    return HdSigner(seed.view());
  };
  co_return co_await ctx.kdf.run(std::move(openRoot));
}

Task<Json> sealCheckKey(KdfPool& kdf, SecretBytes key, SecretString password) {
  if (key.size() != kCheckKeySize) throw std::invalid_argument("a check key has 32 bytes");
  SecretPayload payload{hexOf(key.view()), SecretString()};
  co_return recordToJson(co_await kdf.encrypt(std::move(payload), std::move(password)));
}

Task<SecretBytes> revealCheckKey(WalletContext ctx, Json check, SecretString password) {
  const bool passwordOk = co_await checkAppPassword(ctx, password);
  if (!passwordOk) throw UserError(translate("Невірний пароль"));
  const Json* record = check.is_object() ? optionalField(check, "key") : nullptr;
  if (!record) throw UserError(damagedCheckMessage());
  std::optional<SecretPayload> payload = co_await ctx.kdf.tryDecrypt(*record, std::move(password));
  if (!payload) throw UserError(damagedCheckMessage());
  auto key = bytesOfHex(payload->mnemonic.view());
  if (!key || key->size() != kCheckKeySize) throw UserError(damagedCheckMessage());
  co_return std::move(*key);
}

}  // namespace quarnel
