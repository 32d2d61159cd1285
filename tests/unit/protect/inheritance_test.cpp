/*
 * Checks the inheritance kit, which splits a wallet phrase into three shares, two of which restore
 * it. One share is encrypted with the passphrase in a blob, under a key carried by a printed code.
 * The heir's path runs from the typed code to its id and key, from the key to the server share in
 * the blob, and from that share plus the heir's words to the phrase. Refusals are compared by
 * their exact Ukrainian text, so the tests depend on the interface language, which is shared
 * state.
 */
#include "protect/inheritance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/translate.h"
#include "crypto/base32.h"
#include "crypto/slip39.h"

namespace quarnel::protect {
namespace {

using crypto::SecretString;

constexpr const char* kPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
// A low scrypt cost keeps the many key derivations quick. The record stores its own parameters, so
// opening it needs no reminder of these.
constexpr ScryptParams kFast{1024, 8, 1};
// Its checksum "P3" was computed apart from this program (Python's hashlib over the 48
// characters, the first two bytes in Crockford base32).
constexpr const char* kCode = "0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ-0123-4567-89AB-CDEF-P3";
// 16 characters of id and 32 of key, at five bits each, with two checksum characters make the 50
// that a code must have.
constexpr const char* kId = "0123456789ABCDEF";
constexpr const char* kKey = "GHJKMNPQRSTVWXYZ0123456789ABCDEF";

constexpr const char* kLengthMessage = "Код спадщини має 50 символів (букви й цифри)";
constexpr const char* kChecksumMessage = "У коді спадщини помилка: перевірте кожен символ";

// Only a UserError becomes text. Another exception escapes and fails the test, so an internal
// error cannot pass for a refusal.
std::string failureOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const UserError& e) {
    return e.what();
  }
  return "(accepted)";
}

std::string plainCode(std::string grouped) {
  std::erase(grouped, '-');
  return grouped;
}

TEST(InheritanceCode, IsIdKeyAndTheTenBitChecksumInGroupsOfFour) {
  EXPECT_EQ(formatInheritanceCode(kId, kKey).view(), kCode);
  const InheritanceCode parsed = parseInheritanceCode(kCode);
  EXPECT_EQ(parsed.id, kId);
  EXPECT_EQ(parsed.key.view(), kKey);
}

TEST(InheritanceCode, TheWaysAHeirTypesItAreRead) {
  const std::string plain = plainCode(kCode);
  std::string lower = plain;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string spaced = kCode;
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  // O for 0 and I, L for 1, in either case.
  std::string lookalikes = plain;
  // Positions 0, 1 and 33 hold 0, 1 and 1 in the plain code (the key starts at 16, so its second 1
  // is at 33). Each gets a letter that must be read back as that digit.
  lookalikes[0] = 'O';
  lookalikes[1] = 'i';
  lookalikes[33] = 'L';
  // The last entry mixes a space, a tab, a dash and a no-break space. The latter is two bytes in
  // UTF-8, so removing ASCII white space alone would leave it behind.
  for (const std::string& typed :
       {lower, spaced, lookalikes, "  " + std::string(kCode) + "\n", plain,
        std::string("0123 4567\t89AB-CDEF\u00a0GHJK MNPQRSTVWXYZ0123456789ABCDEFP3")}) {
    SCOPED_TRACE(typed);
    const InheritanceCode parsed = parseInheritanceCode(typed);
    EXPECT_EQ(parsed.id, kId);
    EXPECT_EQ(parsed.key.view(), kKey);
  }
}

TEST(InheritanceCode, WrongLengthsAndLettersAreRefusedWithTheLengthMessage) {
  const std::string plain = plainCode(kCode);
  std::string withU = plain;
  withU[5] = 'U';
  // A letter outside the alphabet gets the length message even when 50 characters were typed, as
  // with U and the asterisk. The checksum message is left for codes that are well formed.
  for (const std::string& typed : {plain.substr(0, 49), plain + "0", withU, std::string(),
                                   plain.substr(0, 48), plain.substr(0, 49) + "*"}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(failureOf([&] { (void)parseInheritanceCode(typed); }), kLengthMessage);
  }
}

