#pragma once
// Inheritance: a hot wallet's seed split 2 of 3 with SLIP-39. The heir keeps one share and a
// 50-character inheritance code; the service keeps the second share encrypted under a key that
// exists only inside the code; a spare share goes to a second trusted person. Any two restore
// the wallet; the service releases its share only after the owner has stayed away.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/event_loop.h"
#include "core/json.h"
#include "crypto/secure_buffer.h"
#include "wallet/secret_payload.h"
#include "wallet/secret_record.h"

namespace quarnel::protect {

/// The inactivity periods the owner can choose, in days; 180 is preselected.
inline constexpr std::array<int, 4> kInactivityChoices = {90, 180, 365, 730};
inline constexpr int kDefaultInactivityDays = 180;
/// Days between an heir's request and the release, as the texts state them.
inline constexpr int kClaimWaitDays = 14;
/// How often the arrangements are renewed while the main profile stays unlocked.
inline constexpr Millis kRenewalIntervalMs = 21600000;

/// Whether `days` is one of kInactivityChoices.
[[nodiscard]] bool isInactivityChoice(std::int64_t days);

/// Made once at setup and shown; never stored.
struct InheritanceKit {
  std::string id;                   ///< 16 Crockford base32 characters, the service's key
  std::string token;                ///< 32 lower-case hex digits proving ownership to the service
  crypto::SecretString code;        ///< the inheritance code, grouped by four with "-"
  crypto::SecretString heirShare;   ///< SLIP-39 member 0
  crypto::SecretString spareShare;  ///< SLIP-39 member 2
  Json blob;                        ///< member 1 with the passphrase, as an EncryptedSecret record
};

/// The two parts of an inheritance code.
struct InheritanceCode {
  std::string id;            ///< characters 1-16
  crypto::SecretString key;  ///< characters 17-48, the blob's password
};

/// The two checksum characters of the first 48 characters of a code: the first 10 bits of
/// SHA-256 of their UTF-8 text, in Crockford base32.
[[nodiscard]] std::string inheritanceChecksum(std::string_view first48);

/// The code of `id` (16 characters) and `key` (32 characters): id, key and checksum, in groups
/// of four joined by "-" (twelve groups of four and one of two).
[[nodiscard]] crypto::SecretString formatInheritanceCode(std::string_view id, std::string_view key);

/// The kit of a wallet's seed: the entropy of `seed.mnemonic` split into one group of three
/// shares with threshold 2, fresh id, key and token, and the server share sealed with the
/// passphrase under the key text with `params`. Raises UserError "Невірна сід-фраза" for a
/// phrase that is not valid English BIP39.
[[nodiscard]] InheritanceKit createInheritanceKit(const SecretPayload& seed,
                                                  const ScryptParams& params = kRecordParams);

/// Reads what the heir typed: upper-cased, white space and "-" removed, O read as 0, I and L
/// as 1. Raises UserError "Код спадщини має 50 символів (букви й цифри)" unless 50 Crockford
/// characters remain, "У коді спадщини помилка: перевірте кожен символ" when the checksum
/// does not hold.
[[nodiscard]] InheritanceCode parseInheritanceCode(std::string_view text);

/// The heir's words trimmed, lower-cased and single-spaced.
[[nodiscard]] crypto::SecretString normalizeHeirWords(std::string_view text);
/// Raises UserError "Має бути 20 або 33 слова" unless the normalised words have the length of a
/// SLIP-39 share of a BIP39 phrase: 20 or 33, and 23, 27 or 30 for 15-, 18- and 21-word phrases,
/// so that the kit of such a wallet opens too.
void requireHeirWordCount(std::string_view normalizedWords);

/// The wallet's phrase and passphrase from the code, the heir's words and the released blob
/// (a record, or its JSON text). Raises the code's messages, "Код спадщини не підходить до
/// збереженої частини" when the key does not open the blob, the share messages of SLIP-39, and
/// "Відновлений секрет не схожий на сід-фразу BIP39".
[[nodiscard]] SecretPayload openInheritance(std::string_view code, std::string_view heirWords,
                                            const Json& blob);

/// `ms` since the epoch as a local date in the interface language: numeric day, the month's
/// full name, numeric year ("5 березня 2027 р.", "March 5, 2027", "5 марта 2027 г.").
[[nodiscard]] std::string longLocalDate(std::int64_t ms);

}  // namespace quarnel::protect
