/*
 * Runs the seed backup commands through a whole in-memory engine, the same way a page would call
 * them by name with JSON arguments. The first test sends one wallet through the full circle: set a
 * password, add the wallet, split its phrase, restore it from some of the shares and add it again.
 * The second drives the lower-level SLIP-39 pair with groups and then a table of bad arguments. A
 * call runs the event loop until the command finishes, so the steps of a test happen strictly in
 * order.
 */
#include "app/shamir_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "app/engine.h"
#include "core/errors.h"

namespace quarnel::app {
namespace {

constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr const char* kPassword = "main password 1";

// The member order matters: the loop is built on the clock and the engine on the loop, so they
// must be declared in that order, and destruction then takes the engine down first.
struct ShamirEngine {
  ShamirEngine() : clock(1700000000000), loop(clock) {
    EngineOptions options;
    options.memoryStore = true;
    options.recordParams = {1024, 8, 1};
    engine = std::make_unique<Engine>(std::move(options), loop);
  }
  Json call(const std::string& name, Json args = Json::object()) {
    return loop.run(engine->call(name, args));
  }
  // Gives the error text of a command expected to fail. When nothing is thrown it marks the test
  // as failed and returns empty text, so the caller's comparison goes on without a crash.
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

// A hot wallet with a BIP39 passphrase backed up 3 of 5 and added back from three shares: the
// same phrase, without the passphrase, so another wallet.
TEST(ShamirCommands, BackUpAHotWalletAndAddItBackFromShares) {
  ShamirEngine t;
  t.call("setAppPassword", {{"password", kPassword}});
  Json wallet = t.call(
      "addHotWallet",
      {{"name", "Main"}, {"phrase", kPhrase}, {"passphrase", "TREZOR"}, {"password", kPassword}});
  const std::string id = wallet["id"];
  EXPECT_EQ(t.failure("seedBackupInfo", {{"walletId", id}, {"password", "wrong password"}}),
            "Невірний пароль");
  // No walletId here: the command falls back to the wallet just added, but the password is still
  // given.
  EXPECT_EQ(t.call("seedBackupInfo", {{"password", kPassword}})["hasPassphrase"], true);
  EXPECT_EQ(t.failure("splitSeed", {{"walletId", id}, {"password", "wrong password"}}),
            "Невірний пароль");
  Json made = t.call("splitSeed", {{"walletId", id}, {"password", kPassword}, {"scheme", "3of5"}});
  EXPECT_EQ(made["threshold"], 3);
  EXPECT_EQ(made["count"], 5);
  EXPECT_EQ(made["hasPassphrase"], true);
  ASSERT_EQ(made["shares"].size(), 5u);
  // Shares 1, 3 and 5, so the restore can't depend on neighbouring shares or on the first three.
  const std::string a = made["shares"][0], c = made["shares"][2], e = made["shares"][4];
  EXPECT_EQ(t.failure("restoreSeed", {{"text", a + "\n" + c}}),
            "Недостатньо частин: потрібно 3, введено 2");
  // Shares come out of order, parted once by a blank line and once by a single space, so the
  // parser can't rely on one share per line.
  Json restored = t.call("restoreSeed", {{"text", e + "\n\n" + a + " " + c}});
  EXPECT_EQ(restored["phrase"], kPhrase);
  EXPECT_EQ(t.call("restoreSeed", {{"shares", {c, e, a}}})["phrase"], kPhrase);

  Json added = t.call("addHotWallet", {{"phrase", restored["phrase"]}, {"password", kPassword}});
  EXPECT_EQ(t.call("evmAddress", {{"xpub", added["xpubs"]["evm"]}}),
            "0x9858EfFD232B4033E47d90003D41EC34EcaEda94");
  // The phrase is equal but the "TREZOR" passphrase was not part of the shares, so the derived
  // keys must differ from those of the first wallet.
  EXPECT_NE(added["xpubs"], wallet["xpubs"]);
  EXPECT_EQ(t.call("seedBackupInfo",
                   {{"walletId", added["id"]}, {"password", kPassword}})["hasPassphrase"],
            false);
  // Without a wallet: a phrase given outright, 2 of 3 by default.
  Json plain = t.call("splitSeed", {{"phrase", kPhrase}});
  EXPECT_EQ(plain["shares"].size(), 3u);
  EXPECT_EQ(t.call("restoreSeed", {{"shares", {plain["shares"][2], plain["shares"][1]}}})["phrase"],
            kPhrase);
}

TEST(ShamirCommands, GeneralSplitAndCombineWithTheirArgumentErrors) {
  ShamirEngine t;
  // 32 hex digits are 16 bytes, exactly the 128-bit minimum; "00ff" in the table below has 16 bits
  // and is refused.
  const std::string secret = "bb1f4a85328f0c62a240db65836eed9c";
  Json made =
      t.call("slip39Split",
             {{"secret", secret},
              {"groups", {{{"threshold", 2}, {"count", 3}}, {{"threshold", 1}, {"count", 1}}}},
              {"groupThreshold", 2},
              {"passphrase", "TREZOR"}});
  ASSERT_EQ(made["groups"].size(), 2u);
  // Both groups are needed: the single share of the 1-of-1 group, plus the third and first of the
  // 2-of-3 group, which meets its threshold of 2.
  Json shares = {made["groups"][1][0], made["groups"][0][2], made["groups"][0][0]};
  EXPECT_EQ(t.call("slip39Combine", {{"shares", shares}, {"passphrase", "TREZOR"}})["secret"],
            secret);
  EXPECT_EQ(t.failure("slip39Combine", {{"shares", Json::array()}}), "Не введено жодної частини");

  // The message is matched as a part of the error text, so a row may give just the field name.
  struct Case {
    const char* command;
    Json args;
    std::string message;
  };
  const Json groups = {{{"threshold", 2}, {"count", 3}}};
  // Rows differ from a working call in one respect where possible. The iteration exponent has four
  // bits in SLIP-39, so 16 is the first value that does not fit.
  const Case cases[] = {
      {"splitSeed",
       {{"phrase", kPhrase}, {"scheme", "4of7"}},
       "field 'scheme' must be 2of3 or 3of5"},
      {"splitSeed", {{"phrase", "abandon about"}}, "Невірна сід-фраза"},
      {"slip39Split", {{"secret", "zz"}, {"groups", groups}}, "field 'secret' must be hex digits"},
      {"slip39Split",
       {{"secret", secret}, {"groups", {{{"threshold", 2}}}}},
       "field 'groups' must be a list of {threshold, count} (1 to 16 each)"},
      {"slip39Split",
       {{"secret", secret}, {"groups", groups}, {"iterationExponent", 16}},
       "iterationExponent"},
      {"slip39Split",
       {{"secret", "00ff"}, {"groups", groups}},
       "Секрет має бути щонайменше 128 біт і парної довжини"},
      {"slip39Combine", {{"shares", {1, 2}}}, "field 'shares' must be a list of texts"},
      {"restoreSeed", Json::object(), "field 'shares' (a list of texts) or 'text' is required"},
  };
  for (const Case& c : cases) {
    const std::string message = t.failure(c.command, c.args);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.command << ": " << message;
  }
}

}  // namespace
}  // namespace quarnel::app
