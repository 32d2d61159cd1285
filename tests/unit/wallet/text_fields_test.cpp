/*
 * Checks which characters count as control characters, and that passwords, codes, passphrases and
 * wallet names holding one are turned down. The first test calls the predicate on a table of UTF-8
 * texts. The other two work on a wallet made through the WalletTest fixture: one splices bad text
 * into ordinary input and compares the store before and after, the other goes on to the sealed
 * password record itself. A call that should succeed goes through run(), and errorOf() gives the
 * message of one that should fail.
 */
#include "wallet/text_fields.h"

#include <gtest/gtest.h>

#include <functional>

#include "secrets_fixture.h"
#include "wallet/accounts.h"
#include "wallet/daily_limit.h"
#include "wallet/duress.h"
#include "wallet/passwords.h"
#include "wallet/wallets.h"

namespace quarnel {
namespace {

using namespace std::string_literals;
using testing_support::kDuressPassword;
using testing_support::kMainPassword;
using testing_support::kPhrase1;
using testing_support::kPhrase2;
using testing_support::WalletTest;

TEST(ControlCharacters, C0DeleteAndC1CountOtherTextDoesNot) {
  struct Case {
    std::string text;
    bool control;
  };
  // C1 is U+0080 to U+009F, which UTF-8 writes as C2 80 to C2 9F. Looking at single bytes would
  // not do: the Cyrillic "р" is D1 80, so the Cyrillic row must stay false although it holds a
  // byte from that range.
  const Case cases[] = {
      {"", false},
      {"main password 1", false},
      {"пароль-Пароль ﬁ 😀", false},
      {"\xc2\xa0 no-break space", false},     // U+00A0, just past C1
      {"\xe2\x80\xae right-to-left", false},  // a bidi override is no control character
      {"password\0"s, true},
      {"\0"s, true},
      {"tab\there", true},
      {"line\n", true},
      {"\x1f", true},
      {"del\x7f", true},
      {"next line \xc2\x85", true},  // U+0085
      {"\xc2\x80", true},
      {"\xc2\x9f", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(hasControlCharacter(c.text), c.control);
  }
}

class ControlCharacterRefusals : public WalletTest {};

// Each way a secret or a name is set refuses a control character with its own message and
// writes nothing.
TEST_F(ControlCharacterRefusals, EverySecretAndNameIsCheckedBeforeAnythingIsWritten) {
  Json hot = setUpHotWallet(kPhrase1);
  const std::string id = hot["id"];
  // Keys of a phrase that is not stored here, so the cold wallet case cannot fail as a duplicate
  // instead.
  const AccountXpubs coldKeys = xpubsFromJson(makeHotAccount("x", kPhrase2, "", 0)["xpubs"]);
  using Operation = std::function<std::string(const std::string& bad)>;
  struct Case {
    const char* name;
    Operation operation;
    const char* error;
  };
  // In the three name cases the bad text sits inside the word, where trimming the ends could not
  // remove it.
  const Case cases[] = {
      {"change to a new password",
       [&](const std::string& bad) {
         return errorOf(
             changeAppPassword(ctx, secret(kMainPassword), secret("new password 9" + bad)));
       },
       "Пароль не може містити керувальних символів"},
      {"unlock",
       [&](const std::string& bad) {
         return errorOf(unlockWithPassword(ctx, secret(kMainPassword + bad)));
       },
       "Пароль не може містити керувальних символів"},
      {"duress password",
       [&](const std::string& bad) {
         return errorOf(
             setupDuress(ctx, secret(kMainPassword), secret(kDuressPassword + bad), std::nullopt));
       },
       "Пароль під примусом не може містити керувальних символів"},
      {"limit code",
       [&](const std::string& bad) {
         return errorOf(setDailyLimit(ctx, 50, secret("limit code 1" + bad), std::nullopt));
       },
       "Код ліміту не може містити керувальних символів"},
      {"passphrase",
       [&](const std::string& bad) {
         return errorOf(addHotWallet(ctx, "", secret(kPhrase2), secret("TREZOR" + bad),
                                     secret(kMainPassword)));
       },
       "Парольна фраза не може містити керувальних символів"},
      {"hot wallet name",
       [&](const std::string& bad) {
         return errorOf(addHotWallet(ctx, "Wal" + bad + "let", secret(kPhrase2), secret(""),
                                     secret(kMainPassword)));
       },
       "name: лише друковані символи, без керівних і знаків напрямку тексту"},
      {"cold wallet name",
       [&](const std::string& bad) {
         return errorOf(addDeviceWallet(ctx, "Wal" + bad + "let", 0x12345678, coldKeys));
       },
       "name: лише друковані символи, без керівних і знаків напрямку тексту"},
      {"rename",
       [&](const std::string& bad) { return errorOf(renameWallet(ctx, id, "Wal" + bad + "let")); },
       "name: лише друковані символи, без керівних і знаків напрямку тексту"},
  };
  // The s suffix keeps the length, so "\0"s is one NUL; a plain literal would turn into an empty
  // string and test nothing. Six texts against eight operations make 48 refusals.
  for (const std::string& bad : {"\0"s, "\t"s, "\n"s, "\x7f"s, "\xc2\x85"s, "\x1b[0m"s}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (" with " + testing::PrintToString(bad)));
      const Json stored = store.dump();
      // The log reveals a write even when it puts back the same value; the dump reveals changed
      // content.
      store.clearLog();
      EXPECT_EQ(c.operation(bad), c.error);
      EXPECT_TRUE(store.log().empty());
      EXPECT_EQ(store.dump(), stored);
    }
  }
  EXPECT_EQ(state().accounts.size(), 1u);
  EXPECT_FALSE(state().hasDuress);
  // The old password must still hold after the refused password changes.
  EXPECT_TRUE(run(checkAppPassword(ctx, secret(kMainPassword))));

  // A fresh setup refuses it too, and stores no proof.
  testing_support::RecordingStore fresh;
  WalletState freshWallet(fresh, clock);
  WalletContext freshCtx{freshWallet, kdf, queue};
  EXPECT_EQ(errorOf(setAppPassword(freshCtx, secret(kMainPassword + "\0"s))),
            "Пароль не може містити керувальних символів");
  EXPECT_FALSE(fresh.has("pwcheck"));
}

// HMAC pads a short key with zeros, so under scrypt "x" and "x\0" derive the same key: the
// password with a NUL appended must open nothing.
TEST_F(ControlCharacterRefusals, APasswordWithATrailingNulOpensNothing) {
  Json hot = setUpHotWallet(kPhrase1);
  const std::string padded = kMainPassword + "\0"s;
  EXPECT_FALSE(run(checkAppPassword(ctx, secret(padded))));
  // The padded password gets the plain wrong-password message here, not the one about control
  // characters that unlocking gives.
  EXPECT_EQ(errorOf(decryptSeed(ctx, hot["id"], secret(padded))), "Невірний пароль");
  auto record = parseRecord(*store.get("pwcheck"));
  ASSERT_TRUE(record);
  EXPECT_FALSE(openSecret(*record, padded));
  EXPECT_FALSE(openSecret(*record, kMainPassword + "\0\0\0"s));
  // Shows that the record itself can be opened, so the refusals above come from the NULs alone.
  EXPECT_TRUE(openSecret(*record, kMainPassword));
  // Opening reports a padded password as an empty result, while sealing throws.
  EXPECT_THROW((void)sealSecret(SecretPayload{}, padded, testing_support::kTestParams), UserError);
}

}  // namespace
}  // namespace quarnel
