#include "wallet/duress.h"

#include <utility>
#include <vector>

#include "core/async.h"
#include "core/errors.h"
#include "core/translate.h"
#include "crypto/bip39.h"
#include "crypto/random.h"
#include "crypto/unicode.h"
#include "wallet/accounts.h"
#include "wallet/passwords.h"
#include "wallet/text_fields.h"

namespace quarnel {
namespace {

using crypto::SecretString;

constexpr std::size_t kMinDuressLength = 8;

// Two passwords are the same password when the key derivation sees the same text.
bool samePassword(const SecretString& a, const SecretString& b) {
  try {
    return crypto::nfkc(a.view()) == crypto::nfkc(b.view());
  } catch (const UserError&) {
    return a == b;
  }
}

}  // namespace

Task<std::string> setupDuress(WalletContext ctx, SecretString mainPassword,
                              SecretString duressPassword,
                              std::optional<SecretString> decoyPhrase) {
  auto turn = co_await ctx.queue.turn();
  AppState& state = ctx.wallet.state();
  // Inside the duress profile the dialog must look as it would in the main one.
  if (state.profile == "duress") {
    co_return decoyPhrase ? std::string(decoyPhrase->view()) : generateMnemonic(12);
  }
  const bool mainOk = co_await checkAppPassword(ctx, mainPassword);
  if (!mainOk) throw UserError(translate("Невірний основний пароль"));
  if (utf16Length(duressPassword.view()) < kMinDuressLength)
    throw UserError(translate("Пароль під примусом має містити щонайменше 8 символів"));
  checkTextField(duressPassword.view(), TextField::duressPassword);
  if (samePassword(duressPassword, mainPassword))
    throw UserError(translate("Пароль під примусом має відрізнятися від основного"));

  SecretString phrase = decoyPhrase ? normalizeMnemonic(decoyPhrase->view())
                                    : crypto::entropyToMnemonic(crypto::randomSecret(16).view());
  std::string name = translate("Гаманець 1");
  Millis now = ctx.wallet.now();
  // gcc 12 frees the captures twice of a lambda written inside a co_await expression (and of
  // a braced temporary there): such values are named first throughout this module.
  auto makeAccount = [name, phrase, now] { return makeHotAccount(name, phrase.view(), "", now); };
  Json account = co_await ctx.kdf.run(std::move(makeAccount));
  std::string id = account["id"];

  SecretPayload decoySeed{phrase, SecretString()};
  auto records = co_await whenAll(makeProofRecord(ctx.kdf, duressPassword),
                                  ctx.kdf.encrypt(std::move(decoySeed), duressPassword));
  Json proof = std::move(std::get<0>(records));
  EncryptedSecret sealed = std::move(std::get<1>(records));

  Json settings = defaultSettings();
  if (const Json* autoLock = optionalField(state.settings, "autoLockMin")) {
    settings["autoLockMin"] = *autoLock;
  }
  settings["currentId"] = id;
  Json vaults = Json::object();
  vaults[id] = recordToJson(sealed);

  // One durable step, in the order of a profile being born: its proof, seed, wallet, settings.
  std::vector<std::pair<std::string, Json>> writes;
  writes.emplace_back("pwcheck", std::move(proof));
  writes.emplace_back("vaults", std::move(vaults));
  writes.emplace_back("accounts", Json::array({account}));
  writes.emplace_back("settings", std::move(settings));
  co_await ctx.wallet.profileSetMany(std::move(writes), "duress");
  state.hasDuress = true;
  co_return std::string(phrase.view());
}

Task<void> removeDuress(WalletContext ctx, SecretString mainPassword) {
  auto turn = co_await ctx.queue.turn();
  AppState& state = ctx.wallet.state();
  if (state.profile == "duress") co_return;
  const bool mainOk = co_await checkAppPassword(ctx, std::move(mainPassword));
  if (!mainOk) throw UserError(translate("Невірний пароль"));
  std::vector<std::pair<std::string, Json>> nulls;
  for (auto key : profileDataKeys) nulls.emplace_back(std::string(key), nullptr);
  nulls.emplace_back("pwcheck", nullptr);
  nulls.emplace_back("limitcheck", nullptr);
  co_await ctx.wallet.profileSetMany(std::move(nulls), "duress");
  state.hasDuress = false;
}

}  // namespace quarnel
