/*
 * Registers the wallet commands on the router: passwords and locking, phrases and key derivation,
 * the wallet list, and the duress profile with the daily limit. A handler turns its JSON arguments
 * into typed values, calls the wallet layer and answers with JSON, often the fresh state view or
 * account list. The handlers share one engine: its walletContext() goes to the operations that are
 * awaited, its wallet() gives the state to read. Commands that change wallets, the duress profile
 * or the limit call requireUnlocked before they read an argument, while setting, checking and
 * entering a password work without that call. Deriving keys from a phrase is slow, so it runs as a
 * job on the KDF pool and the handler resumes with the result.
 */
#include "app/wallet_commands.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/args.h"
#include "app/inheritance_commands.h"
#include "core/errors.h"
#include "core/translate.h"
#include "app/state_commands.h"
#include "core/hex.h"
#include "core/translate.h"
#include "wallet/accounts.h"
#include "wallet/daily_limit.h"
#include "wallet/duress.h"
#include "wallet/passwords.h"
#include "wallet/wallets.h"

namespace quarnel::app {
namespace {

using crypto::SecretString;

// gcc 12 miscompiles some temporaries inside co_await expressions (double destruction): every
// handler below names its arguments before it awaits.

// A secret argument goes straight from the request into a wiping buffer.
SecretString secretArg(const Json& args, std::string_view name) {
  // The reference points into the request's own JSON, so the value is not copied before it reaches
  // the SecretString.
  const Json& value = requireField(args, name);
  // The type is tested before get_ref, which would otherwise throw the JSON library's own type
  // error. The message names the field and leaves its value out, so a mistyped secret does not end
  // up in an error text.
  if (!value.is_string())
    throw std::invalid_argument("field '" + std::string(name) + "' must be a string");
  // get_ref gives the string in place, where get<std::string>() would make one more plain copy of
  // the secret.
  return SecretString(value.get_ref<const std::string&>());
}

// A missing field gives nullopt, which callers can tell from an empty string. A field that is
// there with a wrong type is an error and does not count as missing.
std::optional<SecretString> optionalSecretArg(const Json& args, std::string_view name) {
  const Json* value = optionalField(args, name);
  if (!value) return std::nullopt;
  if (!value->is_string())
    throw std::invalid_argument("field '" + std::string(name) + "' must be a string");
  return SecretString(value->get_ref<const std::string&>());
}

// Reads one step of a key path. The upper bound 2147483647 is the last non-hardened BIP32 number
// (hardened ones start at 2147483648), so the cast to 32 bits loses nothing. The fallback is not
// checked against that range: a caller has to pass one that fits, as the zeros below do.
std::uint32_t childArg(const Json& args, std::string_view name, std::int64_t fallback) {
  auto value = optionalInt(args, name, 0, 2147483647);
  return static_cast<std::uint32_t>(value.value_or(fallback));
}

// A missing profile comes back as an empty string, which verifySecret's handler turns into "no
// profile named". A name that isProfile does not know is refused here, before any secret is tried.
std::string profileArg(const Json& args) {
  auto profile = optionalString(args, "profile");
  if (profile && !isProfile(*profile))
    throw std::invalid_argument("field 'profile' must be main or duress");
  return profile.value_or("");
}

// renameWallet and removeWallet named their wallet `id` before walletId. Only the name is
// copied: the arguments may hold a password.
Json walletIdOrId(const Json& args) {
  // The result holds at most the one key walletId, and walletId wins when both names are given.
  // For example {"id": "a1", "password": "x"} becomes {"walletId": "a1"}. With neither name the
  // object stays empty, and the lookup that receives it decides what that means.
  Json named = Json::object();
  if (auto id = walletIdArg(args)) {
    named["walletId"] = *id;
  } else if (const Json* given = optionalField(args, "id")) {
    // The old field is copied as it stands, whatever its JSON type, so checking it is left to the
    // wallet lookup.
    named["walletId"] = *given;
  }
  return named;
}

// Null tells the caller that no limit code is needed. Otherwise both figures go out, for example
// {"spent": 80, "limit": 100}.
Json limitCheckJson(const std::optional<LimitCheck>& check) {
  if (!check) return nullptr;
  return {{"spent", check->spent}, {"limit", check->limit}};
}

// Only changeAppPassword and decryptSeed ask for an unlocked wallet here. The others have to work
// from the setup or lock screen, so a requireUnlocked added to them would shut the user out.
void addPasswordCommands(Router& router, Engine& engine) {
  router.add("setAppPassword", "{password}",
             "first start: sets the application password (at least 8 characters) and unlocks",
             [&engine](const Json& args) -> Task<Json> {
               SecretString password = secretArg(args, "password");
               // This has to finish first: if it throws, the unlocked flag below is never set and
               // the state stays as it was.
               co_await setAppPassword(engine.walletContext(), std::move(password));
               // The setup screen goes straight on to adding a wallet.
               engine.wallet().state().unlocked = true;
               // Built after the flag is set, so the view already shows the wallet as unlocked.
               co_return stateView(engine.wallet());
             });
  router.add("checkAppPassword", "{password}", "whether the password opens the open profile",
             [&engine](const Json& args) -> Task<Json> {
               SecretString password = secretArg(args, "password");
               const bool ok =
                   co_await checkAppPassword(engine.walletContext(), std::move(password));
               co_return ok;
             });
  router.add("verifySecret", "{key: pwcheck|limitcheck, secret, profile?}",
             "whether the secret opens that proof record of the profile",
             [&engine](const Json& args) -> Task<Json> {
               std::string key = requireString(args, "key");
               // Limits the command to the two proof records, so a caller cannot have the secret
               // tried against another key.
               if (key != "pwcheck" && key != "limitcheck")
                 throw std::invalid_argument("field 'key' must be pwcheck or limitcheck");
               SecretString secret = secretArg(args, "secret");
               std::string profile = profileArg(args);
               std::optional<std::string> which;
               // An unnamed profile is passed as nullopt and not as an empty name, which leaves
               // the choice of profile to verifySecret.
               if (!profile.empty()) which = profile;
               const bool ok =
                   co_await verifySecret(engine.walletContext(), key, std::move(secret), which);
               co_return ok;
             });
  router.add("unlockWithPassword", "{password}",
             "tries the main and the duress password; gives whether one matched",
             [&engine](const Json& args) -> Task<Json> {
               SecretString password = secretArg(args, "password");
               const bool ok =
                   co_await unlockWithPassword(engine.walletContext(), std::move(password));
               co_return ok;
             });
  router.add("lockWallet", "{}", "locks and loads the main profile",
             [&engine](const Json&) -> Task<Json> {
               co_await lockWallet(engine.walletContext());
               // Read after the lock has finished, so the answer describes the main profile even
               // when the duress profile was open before.
               co_return stateView(engine.wallet());
             });
  router.add("changeAppPassword", "{current, new}",
             "re-encrypts every seed and check key of the open profile under the new password; "
             "sends progress {text} after each",
             [&engine](const Json& args) -> Task<Json> {
               requireUnlocked(engine.wallet());
               SecretString current = secretArg(args, "current");
               SecretString next = secretArg(args, "new");
               // The settings' button shows how far the re-encryption is.
               auto progress = [&engine](std::size_t done, std::size_t total) {
                 // The two counts fill {0} and {1} of the translated text: with 2 of 5 done the
                 // event reads "Перешифровано 2 з 5…".
                 engine.shell().emit(
                     "progress",
                     Json{{"text", translate("Перешифровано {0} з {1}…",
                                             std::vector<std::string>{std::to_string(done),
                                                                      std::to_string(total)})}});
               };
               // The progress callback is a local of this coroutine and holds the engine by
               // reference. Awaiting the change here keeps both usable until the last call to it.
               co_await changeAppPassword(engine.walletContext(), std::move(current),
                                          std::move(next), progress);
               co_return nullptr;
             });
  router.add("decryptSeed", "{walletId?, password}",
             "the seed phrase of a hot wallet, for the user to see; the passphrase is only flagged",
             [&engine](const Json& args) -> Task<Json> {
               requireUnlocked(engine.wallet());
               // The id is copied out of the account record as a string, so the work that follows
               // does not depend on a reference into the wallet state.
               std::string id = requireString(walletArg(args, engine.wallet()), "id");
               SecretString password = secretArg(args, "password");
               SecretPayload seed =
                   co_await decryptSeed(engine.walletContext(), std::move(id), std::move(password));
               co_return Json{{"mnemonic", std::string(seed.mnemonic.view())},
                              {"hasPassphrase", !seed.passphrase.empty()}};
             });
}

// BIP39 seeds (2048 rounds of PBKDF2) are made on the KDF pool too, away from the loop.
void addKeyCommands(Router& router, Engine& engine) {
  // Creating, normalizing and checking a phrase need no PBKDF2 rounds, so these three commands run
  // directly and skip the KDF pool.
  router.add("generateMnemonic", "{words?: 12|15|18|21|24}",
             "a new seed phrase for the user to write down", [](const Json& args) -> Task<Json> {
               // 24 words apply only when the field is missing. Another count goes to
               // generateMnemonic as given, since no range is set here.
               co_return generateMnemonic(optionalInt(args, "words").value_or(24));
             });
  router.add("normalizeMnemonic", "{text}", "trimmed, lower case, single spaces",
             [](const Json& args) -> Task<Json> {
               SecretString text = secretArg(args, "text");
               // The normalized phrase is a temporary, and its view is valid only until the end of
               // this statement. Building the std::string inside the same statement copies the
               // text in time.
               co_return std::string(normalizeMnemonic(text.view()).view());
             });
  router.add("isValidMnemonic", "{text}", "whether the text is a valid English BIP39 phrase",
             [](const Json& args) -> Task<Json> {
               SecretString text = secretArg(args, "text");
               co_return isValidMnemonic(text.view());
             });
  router.add("seedRoot", "{phrase, passphrase?}", "the master key's fingerprint and public key",
             [&engine](const Json& args) -> Task<Json> {
               SecretString phrase = secretArg(args, "phrase");
               // A missing passphrase becomes an empty one. BIP39 treats the two alike, so leaving
               // the field out and sending "" lead to the same root key.
               SecretString passphrase =
                   optionalSecretArg(args, "passphrase").value_or(SecretString());
               // The job captures its secrets by value because it runs on another thread: it then
               // owns what it reads and needs nothing from this coroutine's frame. The jobs below
               // follow the same pattern.
               auto job = [phrase, passphrase] {
                 crypto::ExtendedKey root = seedRoot(phrase.view(), passphrase.view());
                 // The root key stays inside the job; only its fingerprint and its public form are
                 // put in the answer.
                 return Json{{"fingerprint", root.fingerprint()}, {"xpub", root.toBase58Public()}};
               };
               co_return co_await engine.walletContext().kdf.run(std::move(job));
             });
  router.add("accountXpubs", "{phrase, passphrase?}", "the four account keys of a phrase",
             [&engine](const Json& args) -> Task<Json> {
               SecretString phrase = secretArg(args, "phrase");
               SecretString passphrase =
                   optionalSecretArg(args, "passphrase").value_or(SecretString());
               // The whole chain from phrase to JSON runs inside the job, so the private root is
               // gone when the handler resumes with the public keys.
               auto job = [phrase, passphrase] {
                 return xpubsToJson(accountXpubs(seedRoot(phrase.view(), passphrase.view())));
               };
               co_return co_await engine.walletContext().kdf.run(std::move(job));
             });
  router.add("findDuplicateWallet", "{mnemonic, passphrase?}",
             "the wallet of this profile with the same account keys, {walletId, name}, or null "
             "(nothing is stored and no password is needed)",
             [&engine](const Json& args) -> Task<Json> {
               SecretString phrase = secretArg(args, "mnemonic");
               SecretString passphrase =
                   optionalSecretArg(args, "passphrase").value_or(SecretString());
               // Only the evm account key leaves the job, and that one key is what existing
               // wallets are compared with. A phrase with a different passphrase has a different
               // root, so it does not count as the same wallet.
               auto job = [phrase, passphrase] {
                 return accountXpubs(seedRoot(phrase.view(), passphrase.view())).evm;
               };
               std::string evm = co_await engine.walletContext().kdf.run(std::move(job));
               // The state is read after the derivation has finished, so wallets added or removed
               // during the wait are taken into account.
               auto found = findDuplicateWallet(engine.wallet().state(), evm);
               co_return found ? *found : Json(nullptr);
             });
  router.add("makeHotAccount", "{name, phrase, passphrase?}",
             "the account record a phrase gives (nothing is stored)",
             [&engine](const Json& args) -> Task<Json> {
               std::string name = requireString(args, "name");
               SecretString phrase = secretArg(args, "phrase");
               SecretString passphrase =
                   optionalSecretArg(args, "passphrase").value_or(SecretString());
               // The name travels into the job with the secrets, because the complete account
               // record is built there.
               auto job = [name, phrase, passphrase] {
                 return makeHotAccount(name, phrase.view(), passphrase.view(), 0);
               };
               co_return co_await engine.walletContext().kdf.run(std::move(job));
             });
  router.add("newAccountId", "{}", "16 random lower-case hex digits",
             [](const Json&) -> Task<Json> { co_return newAccountId(); });
  router.add(
      "childPublicKey", "{xpub, change, index}",
      "hex of the compressed public key at change/index below an account key",
      [](const Json& args) -> Task<Json> {
        // A missing change or index counts as 0. The bound in childArg matters here, since BIP32
        // cannot derive hardened children from a public key alone.
        co_return toHex(childPublicKey(requireString(args, "xpub"), childArg(args, "change", 0),
                                       childArg(args, "index", 0)));
      });
  router.add("evmAddress", "{xpub, index?}", "the EIP-55 address at 0/index below the evm key",
             [](const Json& args) -> Task<Json> {
               // Index 0, the default, is the first address of the account. The key must be at
               // account level, because the step 0 and the index are added below it.
               co_return evmAddress(requireString(args, "xpub"), childArg(args, "index", 0));
             });
  router.add("tronAddress", "{xpub, index?}", "the TRON address at 0/index below the tron key",
             [](const Json& args) -> Task<Json> {
               co_return tronAddress(requireString(args, "xpub"), childArg(args, "index", 0));
             });
  router.add("keyPath", "{accountPath, change, index}", "the full key path text",
             [](const Json& args) -> Task<Json> {
               std::string path = requireString(args, "accountPath");
               (void)parsePath(path);  // only well-formed account paths
               co_return keyPath(path, childArg(args, "change", 0), childArg(args, "index", 0));
             });
  router.add(
      "evmSigningPath", "{index?}", "m/44'/60'/0'/0/index",
      [](const Json& args) -> Task<Json> { co_return evmSigningPath(childArg(args, "index", 0)); });
  router.add("tronSigningPath", "{index?}", "m/44'/195'/0'/0/index",
             [](const Json& args) -> Task<Json> {
               co_return tronSigningPath(childArg(args, "index", 0));
             });
  router.add("parsePath", "{text}", "the 32-bit child numbers of a key path",
             [](const Json& args) -> Task<Json> {
               Json numbers = Json::array();
               // Hardened steps carry the top bit in BIP32 numbering: 44' is 44 + 2147483648 =
               // 2147483692, while a plain 5 stays 5. The order of the path is kept.
               for (auto n : parsePath(requireString(args, "text"))) numbers.push_back(n);
               co_return numbers;
             });
}

// These handlers check the lock first and the arguments second, so with a locked wallet even a
// malformed request fails on the lock.
void addWalletListCommands(Router& router, Engine& engine) {
  router.add(
      "addHotWallet", "{name?, phrase, passphrase?, password}",
      "stores a hot wallet encrypted under the application password; gives its record",
      [&engine](const Json& args) -> Task<Json> {
        requireUnlocked(engine.wallet());
        // An empty string stands for "no name given"; what the wallet is then called is left to
        // addHotWallet.
        std::string name = optionalString(args, "name").value_or("");
        SecretString phrase = secretArg(args, "phrase");
        SecretString passphrase = optionalSecretArg(args, "passphrase").value_or(SecretString());
        SecretString password = secretArg(args, "password");
        co_return co_await addHotWallet(engine.walletContext(), std::move(name), std::move(phrase),
                                        std::move(passphrase), std::move(password));
      });
  router.add("addDeviceWallet", "{name?, fingerprint, xpubs: {evm, tron, btc, btcTest}}",
             "adds a cold wallet from the device's keys; gives its record",
             [&engine](const Json& args) -> Task<Json> {
               requireUnlocked(engine.wallet());
               std::string name = optionalString(args, "name").value_or("");
               // The bounds make the narrowing cast exact: 4294967295 still fits in 32 bits, and a
               // negative or larger number is refused and cannot wrap round to some other
               // fingerprint.
               auto fingerprint =
                   static_cast<std::uint32_t>(requireInt(args, "fingerprint", 0, UINT32_MAX));
               AccountXpubs xpubs = xpubsFromJson(requireField(args, "xpubs"));
               co_return co_await addDeviceWallet(engine.walletContext(), std::move(name),
                                                  fingerprint, std::move(xpubs));
             });
  router.add("renameWallet", "{walletId?, name}",
             "renames a wallet (a blank name keeps the old one)",
             [&engine](const Json& args) -> Task<Json> {
               // walletIdOrId maps the older field name first, then walletArg finds the account,
               // and its own id is taken from the record. Renaming therefore works on the stored
               // id and not on the text of the request.
               std::string id = requireString(walletArg(walletIdOrId(args), engine.wallet()), "id");
               std::string name = requireString(args, "name");
               co_await renameWallet(engine.walletContext(), std::move(id), std::move(name));
               // The complete list is returned, read after the rename, so the caller can replace
               // its copy.
               co_return engine.wallet().state().accounts;
             });
  router.add("removeWallet", "{walletId, password}",
             "removes a wallet with its seed and value snapshots; gives the wallets left",
             [&engine](const Json& args) -> Task<Json> {
               // Uses namedWalletArg where renaming uses walletArg, in line with the usage text,
               // which makes walletId optional there and required here.
               std::string id =
                   requireString(namedWalletArg(walletIdOrId(args), engine.wallet()), "id");
               SecretString password = secretArg(args, "password");
               // The wallet's inheritance ends first; a service that refuses stops the removal.
               if (hasInheritance(engine.wallet(), id)) {
                 // The password is tested before the inheritance is touched. Otherwise a wrong one
                 // would end the inheritance and only then fail, leaving the wallet in place
                 // without it. It is passed without std::move because the removal below still
                 // needs it.
                 if (!co_await checkAppPassword(engine.walletContext(), password))
                   throw UserError(translate("Невірний пароль"));
                 co_await removeInheritanceOf(engine, id);
               }
               // The last use of both the id and the password, so they can be moved only here;
               // moving either one earlier would hand an emptied value to this call.
               co_await removeWallet(engine.walletContext(), std::move(id), std::move(password));
               co_return engine.wallet().state().accounts;
             });
}

// The commands of the duress profile and the daily limit. Each one asks for an unlocked wallet
// before anything else, including those that only read a figure.
void addProtectionCommands(Router& router, Engine& engine) {
  router.add("setupDuress", "{mainPassword, duressPassword, decoyPhrase?}",
             "sets up the duress profile; gives the decoy's phrase and TRON address",
             [&engine](const Json& args) -> Task<Json> {
               requireUnlocked(engine.wallet());
               SecretString mainPassword = secretArg(args, "mainPassword");
               SecretString duressPassword = secretArg(args, "duressPassword");
               // Without a decoy phrase the value stays nullopt, so setupDuress can tell "none
               // given" from an empty text.
               std::optional<SecretString> decoy = optionalSecretArg(args, "decoyPhrase");
               std::string phrase =
                   co_await setupDuress(engine.walletContext(), std::move(mainPassword),
                                        std::move(duressPassword), std::move(decoy));
               // The settings screen shows the decoy's TRON address to fund it. Inside the
               // duress profile the phrase comes back as given, perhaps not a valid one.
               Json answer{{"phrase", phrase}, {"tronAddress", nullptr}};
               // The address stays null when the phrase is not valid BIP39, so the caller must be
               // ready for a phrase without an address.
               if (isValidMnemonic(phrase)) {
                 // setupDuress returns only the phrase, so the keys are derived again for the
                 // address. No passphrase is passed, so the address belongs to the bare phrase.
                 auto job = [phrase] { return accountXpubs(seedRoot(phrase)).tron; };
                 std::string tronKey = co_await engine.walletContext().kdf.run(std::move(job));
                 answer["tronAddress"] = tronAddress(tronKey);
               }
               co_return answer;
             });
  router.add("removeDuress", "{mainPassword}", "removes the duress profile",
             [&engine](const Json& args) -> Task<Json> {
               requireUnlocked(engine.wallet());
               SecretString mainPassword = secretArg(args, "mainPassword");
               co_await removeDuress(engine.walletContext(), std::move(mainPassword));
               co_return stateView(engine.wallet());
             });
  router.add("setDailyLimit", "{amount: dollars, newCode?, currentCode?}",
             "sets the daily dollar limit of hot wallets (0 turns it off and drops the code)",
             [&engine](const Json& args) -> Task<Json> {
               requireUnlocked(engine.wallet());
               const double amount = requireNumber(args, "amount");
               // Both codes stay optional down to setDailyLimit, so a missing code remains
               // distinct from an empty one and the rules about which is needed are kept in one
               // place.
               std::optional<SecretString> newCode = optionalSecretArg(args, "newCode");
               std::optional<SecretString> currentCode = optionalSecretArg(args, "currentCode");
               co_await setDailyLimit(engine.walletContext(), amount, std::move(newCode),
                                      std::move(currentCode));
               co_return stateView(engine.wallet());
             });
  router.add("checkLimitCode", "{code}", "whether the limit code is right",
             [&engine](const Json& args) -> Task<Json> {
               requireUnlocked(engine.wallet());
               SecretString code = secretArg(args, "code");
               const bool ok = co_await checkLimitCode(engine.walletContext(), std::move(code));
               co_return ok;
             });
  router.add("spentLast24h", "{}", "dollars sent from hot wallets in 24 hours on main networks",
             [&engine](const Json&) -> Task<Json> {
               requireUnlocked(engine.wallet());
               co_return spentLast24h(engine.wallet());
             });
  router.add("limitCheckNeeded", "{walletId?, options: {isTransfer?, usd?: dollars}}",
             "null, or {spent, limit} when signing needs the limit code",
             [&engine](const Json& args) -> Task<Json> {
               requireUnlocked(engine.wallet());
               // The account is held by reference into the wallet state. That works because
               // nothing is awaited between here and its use; an await in between could let the
               // account list change under it.
               const Json& account = walletArg(args, engine.wallet());
               const Json* options = optionalField(args, "options");
               // Missing options count as an empty object, so limitCheckNeeded is given an object
               // in that case too and never a null pointer.
               co_return limitCheckJson(
                   limitCheckNeeded(engine.wallet(), account, options ? *options : Json::object()));
             });
}

}  // namespace

// The single entry point for the groups above. The handlers keep the engine by reference, so it
// must outlive the router or at least every call made through it.
void registerWalletCommands(Router& router, Engine& engine) {
  addPasswordCommands(router, engine);
  addKeyCommands(router, engine);
  addWalletListCommands(router, engine);
  addProtectionCommands(router, engine);
}

}  // namespace quarnel::app
