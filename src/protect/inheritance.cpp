/*
 * Builds the kit that lets an heir restore a wallet, and later reverses it. Setup runs
 * createInheritanceKit, which splits the phrase, draws the code's random parts and seals the
 * middle share under the code's key text. Recovery runs openInheritance, which parses the code,
 * opens the sealed share with that key and joins it with the heir's words. Both directions meet in
 * inheritanceChecksum and the fixed part lengths, so a change to either makes codes already handed
 * out unreadable. Nothing is kept between calls.
 */
#include "protect/inheritance.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "core/errors.h"
#include "core/hex.h"
#include "core/translate.h"
#include "crypto/base32.h"
#include "crypto/bip39.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "crypto/slip39.h"

namespace quarnel::protect {

namespace {

using crypto::SecretString;

// These lengths follow from the random bytes drawn in createInheritanceKit at 5 bits a character:
// 10 bytes give 16, 20 bytes give 32, and two checksum characters bring the code to 50.
constexpr std::size_t kIdLength = 16;
constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kCodeLength = 50;

[[noreturn]] void fail(std::string_view source) {
  throw UserError(translate(source));
}

bool isCrockford(char c) {
  return crypto::kCrockfordAlphabet.find(c) != std::string_view::npos;
}

}  // namespace

bool isInactivityChoice(std::int64_t days) {
  return std::find(kInactivityChoices.begin(), kInactivityChoices.end(), days) !=
         kInactivityChoices.end();
}

// Two characters carry 10 bits: the whole first digest byte and the top two bits of the second.
// About one wrong code in 1024 still passes, and is then left for openSecret to reject.
std::string inheritanceChecksum(std::string_view first48) {
  const auto digest = crypto::sha256(asBytes(first48));
  const std::uint8_t head[2] = {digest[0], digest[1]};
  return crypto::crockfordEncode(ByteView(head, 2)).substr(0, 2);
}

SecretString formatInheritanceCode(std::string_view id, std::string_view key) {
  SecretString plain(id);
  plain.append(key);
  const std::string checksum = inheritanceChecksum(plain.view());
  plain.append(checksum);
  SecretString grouped;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // Dashes go before characters 4, 8 up to 48, so 50 characters become 62. The checksum was
    // taken before grouping, over the text without dashes.
    if (i > 0 && i % 4 == 0) grouped.push_back('-');
    grouped.push_back(plain.view()[i]);
  }
  return grouped;
}

InheritanceKit createInheritanceKit(const SecretPayload& seed, const ScryptParams& params) {
  std::vector<SecretString> shares = crypto::splitSeed(seed.mnemonic.view(), 2, 3);
  if (shares.size() != 3) throw std::logic_error("inheritance split gave no three shares");
  InheritanceKit kit;
  kit.id = crypto::crockfordEncode(crypto::randomBytes(10));
  const crypto::SecretBytes keyBytes = crypto::randomSecret(20);
  // The encoder returns an ordinary string, so the key text is copied into a SecretString and the
  // first buffer is zeroed.
  std::string keyText = crypto::crockfordEncode(ByteView(keyBytes.data(), keyBytes.size()));
  const SecretString key(keyText);
  crypto::memzero(keyText.data(), keyText.size());
  kit.token = toHex(crypto::randomBytes(16));
  kit.code = formatInheritanceCode(kit.id, key.view());
  // The shares carry only the phrase, so the passphrase travels with the server's share. The
  // password is the key's text, not its raw bytes, because text is what parseInheritanceCode gives
  // back.
  SecretPayload server{std::move(shares[1]), seed.passphrase};
  kit.blob = recordToJson(sealSecret(server, key.view(), params));
  kit.heirShare = std::move(shares[0]);
  kit.spareShare = std::move(shares[2]);
  return kit;
}

