/*
 * Walks the wallet commands through whole user stories on an in-memory engine: password, wallets,
 * duress profile, seed access and the daily limit. One story builds on state left by its earlier
 * calls, so their order can't be changed freely; the password has to be set before a wallet is
 * added, for example. Answers are also searched for text that must stay inside, such as the phrase
 * after adding a wallet. The last test sends the same kind of commands as lines of JSON text and
 * compares the exact replies.
 */
#include "app/wallet_commands.h"

#include <gtest/gtest.h>

#include "app/engine.h"
#include "app/line_mode.h"
#include "core/errors.h"

namespace quarnel::app {
namespace {

constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Owns one engine per test, so passwords and wallets do not carry over. Time stands still unless
// work on the loop moves the clock.
struct WalletEngine {
  WalletEngine() : clock(1700000000000), loop(clock) {
    EngineOptions options;
    options.memoryStore = true;
    options.recordParams = {1024, 8, 1};
    engine = std::make_unique<Engine>(std::move(options), loop);
  }
  Json call(const std::string& name, Json args = Json::object()) {
    return loop.run(engine->call(name, args));
  }
  std::string failure(const std::string& name, Json args = Json::object()) {
    try {
      call(name, std::move(args));
    } catch (const std::exception& e) {
      return e.what();
    }
    ADD_FAILURE() << name << " did not fail";
    return {};
  }
  VirtualClock clock;
  EventLoop loop;
  std::unique_ptr<Engine> engine;
};

// The steps a user takes from the terminal: set a password, add and list wallets, derive an
// address, set up a duress profile, unlock with it, lock, change the password.
TEST(WalletCommands, FirstStartToDuressAndBack) {
  WalletEngine t;
  Json state = t.call("setAppPassword", {{"password", "main password 1"}});
  EXPECT_EQ(state["hasPassword"], true);
  // Setting the first password also unlocks, so a wallet can be added right away.
  EXPECT_EQ(state["unlocked"], true);

  Json account = t.call("addHotWallet", {{"phrase", kPhrase}, {"password", "main password 1"}});
  // No name was given, so the wallet gets a numbered default.
  EXPECT_EQ(account["name"], "Гаманець 1");
  EXPECT_EQ(account.dump().find("abandon"), std::string::npos);  // no seed in the answer
  EXPECT_EQ(t.call("appState")["accounts"], Json::array({account}));
  EXPECT_EQ(t.call("evmAddress", {{"xpub", account["xpubs"]["evm"]}}),
            "0x9858EfFD232B4033E47d90003D41EC34EcaEda94");
  EXPECT_EQ(t.call("tronAddress", {{"xpub", account["xpubs"]["tron"]}}),
            "TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH");

  Json duress = t.call(
      "setupDuress", {{"mainPassword", "main password 1"}, {"duressPassword", "duress password"}});
  std::string decoyPhrase = duress["phrase"];
  // Derives the decoy's keys from its phrase separately from setupDuress, giving an independent
  // value for the address here and the duress account further down.
  Json decoy = t.call("makeHotAccount", {{"name", "d"}, {"phrase", decoyPhrase}});
  EXPECT_EQ(duress["tronAddress"], t.call("tronAddress", {{"xpub", decoy["xpubs"]["tron"]}}));

  Json locked = t.call("lockWallet");
  EXPECT_EQ(locked["unlocked"], false);
  EXPECT_EQ(locked["accounts"], Json::array());
  EXPECT_EQ(t.failure("addHotWallet", {{"phrase", kPhrase}, {"password", "main password 1"}}),
            "Гаманець заблоковано");
  // A wrong password is an ordinary false answer here, not an error as in unlockApp.
  EXPECT_EQ(t.call("unlockWithPassword", {{"password", "nope nope"}}), false);

  EXPECT_EQ(t.call("unlockWithPassword", {{"password", "duress password"}}), true);
  Json inDuress = t.call("appState");
  EXPECT_EQ(inDuress["profile"], "duress");
  // The duress profile shows its own single wallet and no trace of the main one.
  ASSERT_EQ(inDuress["accounts"].size(), 1u);
  EXPECT_EQ(inDuress["accounts"][0]["xpubs"], decoy["xpubs"]);

  t.call("lockWallet");
  EXPECT_EQ(t.call("unlockWithPassword", {{"password", "main password 1"}}), true);
  t.call("changeAppPassword", {{"current", "main password 1"}, {"new", "main password 2"}});
  // Reading the seed with the new password proves that the change reached the encrypted seed as
  // well as the password check.
  Json seed =
      t.call("decryptSeed", {{"accountId", account["id"]}, {"password", "main password 2"}});
  EXPECT_EQ(seed, (Json{{"mnemonic", kPhrase}, {"hasPassphrase", false}}));
  t.call("lockWallet");
  // The old password must stop working, or the change would merely have added a second one.
  EXPECT_EQ(t.call("unlockWithPassword", {{"password", "main password 1"}}), false);
  EXPECT_EQ(t.call("unlockWithPassword", {{"password", "main password 2"}}), true);
}

TEST(WalletCommands, AnswersCarryNoPassphraseAndArgumentsAreChecked) {
  WalletEngine t;
  t.call("setAppPassword", {{"password", "main password 1"}});
  Json account = t.call("addHotWallet", {{"name", "Mine"},
                                         {"phrase", kPhrase},
                                         {"passphrase", "secret words"},
                                         {"password", "main password 1"}});
  Json seed =
      t.call("decryptSeed", {{"accountId", account["id"]}, {"password", "main password 1"}});
  // The answer tells that a passphrase exists, while its text must not appear anywhere in it.
  EXPECT_EQ(seed["hasPassphrase"], true);
  EXPECT_EQ(seed.dump().find("secret words"), std::string::npos);
  EXPECT_EQ(t.failure("decryptSeed", {{"accountId", account["id"]}, {"password", "x"}}),
            "Невірний пароль");
  // A second call can't replace the password; changeAppPassword does that and asks for the current
  // one.
  EXPECT_EQ(t.failure("setAppPassword", {{"password", "another password"}}),
            "a password is already set");
  EXPECT_EQ(t.failure("verifySecret", {{"key", "vaults"}, {"secret", "x"}}),
            "field 'key' must be pwcheck or limitcheck");
  // The password is right for the main profile but is checked against the duress one, which has
  // not been set up in this test.
  EXPECT_EQ(t.call("verifySecret",
                   {{"key", "pwcheck"}, {"secret", "main password 1"}, {"profile", "duress"}}),
            false);
  EXPECT_EQ(t.failure("addHotWallet", {{"phrase", 12}, {"password", "main password 1"}}),
            "field 'phrase' must be a string");
  // A private key marker in a public key field is refused by the name of the inner field.
  EXPECT_EQ(t.failure("addDeviceWallet", {{"fingerprint", 1}, {"xpubs", {{"evm", "xprv"}}}}),
            "field 'evm' must be an xpub key");
  // Both ' and h mark a hardened step, which adds 2147483648 to the index: 44' becomes 2147483692
  // and 1h becomes 2147483649, while the plain 0 stays as it is.
  EXPECT_EQ(t.call("parsePath", {{"text", "m/44'/0/1h"}}),
            Json::array({2147483692u, 0, 2147483649u}));
  EXPECT_EQ(t.failure("parsePath", {{"text", "m/x"}}), "Bad path m/x");
}

TEST(WalletCommands, DailyLimitFromTheSettingsDialog) {
  WalletEngine t;
  t.call("setAppPassword", {{"password", "main password 1"}});
  Json hot = t.call("addHotWallet", {{"phrase", kPhrase}, {"password", "main password 1"}});
  // Switching the limit on needs a new code, and the empty one is too short.
  EXPECT_EQ(t.failure("setDailyLimit", {{"amount", 100}, {"newCode", ""}}),
            "Код ліміту має містити щонайменше 6 символів");
  Json state = t.call("setDailyLimit", {{"amount", 100}, {"newCode", "123456"}});
  EXPECT_EQ(state["hasLimitCode"], true);
  EXPECT_EQ(state["settings"]["dailyLimitUsd"], 100);
  // Adds a payment of 90 USD made one second ago straight to the history, so nothing has to be
  // sent.
  t.engine->wallet().state().sent.push_back(
      {{"time", t.clock.now() - 1000}, {"mode", "mainnet"}, {"usd", 90}});
  EXPECT_EQ(t.call("spentLast24h"), 90.0);
  // 90 already spent plus 10 is exactly the limit of 100, which still passes and gives null. With
  // 10.01 the sum is 100.01, and the answer carries the spent amount and the limit. The wallet may
  // be given by id or as an object.
  EXPECT_EQ(t.call("limitCheckNeeded",
                   {{"wallet", hot["id"]}, {"options", {{"isTransfer", true}, {"usd", 10}}}}),
            nullptr);
  EXPECT_EQ(t.call("limitCheckNeeded",
                   {{"wallet", hot}, {"options", {{"isTransfer", true}, {"usd", 10.01}}}}),
            (Json{{"spent", 90.0}, {"limit", 100.0}}));
  // The page cannot pass its own idea of the wallet's kind.
  Json forged = hot;
  forged["kind"] = "cold";
  // This transfer has no usd value. Counting it as zero would leave 90 of 100 and need no code, so
  // an unknown value must itself ask for one.
  EXPECT_NE(t.call("limitCheckNeeded", {{"wallet", forged}, {"options", {{"isTransfer", true}}}}),
            nullptr);
  EXPECT_EQ(t.call("checkLimitCode", {{"code", "123456"}}), true);
  // An amount of 0 switches the limit off, needs the current code and removes that code too.
  EXPECT_EQ(t.call("setDailyLimit", {{"amount", 0}, {"currentCode", "123456"}})["hasLimitCode"],
            false);
}

TEST(WalletCommands, WorkInLineMode) {
  WalletEngine t;
  // A command that runs and answers false still replies under "ok"; "error" is for a command that
  // throws, like the short password below.
  EXPECT_EQ(
      answerLine(*t.engine, R"({"cmd":"unlockWithPassword","args":{"password":"whatever1"}})"),
      R"({"ok":false})");
  std::string answer =
      answerLine(*t.engine, R"({"cmd":"setAppPassword","args":{"password":"short"}})");
  EXPECT_EQ(answer, R"({"error":"Пароль має містити щонайменше 8 символів"})");
  // Without arguments the path is that of the first address of the first account.
  EXPECT_EQ(answerLine(*t.engine, R"({"cmd":"evmSigningPath","args":{}})"),
            R"({"ok":"m/44'/60'/0'/0/0"})");
}

}  // namespace
}  // namespace quarnel::app
