/*
 * Turns the JSON arguments of the SLIP-39 commands into secret buffers, hands the share arithmetic
 * to the engine's kdf runner and answers with JSON. The helpers in the unnamed namespace read and
 * check one argument each and throw std::invalid_argument, so malformed input fails before a job
 * is queued. Each job captures its inputs by value and therefore depends on neither the arguments
 * nor the handler's locals. seedBackupInfo, and splitSeed when no phrase is given, decrypt a
 * stored seed and need an unlocked wallet; the other paths work on their arguments alone.
 */
#include "app/shamir_commands.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/args.h"
#include "app/state_commands.h"
#include "core/hex.h"
#include "crypto/slip39.h"
#include "wallet/passwords.h"

namespace quarnel::app {
namespace {

using crypto::SecretBytes;
using crypto::SecretString;

// gcc 12 miscompiles some temporaries inside co_await expressions: every handler names its
// arguments before it awaits.

SecretString secretText(const Json& args, std::string_view name) {
  const Json& value = requireField(args, name);
  if (!value.is_string())
    throw std::invalid_argument("field '" + std::string(name) + "' must be a string");
  // get_ref borrows the string inside the JSON value; get<std::string>() would create one more
  // ordinary copy of the secret on the way.
  return SecretString(value.get_ref<const std::string&>());
}

// An absent field and an explicit null both give an empty secret, so callers cannot tell an
// omitted passphrase from "". Any other type that is not text throws.
SecretString optionalSecretText(const Json& args, std::string_view name) {
  const Json* value = optionalField(args, name);
  if (!value || value->is_null()) return {};
  if (!value->is_string())
    throw std::invalid_argument("field '" + std::string(name) + "' must be a string");
  return SecretString(value->get_ref<const std::string&>());
}

// The hex digits of a secret straight into a wiping buffer.
SecretBytes secretHex(const Json& args, std::string_view name) {
  const SecretString text = secretText(args, name);
  std::string_view digits = text.view();
  // The prefix is optional and is not counted as digits: "0xa5" and "a5" both give the single byte
  // 165.
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The size rounds down for an odd number of digits, but then ok starts false, the loop never
  // runs and the check at the end throws. "abc" gets a one-byte buffer that is never returned.
  SecretBytes out(digits.size() / 2);
  bool ok = digits.size() % 2 == 0;
  for (std::size_t i = 0; ok && i < out.size(); ++i) {
    const int hi = nibble(digits[2 * i]), lo = nibble(digits[2 * i + 1]);
    ok = hi >= 0 && lo >= 0;
    // The first digit is the high half: for "a5", hi is 10 and lo is 5, so 10 << 4 | 5 is 165. A
    // bad digit gives -1 and must be caught before this shift.
    if (ok) out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  // The message names the field only and never quotes the digits, because they are the secret.
  if (!ok) throw std::invalid_argument("field '" + std::string(name) + "' must be hex digits");
  return out;
}

// Either `shares`, a list of share texts, or `text`, pasted shares to be cut apart.
std::vector<SecretString> sharesArg(const Json& args) {
  // A non-null `shares` wins when both fields are present; an explicit null counts as absent and
  // falls through to `text`. An empty list passes here and is returned as an empty vector.
  if (const Json* list = optionalField(args, "shares"); list && !list->is_null()) {
    if (!list->is_array()) throw std::invalid_argument("field 'shares' must be a list of texts");
    std::vector<SecretString> shares;
    for (const Json& item : *list) {
      if (!item.is_string()) throw std::invalid_argument("field 'shares' must be a list of texts");
      shares.emplace_back(item.get_ref<const std::string&>());
    }
    return shares;
  }
  if (optionalField(args, "text")) return crypto::cutShares(secretText(args, "text").view());
  throw std::invalid_argument("field 'shares' (a list of texts) or 'text' is required");
}

std::vector<crypto::Slip39Group> groupsArg(const Json& args) {
  const Json& list = requireField(args, "groups");
  const char* shape = "field 'groups' must be a list of {threshold, count} (1 to 16 each)";
  if (!list.is_array()) throw std::invalid_argument(shape);
  std::vector<crypto::Slip39Group> groups;
  for (const Json& item : list) {
    if (!item.is_object()) throw std::invalid_argument(shape);
    // requireInt's own message would speak of one inner field without saying which group it
    // belongs to, so its error is replaced by the one that shows the whole expected shape.
    try {
      groups.push_back({static_cast<int>(requireInt(item, "threshold", 0, 255)),
                        static_cast<int>(requireInt(item, "count", 0, 255))});
    } catch (const std::invalid_argument&) {
      throw std::invalid_argument(shape);
    }
  }
  return groups;
}

// Any `threshold` of the `count` shares are enough to restore the phrase.
struct Scheme {
  int threshold;
  int count;
};

// Only these two schemes are accepted. A missing field means 2of3, that is, three shares of which
// two suffice.
Scheme schemeArg(const Json& args) {
  const std::string scheme = optionalString(args, "scheme").value_or("2of3");
  if (scheme == "2of3") return {2, 3};
  if (scheme == "3of5") return {3, 5};
  throw std::invalid_argument("field 'scheme' must be 2of3 or 3of5");
}

// JSON holds ordinary strings, so the texts leave their SecretString here. Use it only for
// building an answer, not for passing shares between steps.
Json textsJson(const std::vector<SecretString>& texts) {
  Json out = Json::array();
  for (const SecretString& t : texts) out.push_back(std::string(t.view()));
  return out;
}

}  // namespace

void registerShamirCommands(Router& router, Engine& engine) {
  router.add("slip39Split",
             "{secret: hex, groups: [{threshold, count}], groupThreshold?: 1, extendable?: true, "
             "iterationExponent?: 1, passphrase?: \"\"}",
             "SLIP-39 shares of a secret, for each group its list of shares",
             [&engine](const Json& args) -> Task<Json> {
               SecretBytes secret = secretHex(args, "secret");
               std::vector<crypto::Slip39Group> groups = groupsArg(args);
               const int groupThreshold =
                   static_cast<int>(optionalInt(args, "groupThreshold", 0, 255).value_or(1));
               const bool extendable = optionalBool(args, "extendable").value_or(true);
               const int exponent =
                   static_cast<int>(optionalInt(args, "iterationExponent", 0, 15).value_or(1));
               SecretString passphrase = optionalSecretText(args, "passphrase");
               // The job owns copies of everything it reads, so it stays valid wherever and
               // whenever the runner executes it.
               auto job = [secret, groups, groupThreshold, extendable, exponent, passphrase] {
                 crypto::Slip39Options options;
                 options.groups = groups;
                 options.groupThreshold = groupThreshold;
                 options.extendable = extendable;
                 options.iterationExponent = exponent;
                 // This is a view into the job's own captured passphrase, which outlives the
                 // slip39Split call below.
                 options.passphrase = passphrase.view();
                 Json out = Json::array();
                 // The nesting follows the groups: [{2, 3}, {3, 5}] answers with two lists, the
                 // first of three shares and the second of five.
                 for (const auto& group : crypto::slip39Split(secret, options))
                   out.push_back(textsJson(group));
                 return Json{{"groups", std::move(out)}};
               };
               co_return co_await engine.walletContext().kdf.run(std::move(job));
             });
  router.add("slip39Combine", "{shares: [text] | text, passphrase?: \"\"}",
             "the master secret (hex) of a set of SLIP-39 shares",
             [&engine](const Json& args) -> Task<Json> {
               std::vector<SecretString> shares = sharesArg(args);
               SecretString passphrase = optionalSecretText(args, "passphrase");
               auto job = [shares, passphrase] {
                 // SLIP-39 cannot detect a wrong passphrase: valid shares with another passphrase
                 // combine without an error into a different secret. The caller must not read
                 // success as proof that the passphrase was right.
                 const SecretBytes secret = crypto::slip39Combine(shares, passphrase.view());
                 return Json{{"secret", toHex(secret)}};
               };
               co_return co_await engine.walletContext().kdf.run(std::move(job));
             });
  router.add("seedBackupInfo", "{walletId?, password}",
             "whether a hot wallet's seed, opened with the password, has a BIP39 passphrase",
             [&engine](const Json& args) -> Task<Json> {
               // The lock check comes first because walletArg looks the wallet up in the open
               // profile.
               requireUnlocked(engine.wallet());
               std::string id = requireString(walletArg(args, engine.wallet()), "id");
               SecretString password = secretText(args, "password");
               SecretPayload seed =
                   co_await decryptSeed(engine.walletContext(), std::move(id), std::move(password));
               // The whole seed has to be decrypted to learn this, but only the flag goes into the
               // answer; the payload ends with the handler.
               co_return Json{{"hasPassphrase", !seed.passphrase.empty()}};
             });
  router.add("splitSeed", "{walletId?, password, scheme?: 2of3|3of5} | {phrase, scheme?}",
             "the SLIP-39 shares of a hot wallet's phrase (or of a given phrase), one group",
             [&engine](const Json& args) -> Task<Json> {
               // Read before anything else, so a misspelt scheme fails before the password is used
               // and a seed is decrypted.
               const Scheme scheme = schemeArg(args);
               SecretString phrase;
               bool hasPassphrase = false;
               // The presence of `phrase` alone picks the branch. With it, walletId and password
               // are ignored, the wallet may be locked, and hasPassphrase stays false because
               // nothing here could tell.
               if (optionalField(args, "phrase")) {
                 phrase = secretText(args, "phrase");
               } else {
                 requireUnlocked(engine.wallet());
                 std::string id = requireString(walletArg(args, engine.wallet()), "id");
                 SecretString password = secretText(args, "password");
                 SecretPayload seed = co_await decryptSeed(engine.walletContext(), std::move(id),
                                                           std::move(password));
                 phrase = std::move(seed.mnemonic);
                 // The shares are made from the mnemonic alone. This flag lets the caller tell the
                 // user that the passphrase is not in them and must be kept separately.
                 hasPassphrase = !seed.passphrase.empty();
               }
               auto job = [phrase, scheme] {
                 return crypto::splitSeed(phrase.view(), scheme.threshold, scheme.count);
               };
               std::vector<SecretString> shares =
                   co_await engine.walletContext().kdf.run(std::move(job));
               co_return Json{{"shares", textsJson(shares)},
                              {"threshold", scheme.threshold},
                              {"count", scheme.count},
                              {"hasPassphrase", hasPassphrase}};
             });
  router.add("restoreSeed", "{text} | {shares: [text]}",
             "the BIP39 phrase of SLIP-39 shares (pasted text is cut into shares first)",
             [&engine](const Json& args) -> Task<Json> {
               std::vector<SecretString> shares = sharesArg(args);
               // No passphrase is taken here, unlike in slip39Combine, and no wallet is read, so
               // restoring works while locked.
               auto job = [shares] { return crypto::restoreSeed(shares); };
               SecretString phrase = co_await engine.walletContext().kdf.run(std::move(job));
               co_return Json{{"phrase", std::string(phrase.view())}};
             });
}

}  // namespace quarnel::app