// Every single-character change of the code: refused by the checksum except where the 10-bit
// checksum happens to match (about one in 1024), or read back as the same code when the
// change is a look-alike.
TEST(InheritanceCode, OneChangedCharacterIsCaughtByTheChecksum) {
  const std::string plain = plainCode(kCode);
  int changes = 0, accepted = 0;
  for (std::size_t at = 0; at < plain.size(); ++at) {
    // The alphabet has 32 letters and one is the original, so each of the 50 places gives 31
    // changes, 1550 in all. About 1.5 of them would match by chance. The code is fixed, so the
    // number accepted does not vary between runs.
    for (char c : crypto::kCrockfordAlphabet) {
      if (c == plain[at]) continue;
      std::string typed = plain;
      typed[at] = c;
      ++changes;
      const std::string outcome = failureOf([&] { (void)parseInheritanceCode(typed); });
      if (outcome == "(accepted)")
        ++accepted;
      else
        EXPECT_EQ(outcome, kChecksumMessage) << typed;
    }
  }
  EXPECT_EQ(changes, 50 * 31);
  EXPECT_LE(accepted, 6) << "far more than one in 1024 slipped through";
}

TEST(InheritanceKit, AnyTwoOfItsThreeSharesRestoreThePhrase) {
  const SecretPayload seed{SecretString(kPhrase), SecretString("TREZOR")};
  const InheritanceKit kit = createInheritanceKit(seed, kFast);
  EXPECT_EQ(kit.id.size(), 16u);
  EXPECT_TRUE(std::all_of(kit.id.begin(), kit.id.end(), [](char c) {
    return crypto::kCrockfordAlphabet.find(c) != std::string_view::npos;
  }));
  ASSERT_EQ(kit.token.size(), 32u);
  EXPECT_EQ(kit.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(kit.code.size(), 62u);  // 50 characters and 12 dashes
  const InheritanceCode parsed = parseInheritanceCode(kit.code.view());
  EXPECT_EQ(parsed.id, kit.id);

  // The server share is in the blob, with the passphrase, under the code's key.
  const auto record = parseRecord(kit.blob);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->params.N, kFast.N);
  const auto server = openSecret(*record, parsed.key.view());
  ASSERT_TRUE(server);
  EXPECT_EQ(server->passphrase.view(), "TREZOR");
  // A well-formed but wrong key gives an empty result and does not throw, so the caller decides on
  // the message.
  EXPECT_FALSE(openSecret(*record, kKey));

  // The order fixes the indexes used below: 0 is the heir's share, 1 the server's and 2 the spare.
  const std::vector<SecretString> shares = {kit.heirShare, server->mnemonic, kit.spareShare};
  // The three possible pairs, and one of them again in reverse, because the order of entry must
  // not matter.
  for (const auto& [a, b] : std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {1, 2}, {2, 0}}) {
    SCOPED_TRACE(std::to_string(a) + "+" + std::to_string(b));
    const std::vector<SecretString> two = {shares[a], shares[b]};
    EXPECT_EQ(crypto::restoreSeed(two).view(), kPhrase);
  }
  // One identifier (the first 15 bits: the first word and half the second), threshold 2.
  std::set<std::string> heads;
  for (const SecretString& share : shares) {
    std::string_view words = share.view();
    heads.insert(std::string(words.substr(0, words.find(' '))));
    // 19 spaces are 20 words, the length of a share of the 128-bit secret behind a 12-word phrase.
    EXPECT_EQ(std::count(words.begin(), words.end(), ' '), 19);
  }
  EXPECT_EQ(heads.size(), 1u);
  // One share alone is not enough, and no share carries the passphrase.
  const std::vector<SecretString> one = {kit.spareShare};
  EXPECT_EQ(failureOf([&] { (void)crypto::restoreSeed(one); }),
            "Недостатньо частин: потрібно 2, введено 1");
  EXPECT_EQ(kit.blob.dump().find("TREZOR"), std::string::npos);
}

TEST(InheritanceKit, TheHeirOpensTheWalletWithTheCodeTheWordsAndTheBlob) {
  const SecretPayload seed{SecretString(kPhrase), SecretString("my passphrase")};
  const InheritanceKit kit = createInheritanceKit(seed, kFast);
  const std::string typedWords = "  " + std::string(kit.heirShare.view()) + "\n";
  std::string upperWords = typedWords;
  for (char& c : upperWords) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The blob is accepted both as a JSON object and as a JSON string that holds the same object as
  // text.
  for (const Json& blob : {kit.blob, Json(kit.blob.dump())}) {
    const SecretPayload opened = openInheritance(kit.code.view(), upperWords, blob);
    EXPECT_EQ(opened.mnemonic.view(), kPhrase);
    EXPECT_EQ(opened.passphrase.view(), "my passphrase");
  }
}

