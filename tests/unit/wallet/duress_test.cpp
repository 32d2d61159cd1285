/*
 * Runs setupDuress and removeDuress against a wallet whose store logs writes, then checks the
 * result in the store, in memory and through the lock and unlock calls. Setup needs the main
 * password and returns the decoy's phrase; it writes keys under "duress." and leaves the open
 * profile as it is. The profile is chosen at unlock by the password that matches, so tests that
 * look inside the decoy first lock the wallet and then unlock it with the duress password. Once
 * inside the decoy, setup and removal still appear to succeed but write nothing.
 */
#include "wallet/duress.h"

#include <gtest/gtest.h>

#include "secrets_fixture.h"
#include "wallet/accounts.h"
#include "wallet/daily_limit.h"
#include "wallet/passwords.h"

namespace quarnel {
namespace {

using testing_support::kDuressPassword;
using testing_support::kMainPassword;
using testing_support::kPhrase1;
using testing_support::kPhrase2;
using testing_support::WalletTest;

using Duress = WalletTest;

// Counts spaces and adds one, so it is right only for words parted by single spaces; an empty
// phrase would count as 1.
std::size_t wordCount(const std::string& phrase) {
  return static_cast<std::size_t>(std::count(phrase.begin(), phrase.end(), ' ')) + 1;
}

TEST_F(Duress, RefusalsComeBeforeAnyWrite) {
  setUpHotWallet();
  struct Case {
    const char* main;
    const char* duress;
    std::optional<std::string> decoy;
    const char* error;
  };
  const Case cases[] = {
      {"wrong password", kDuressPassword, std::nullopt, "Невірний основний пароль"},
      {kMainPassword, "short", std::nullopt,
       "Пароль під примусом має містити щонайменше 8 символів"},
      {kMainPassword, kMainPassword, std::nullopt,
       "Пароль під примусом має відрізнятися від основного"},
      {kMainPassword, kDuressPassword, std::string("abandon abandon abandon"), "Невірна сід-фраза"},
      // The same text after NFKC would open the main profile instead (ﬁ ligature);
      // it comes last, after the main password is changed to "fine password".
      {"fine password", "\xEF\xAC\x81ne password", std::nullopt,
       "Пароль під примусом має відрізнятися від основного"},
  };
  // The order of the rows matters: the last one changes the main password for good, and the rows
  // before it still need kMainPassword.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    if (std::string_view(c.main) == "fine password") {
      run(changeAppPassword(ctx, secret(kMainPassword), secret("fine password")));
    }
    // Taken after the password change, so the writes of that change are not blamed on the refused
    // setup.
    const Json before = store.dump();
    store.clearLog();
    std::optional<crypto::SecretString> decoy;
    if (c.decoy) decoy.emplace(*c.decoy);
    EXPECT_EQ(errorOf(setupDuress(ctx, secret(c.main), secret(c.duress), decoy)), c.error);
    // The log would show a write that stored an equal value again, which comparing the dumps alone
    // would miss.
    EXPECT_TRUE(store.log().empty());
    EXPECT_EQ(store.dump(), before);
    EXPECT_FALSE(state().hasDuress);
  }
}

TEST_F(Duress, DecoyProfileLooksLikeAFreshMainOne) {
  setUpHotWallet();
  // The main profile gets its own lock time, mode and limit, so the comparison further down shows
  // what the decoy takes over: autoLockMin is 30 there too, while mode is "mainnet" and
  // dailyLimitUsd is 0.
  state().settings["autoLockMin"] = 30;
  state().settings["mode"] = "testnet";
  run(wallet.saveSettings());
  run(setDailyLimit(ctx, 100, secret("limit code 1"), std::nullopt));
  store.clearLog();

  std::string phrase;
  {
    // English is needed only while setup runs: the account name is stored then, so it still reads
    // "Wallet 1" after the scope has closed.
    testing_support::LanguageScope english("en");
    // A duress password equal to the limit code is allowed.
    phrase = run(setupDuress(ctx, secret(kMainPassword), secret("limit code 1"), std::nullopt));
  }
  EXPECT_EQ(wordCount(phrase), 12u);
  EXPECT_TRUE(isValidMnemonic(phrase));
  EXPECT_TRUE(state().hasDuress);
  // One inner list is one write, so the four keys are stored together and no partly made profile
  // can be left between them.
  EXPECT_EQ(store.log(), (testing_support::WriteLog{{"duress.pwcheck", "duress.vaults",
                                                     "duress.accounts", "duress.settings"}}));
  EXPECT_EQ(state().profile, "main");  // the open profile is untouched

  run(lockWallet(ctx));
  ASSERT_TRUE(run(unlockWithPassword(ctx, secret("limit code 1"))));
  EXPECT_EQ(state().profile, "duress");
  ASSERT_EQ(state().accounts.size(), 1u);
  const Json& decoy = state().accounts[0];
  EXPECT_EQ(decoy["name"], "Wallet 1");
  EXPECT_EQ(decoy["kind"], "hot");
  // Deriving the xpubs again from the returned phrase proves that the phrase handed to the user is
  // the one behind the decoy account.
  EXPECT_EQ(decoy["xpubs"], makeHotAccount("x", phrase, "", 0)["xpubs"]);
  EXPECT_EQ(state().settings, (Json{{"mode", "mainnet"},
                                    {"autoLockMin", 30},
                                    {"dailyLimitUsd", 0},
                                    {"notifications", true},
                                    {"currentId", decoy["id"]}}));
  // The limit code belongs to the main profile. The same text opens the decoy as its password, yet
  // the decoy has no limit code of its own.
  EXPECT_FALSE(state().hasLimitCode);
  auto seed = run(decryptSeed(ctx, decoy["id"], secret("limit code 1")));
  EXPECT_EQ(seed.mnemonic.view(), phrase);
  EXPECT_EQ(seed.passphrase.view(), "");
}