InheritanceCode parseInheritanceCode(std::string_view text) {
  SecretString plain;
  for (char c : text) {
    if (c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
      continue;
    // Upper-casing must come before the look-alike replacements, so that "o", "i" and "l" are
    // caught too: "ol7" becomes "017".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'O') c = '0';
    if (c == 'I' || c == 'L') c = '1';
    plain.push_back(c);
  }
  // Other white space (a no-break space pasted from a document) is removed too.
  SecretString cleaned;
  std::string_view rest = plain.view();
  while (!rest.empty()) {
    const auto lead = static_cast<unsigned char>(rest.front());
    if (rest.starts_with("\xC2\xA0")) {
      rest.remove_prefix(2);
    } else if (lead == 0xE2 && rest.size() >= 3 && static_cast<unsigned char>(rest[1]) == 0x80 &&
               (static_cast<unsigned char>(rest[2]) <= 0x8A ||
                static_cast<unsigned char>(rest[2]) == 0xAF ||
                static_cast<unsigned char>(rest[2]) == 0xA8 ||
                static_cast<unsigned char>(rest[2]) == 0xA9)) {
      rest.remove_prefix(3);
    } else {
      cleaned.push_back(rest.front());
      rest.remove_prefix(1);
    }
  }
  const std::string_view code = cleaned.view();
  // The length is tested first, which keeps the slices below in range. Any other non-ASCII byte
  // was kept by the loop and fails the alphabet test here.
  if (code.size() != kCodeLength || !std::all_of(code.begin(), code.end(), isCrockford))
    fail("Код спадщини має 50 символів (букви й цифри)");
  if (inheritanceChecksum(code.substr(0, kIdLength + kKeyLength)) !=
      code.substr(kIdLength + kKeyLength))
    fail("У коді спадщини помилка: перевірте кожен символ");
  return {std::string(code.substr(0, kIdLength)), SecretString(code.substr(kIdLength, kKeyLength))};
}

SecretString normalizeHeirWords(std::string_view text) {
  return crypto::normalizeMnemonic(text);
}

void requireHeirWordCount(std::string_view normalizedWords) {
  // Counting spaces is right only for trimmed, single-spaced text, so pass the result of
  // normalizeHeirWords. Empty text has no space either and would otherwise count as one word.
  const std::size_t words = normalizedWords.empty()
                                ? 0
                                : static_cast<std::size_t>(std::count(normalizedWords.begin(),
                                                                      normalizedWords.end(), ' ')) +
                                      1;
  if (words != 20 && words != 23 && words != 27 && words != 30 && words != 33)
    fail("Має бути 20 або 33 слова");
}

SecretPayload openInheritance(std::string_view code, std::string_view heirWords, const Json& blob) {
  const InheritanceCode parsed = parseInheritanceCode(code);
  std::optional<EncryptedSecret> record;
  if (blob.is_string()) {
    // Parsing without exceptions leaves the record empty for malformed text, which then ends in
    // the same message as a wrong key.
    const Json inner = Json::parse(blob.get_ref<const std::string&>(), nullptr, false);
    if (!inner.is_discarded()) record = parseRecord(inner);
  } else {
    record = parseRecord(blob);
  }
  std::optional<SecretPayload> server;
  if (record) server = openSecret(*record, parsed.key.view());
  if (!server) fail("Код спадщини не підходить до збереженої частини");
  const SecretString heir = normalizeHeirWords(heirWords);
  // The opened payload's mnemonic field holds a SLIP-39 share here, not a phrase; restoreSeed
  // turns the two shares into the phrase.
  const std::vector<SecretString> shares = {heir, server->mnemonic};
  SecretPayload out;
  out.mnemonic = crypto::restoreSeed(shares);
  out.passphrase = std::move(server->passphrase);
  return out;
}

std::string longLocalDate(std::int64_t ms) {
  static constexpr std::string_view kUk[] = {"січня",   "лютого", "березня",   "квітня",
                                             "травня",  "червня", "липня",     "серпня",
                                             "вересня", "жовтня", "листопада", "грудня"};
  static constexpr std::string_view kRu[] = {"января",   "февраля", "марта",  "апреля",
                                             "мая",      "июня",    "июля",   "августа",
                                             "сентября", "октября", "ноября", "декабря"};
  static constexpr std::string_view kEn[] = {"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  const std::string day = std::to_string(local.tm_mday);
  const std::string year = std::to_string(local.tm_year + 1900);
  // tm_mon counts from 0, as the name tables do; the clamp keeps the index inside them.
  const int month = std::clamp(local.tm_mon, 0, 11);
  const std::string lang = currentLanguage();
  if (lang == "en") return std::string(kEn[month]) + " " + day + ", " + year;
  if (lang == "ru") return day + " " + std::string(kRu[month]) + " " + year + " г.";
  // Ukrainian serves every language other than "en" and "ru".
  return day + " " + std::string(kUk[month]) + " " + year + " р.";
}

}  // namespace quarnel::protect