TEST(InheritanceKit, RefusalsOfTheHeirsStep) {
  const SecretPayload seed{SecretString(kPhrase), SecretString()};
  const InheritanceKit kit = createInheritanceKit(seed, kFast);
  // Made from the same seed, yet its code and shares must not fit the first kit: kits cannot be
  // mixed even when they guard one wallet.
  const InheritanceKit other = createInheritanceKit(seed, kFast);
  const std::string heir(kit.heirShare.view());
  // The heir's share with its last word changed.
  std::string typo = heir.substr(0, heir.rfind(' ') + 1);
  // If the share already ends in "academic", another word is used, so the last word really
  // changes.
  typo += heir.ends_with(" academic") ? "acid" : "academic";
  // The server share itself in place of the heir's: one share entered twice.
  const SecretPayload server =
      *openSecret(*parseRecord(kit.blob), parseInheritanceCode(kit.code.view()).key.view());
  Json damaged = kit.blob;
  std::string ct = damaged["ct"];
  // Picks a digit different from the present one, so the text is sure to change while keeping its
  // length.
  ct[0] = ct[0] == '0' ? '1' : '0';
  damaged["ct"] = ct;
  struct Case {
    const char* what;
    std::string code, words;
    Json blob;
    const char* message;
  };
  // A wrong code, a damaged blob and a blob that is no record give the same message. Mistakes in
  // the words have messages of their own, and cutting the code to 61 characters drops its last
  // letter, leaving 49.
  const Case cases[] = {
      {"the code of another kit", std::string(other.code.view()), heir, kit.blob,
       "Код спадщини не підходить до збереженої частини"},
      {"a damaged blob", std::string(kit.code.view()), heir, damaged,
       "Код спадщини не підходить до збереженої частини"},
      {"a blob that is no record", std::string(kit.code.view()), heir, Json("not json"),
       "Код спадщини не підходить до збереженої частини"},
      {"a changed word", std::string(kit.code.view()), typo, kit.blob,
       "Невірна контрольна сума частини: перевірте слова"},
      {"the heir's share of another kit", std::string(kit.code.view()),
       std::string(other.heirShare.view()), kit.blob, "Частини належать до різних наборів"},
      {"the server share twice", std::string(kit.code.view()), std::string(server.mnemonic.view()),
       kit.blob, "Недостатньо частин: потрібно 2, введено 1"},
      {"an unknown word", std::string(kit.code.view()),
       "bitcoin " + heir.substr(heir.find(' ') + 1), kit.blob, "Невідоме слово «bitcoin»"},
      {"a mistyped code", std::string(kit.code.view()).substr(0, 61), heir, kit.blob,
       kLengthMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failureOf([&] { (void)openInheritance(c.code, c.words, c.blob); }), c.message);
  }
}

TEST(InheritanceKit, TheHeirsFormTakesTheLengthsOfSharesOfAPhrase) {
  struct Case {
    int words;
    bool accepted;
  };
  // A SLIP-39 share has 7 words of header and checksum plus one word for every 10 bits, rounded
  // up. 128 bits give 13 + 7 = 20, 160 give 23, 192 give 27, 224 give 30 and 256 give 33. Only the
  // count is judged here: a repeated word would fail the share checksum.
  for (const Case c :
       {Case{20, true}, Case{33, true}, Case{23, true}, Case{27, true}, Case{30, true},
        Case{0, false}, Case{19, false}, Case{21, false}, Case{34, false}, Case{66, false}}) {
    SCOPED_TRACE(c.words);
    std::string text;
    for (int i = 0; i < c.words; ++i) text += i ? " academic" : "academic";
    const std::string outcome = failureOf([&] { requireHeirWordCount(text); });
    EXPECT_EQ(outcome, c.accepted ? "(accepted)" : "Має бути 20 або 33 слова");
  }
  EXPECT_EQ(normalizeHeirWords("  Academic\tACID \n\n acne ").view(), "academic acid acne");
}

TEST(InheritanceDates, AreLongLocalDatesInTheInterfaceLanguage) {
  // The date is local, so in a zone west of UTC this midnight would fall on 4 March. tzset makes
  // the C library take up the new zone, which stays set for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  const std::int64_t at = 1'741'132'800'000;  // 5 March 2025, 00:00 UTC
  struct Case {
    const char* lang;
    const char* text;
  };
  for (const Case c : {Case{"uk", "5 березня 2025 р."}, Case{"en", "March 5, 2025"},
                       Case{"ru", "5 марта 2025 г."}}) {
    setLanguage(c.lang);
    EXPECT_EQ(longLocalDate(at), c.text);
  }
  // The language is global, and other tests compare Ukrainian messages, so it must not be left on
  // the last case.
  setLanguage("uk");
}

}  // namespace
}  // namespace quarnel::protect