TEST_F(Duress, AGivenDecoyIsNormalised) {
  setUpHotWallet();
  // The input has mixed case, outer spaces and a run of three spaces; the phrase comes back in
  // lower case with single spaces, equal to kPhrase2.
  std::string phrase = run(setupDuress(
      ctx, secret(kMainPassword), secret(kDuressPassword),
      crypto::SecretString(
          "  LEGAL winner thank year wave sausage worth useful legal winner thank   yellow ")));
  EXPECT_EQ(phrase, kPhrase2);
}

TEST_F(Duress, InsideTheDuressProfileNothingChanges) {
  setUpHotWallet();
  setUpDuress();
  run(lockWallet(ctx));
  ASSERT_TRUE(run(unlockWithPassword(ctx, secret(kDuressPassword))));
  const Json before = store.dump();
  store.clearLog();

  // Neither password is judged here: "x" is far below the 8 character minimum, and "anything" is
  // not the password in force. A refusal would reveal which profile is open, so a phrase is
  // returned as if setup had worked.
  std::string phrase = run(setupDuress(ctx, secret("anything"), secret("x"), std::nullopt));
  EXPECT_EQ(wordCount(phrase), 12u);
  EXPECT_EQ(run(setupDuress(ctx, secret("anything"), secret("x"), crypto::SecretString(kPhrase1))),
            kPhrase1);
  // A wrong password is accepted here for the same reason, and the duress records stay in place.
  run(removeDuress(ctx, secret("anything")));
  EXPECT_TRUE(store.log().empty());
  EXPECT_EQ(store.dump(), before);
  EXPECT_TRUE(state().hasDuress);
}

TEST_F(Duress, RemovalNullsEveryDuressKey) {
  setUpHotWallet();
  setUpDuress();
  // The duress password does not authorise removal from the main profile.
  EXPECT_EQ(errorOf(removeDuress(ctx, secret(kDuressPassword))), "Невірний пароль");
  EXPECT_TRUE(state().hasDuress);

  store.clearLog();
  run(removeDuress(ctx, secret(kMainPassword)));
  EXPECT_FALSE(state().hasDuress);
  // Setup writes four of these keys, but removal covers twelve, so data the decoy gained later
  // goes too. The comparison also fixes their order within the single write.
  const std::vector<std::string> expected = {
      "duress.accounts", "duress.vaults",    "duress.settings", "duress.book",
      "duress.sent",     "duress.snapshots", "duress.checks",   "duress.legacy",
      "duress.watch",    "duress.btcvault",  "duress.pwcheck",  "duress.limitcheck"};
  EXPECT_EQ(store.log(), testing_support::WriteLog{expected});
  // The keys stay in the store with a null value instead of disappearing, which is why the result
  // of get can be dereferenced.
  for (const auto& key : expected) EXPECT_EQ(*store.get(key), nullptr) << key;
  EXPECT_TRUE(store.get("accounts")->size() == 1);

  run(lockWallet(ctx));
  EXPECT_FALSE(run(unlockWithPassword(ctx, secret(kDuressPassword))));
}

TEST_F(Duress, SettingUpAgainKeepsTheRestOfTheEarlierProfile) {
  setUpHotWallet();
  setUpDuress();
  // Written straight to the store because setup does not touch this key; it stands for data the
  // decoy gathered in use.
  run(store.set("duress.book", Json::array({{{"id", "b"}}})));
  // The second setup runs without a removal in between. It replaces the account and the password,
  // and the old duress password then opens nothing.
  std::string second = setUpDuress("duress password 3");
  EXPECT_EQ(*store.get("duress.book"), Json::array({{{"id", "b"}}}));
  run(lockWallet(ctx));
  EXPECT_FALSE(run(unlockWithPassword(ctx, secret(kDuressPassword))));
  ASSERT_TRUE(run(unlockWithPassword(ctx, secret("duress password 3"))));
  EXPECT_EQ(state().profile, "duress");
  EXPECT_EQ(
      run(decryptSeed(ctx, state().accounts[0]["id"], secret("duress password 3"))).mnemonic.view(),
      second);
}

}  // namespace
}  // namespace quarnel
