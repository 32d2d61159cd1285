/*
 * Exercises adding, naming, renaming and removing hot and cold wallets against the fixture's
 * recording store. Outcomes are looked for in the returned JSON, in the in-memory state and in the
 * stored records, which have to agree. Cold wallets take their keys from xpubsOf, so a test can
 * make them match a hot wallet or differ from it. The refusal tests take a dump and clear the
 * write log before each attempt, so that even a write without a change of content would show.
 */
#include "wallet/wallets.h"

#include <gtest/gtest.h>

#include <functional>

#include "secrets_fixture.h"
#include "wallet/duress.h"
#include "wallet/passwords.h"

namespace quarnel {
namespace {

using testing_support::kMainPassword;
using testing_support::kPhrase1;
using testing_support::kPhrase2;
using testing_support::kPhrase3;
using testing_support::WalletTest;

using Wallets = WalletTest;

// Derives the public keys as for a hot wallet and drops the rest of the account, which gives the
// keys a device with this phrase and passphrase would have. The name "x" and time 0 do not reach
// the result.
AccountXpubs xpubsOf(const char* phrase, const char* passphrase = "") {
  return xpubsFromJson(makeHotAccount("x", phrase, passphrase, 0)["xpubs"]);
}

TEST_F(Wallets, HotWalletIsStoredNormalisedEncryptedAndCurrent) {
  setUpPassword();
  clock.advance(5000);
  store.clearLog();
  // Capitals, a tab, a line feed and doubled or outer spaces must all go, leaving exactly
  // kPhrase2. The passphrase below keeps its outer spaces, because different text there means
  // different keys.
  std::string messy =
      "  Legal winner thank  year wave sausage worth\tuseful legal winner THANK yellow \n";
  Json account =
      run(addHotWallet(ctx, "", secret(messy), secret(" Pass phrase "), secret(kMainPassword)));

  EXPECT_EQ(account["name"], "Гаманець 1");
  EXPECT_EQ(account["kind"], "hot");
  // The clock stood at 1700000000000 before the advance of 5000 ms.
  EXPECT_EQ(account["createdAt"], 1700000005000);
  EXPECT_EQ(account["xpubs"], makeHotAccount("x", kPhrase2, " Pass phrase ", 0)["xpubs"]);
  EXPECT_EQ(state().accounts, Json::array({account}));
  EXPECT_EQ(state().settings["currentId"], account["id"]);
  // saveWallets, then saveSettings.
  ASSERT_EQ(store.log().size(), 2u);
  EXPECT_EQ(store.log()[1], std::vector<std::string>{"settings"});
  EXPECT_EQ(*store.get("accounts"), state().accounts);

  // Each seed is sealed on its own, under the wallet's id in "vaults".
  auto record = parseRecord((*store.get("vaults"))[account["id"].get<std::string>()]);
  ASSERT_TRUE(record);
  auto payload = openSecret(*record, kMainPassword);
  ASSERT_TRUE(payload);
  // The comparison is of the whole text, so the order of the two fields matters as well.
  EXPECT_EQ(payloadText(*payload).view(),
            std::string(R"({"mnemonic":")") + kPhrase2 + R"(","passphrase":" Pass phrase "})");
}

// Hot and cold wallets share one count, and wallets with a typed name are counted too: after
// Холодний 1, Гаманець 2, " Savings " and "Ledger", the next default is number 5.
TEST_F(Wallets, NamesDefaultToTheNextNumberAndAreKeptAsTyped) {
  setUpPassword();
  Json cold = run(addDeviceWallet(ctx, "  ", 7, xpubsOf(kPhrase1)));
  EXPECT_EQ(cold["name"], "Холодний 1");
  Json hot = run(addHotWallet(ctx, "", secret(kPhrase2), secret(""), secret(kMainPassword)));
  EXPECT_EQ(hot["name"], "Гаманець 2");
  Json spaced =
      run(addHotWallet(ctx, " Savings ", secret(kPhrase3), secret(""), secret(kMainPassword)));
  // A hot wallet's name keeps its outer spaces, while the device wallet below has them trimmed.
  EXPECT_EQ(spaced["name"], " Savings ");
  // The passphrases "x" and "y" give the same phrase other keys, so these wallets are not
  // duplicates.
  Json named = run(addDeviceWallet(ctx, "  Ledger  ", 8, xpubsOf(kPhrase1, "x")));
  EXPECT_EQ(named["name"], "Ledger");
  {
    // The default name is worded in the language in force when the wallet is added.
    testing_support::LanguageScope english("en");
    Json more = run(addDeviceWallet(ctx, "", 9, xpubsOf(kPhrase1, "y")));
    EXPECT_EQ(more["name"], "Cold 5");
  }
}

TEST_F(Wallets, FailedAddsStoreNothing) {
  setUpHotWallet(kPhrase1);
  // All words are in the BIP-39 list, so it is the checksum in the last one that fails.
  const std::string wrongLast =
      "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo "
      "zoo";
  struct Case {
    std::string phrase;
    const char* password;
    const char* error;
  };
  // The rows follow the order of the checks: password, then phrase, then duplicate. The last row
  // has extra spaces around a stored phrase, so the duplicate check must see the normalised form.
  const Case cases[] = {
      {kPhrase2, "wrong password", "Невірний пароль"},
      {kPhrase2, "", "Невірний пароль"},
      {"not a phrase", "wrong password", "Невірний пароль"},  // the password is checked first
      {wrongLast, kMainPassword, "Невірна сід-фраза"},
      {std::string("  ") + kPhrase1 + " ", kMainPassword, "Цей гаманець уже додано"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const Json before = store.dump();
    store.clearLog();
    EXPECT_EQ(errorOf(addHotWallet(ctx, "", secret(c.phrase), secret(""), secret(c.password))),
              c.error);
    EXPECT_TRUE(store.log().empty());
    EXPECT_EQ(store.dump(), before);
    EXPECT_EQ(state().accounts.size(), 1u);
  }
  // The stored wallet is hot, yet the same keys are refused as a cold one too.
  EXPECT_EQ(errorOf(addDeviceWallet(ctx, "", 1, xpubsOf(kPhrase1))), "Цей гаманець уже додано");
}

TEST_F(Wallets, DuplicatesAreJudgedByTheEvmKeyWithinTheProfile) {
  Json plain = setUpHotWallet(kPhrase1);
  Json withPassphrase =
      run(addHotWallet(ctx, "", secret(kPhrase1), secret("TREZOR"), secret(kMainPassword)));
  EXPECT_NE(plain["fingerprint"], withPassphrase["fingerprint"]);
  // The same device seed once hot and once cold is the same wallet.
  EXPECT_EQ(errorOf(addDeviceWallet(ctx, "", 1, xpubsOf(kPhrase1, "TREZOR"))),
            "Цей гаманець уже додано");

  // The decoy of the duress profile is not a duplicate in the main one.
  std::string decoy = run(setupDuress(ctx, secret(kMainPassword), secret("duress password 2"),
                                      crypto::SecretString(kPhrase2)));
  // Setting up duress with a given phrase hands that phrase back, and kPhrase2 now belongs to the
  // decoy.
  EXPECT_EQ(decoy, kPhrase2);
  EXPECT_EQ(run(addHotWallet(ctx, "", secret(kPhrase2), secret(""), secret(kMainPassword)))["kind"],
            "hot");
}

TEST_F(Wallets, RenameTrimsAndIgnoresBlankNames) {
  Json account = setUpHotWallet(kPhrase1);
  std::string id = account["id"];
  store.clearLog();
  run(renameWallet(ctx, id, "   "));
  EXPECT_EQ(state().accounts[0]["name"], "Гаманець 1");
  run(renameWallet(ctx, id, "  Daily  "));
  EXPECT_EQ(state().accounts[0]["name"], "Daily");
  // One write for each rename since the log was cleared, the blank one included.
  EXPECT_EQ(store.log().size(), 2u);  // saved in either case
  EXPECT_EQ((*store.get("accounts"))[0]["name"], "Daily");
}

TEST_F(Wallets, RefusedNamesAndUnknownIdsChangeNothing) {
  Json account = setUpHotWallet(kPhrase1);
  const std::string id = account["id"];
  // One character over the limit of 40.
  const std::string tooLong = std::string(41, 'a');
  // U+202E reverses the direction of text. It is not a control character, so names need a stricter
  // check than passwords do.
  const std::string unprintable = "Savings\u202Egnp.exe";
  struct Case {
    std::function<Task<void>()> attempt;
    std::string error;
  };
  const std::string badText = "name: лише друковані символи, без керівних і знаків напрямку тексту";
  // A lambda that is a coroutine reaches its captures through the closure object, so these
  // closures must outlive their tasks. They do, as errorOf finishes each task inside the loop.
  const std::vector<Case> cases = {
      {[&] { return renameWallet(ctx, "0123456789abcdef", "Other"); },
       "walletId: 0123456789abcdef не є гаманцем цього профілю"},
      {[&] { return renameWallet(ctx, id, tooLong); }, "name: не більше 40 символів"},
      {[&] { return renameWallet(ctx, id, std::string("Daily\0", 6)); }, badText},
      {[&]() -> Task<void> {
         AccountXpubs xpubs = xpubsOf(kPhrase2);
         (void)co_await addDeviceWallet(ctx, unprintable, 1, std::move(xpubs));
       },
       badText},
      // Checked before the password is: a refused name costs no key derivation.
      {[&]() -> Task<void> {
         std::string huge(500000, 'x');
         crypto::SecretString phrase = secret(kPhrase2);
         crypto::SecretString passphrase = secret("");
         // The password is wrong as well, so getting the message about the name proves which check
         // runs first.
         crypto::SecretString password = secret("wrong password");
         (void)co_await addHotWallet(ctx, std::move(huge), std::move(phrase), std::move(passphrase),
                                     std::move(password));
       },
       "name: не більше 40 символів"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const Json before = store.dump();
    store.clearLog();
    EXPECT_EQ(errorOf(c.attempt()), c.error);
    EXPECT_TRUE(store.log().empty());
    EXPECT_EQ(store.dump(), before);
  }
  EXPECT_EQ(state().accounts.size(), 1u);
  EXPECT_EQ(state().accounts[0]["name"], "Гаманець 1");
}

TEST_F(Wallets, RemoveDropsSeedAndSnapshotsAndMovesTheCurrentWallet) {
  Json first = setUpHotWallet(kPhrase1);
  Json second = setUpHotWallet(kPhrase2);
  Json third = setUpHotWallet(kPhrase3);
  // Put into memory only; the first write of "snapshots" must come from the removal.
  for (const Json* a : {&first, &second, &third})
    state().snapshots[(*a)["id"].get<std::string>()] = Json::array({1});
  ASSERT_EQ(state().settings["currentId"], third["id"]);

  EXPECT_EQ(errorOf(removeWallet(ctx, third["id"], secret("wrong password"))), "Невірний пароль");
  EXPECT_EQ(state().accounts.size(), 3u);

  store.clearLog();
  run(removeWallet(ctx, third["id"], secret(kMainPassword)));
  // The seed and the account leave in one write, so a failure between writes cannot part them.
  // Settings follow because the current wallet was the one removed.
  EXPECT_EQ(store.log(),
            (testing_support::WriteLog{{"vaults", "accounts"}, {"settings"}, {"snapshots"}}));
  // With the first and second wallets left, the choice falls on the first in the list.
  EXPECT_EQ(state().settings["currentId"], first["id"]);
  EXPECT_FALSE(state().vaults.contains(third["id"].get<std::string>()));
  EXPECT_FALSE(state().snapshots.contains(third["id"].get<std::string>()));
  EXPECT_EQ(*store.get("snapshots"), state().snapshots);

  run(removeWallet(ctx, second["id"], secret(kMainPassword)));  // not the current one
  EXPECT_EQ(state().settings["currentId"], first["id"]);
  run(removeWallet(ctx, first["id"], secret(kMainPassword)));
  EXPECT_TRUE(state().accounts.empty());
  // With no wallet left the key is erased, not set to null or an empty id.
  EXPECT_FALSE(state().settings.contains("currentId"));
  EXPECT_FALSE((*store.get("settings")).contains("currentId"));
  EXPECT_EQ(*store.get("vaults"), Json::object());
}

}  // namespace
}  // namespace quarnel
