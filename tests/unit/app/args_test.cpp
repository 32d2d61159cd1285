/*
 * Checks how the engine's commands read their arguments, through the same call by name that a
 * front end would use. An engine with a store in memory runs on a virtual clock, and the fixture
 * gives it a password and two wallets, the first of them current. One test names the second wallet
 * in several ways and expects the same answers each time; the other feeds in bad values and looks
 * for the field and its accepted values in the error text.
 */
#include "app/args.h"

#include <gtest/gtest.h>

#include "app/engine.h"
#include "core/errors.h"

namespace quarnel::app {
namespace {

// Two different valid phrases, so the wallets have different addresses and an answer shows which
// wallet it came from.
constexpr const char* kFirst =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr const char* kSecond =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

// The engine works on the loop and the loop on the clock, so they are declared in that order:
// members are destroyed in reverse, and the engine goes first.
struct ArgsEngine {
  ArgsEngine() : clock(1700000000000), loop(clock) {
    EngineOptions options;
    options.memoryStore = true;
    options.lang = "uk";
    options.recordParams = {1024, 8, 1};
    engine = std::make_unique<Engine>(std::move(options), loop);
  }
  // Runs the loop until the command's task ends. An exception thrown in the command comes out of
  // this call, which failure() relies on.
  Json call(const std::string& name, Json args = Json::object()) {
    return loop.run(engine->call(name, args));
  }
  // Gives the message of a command that must throw. If it does not, the test is marked failed but
  // goes on with an empty string, so later searches in the message fail too.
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

struct TwoWallets : ::testing::Test {
  void SetUp() override {
    t.call("setAppPassword", {{"password", "main password 1"}});
    first = t.call("addHotWallet", {{"phrase", kFirst}, {"password", "main password 1"}});
    second = t.call("addHotWallet", {{"phrase", kSecond}, {"password", "main password 1"}});
    // Makes the first wallet current outright, so the tests do not depend on what adding the
    // second one does to the choice.
    t.call("saveSettings", {{"settings", {{"currentId", first["id"]}}}});
  }
  ArgsEngine t;
  Json first, second;
};

// Every command that works on a wallet reads the same names: walletId, and the spellings of
// older callers (accountId, wallet as an id or a record); without one, the current wallet.
TEST_F(TwoWallets, EverySpellingNamesTheSameWallet) {
  const std::string id = second["id"];
  const Json spellings[] = {
      {{"walletId", id}}, {{"accountId", id}}, {{"wallet", id}}, {{"wallet", second}}};
  const Json want = t.call("chainAddresses", {{"walletId", id}});
  // Without this difference the loop below would prove nothing: a command that ignored the
  // spelling and used the current wallet would pass as well.
  EXPECT_NE(want, t.call("chainAddresses"));  // the current one is the first wallet
  EXPECT_EQ(t.call("chainAddresses"), t.call("chainAddresses", {{"walletId", first["id"]}}));
  for (const Json& named : spellings) {
    SCOPED_TRACE(named.dump());
    EXPECT_EQ(t.call("chainAddresses", named), want);
    Json seed = named;
    seed["password"] = "main password 1";
    // The phrase itself is compared: falling back to the current wallet would give kFirst.
    EXPECT_EQ(t.call("decryptSeed", seed)["mnemonic"], kSecond);
    Json limit = named;
    limit["options"] = {{"isTransfer", true}, {"usd", 5}};
    // Json() is null; the check is that each spelling is accepted with the options beside it.
    EXPECT_EQ(t.call("limitCheckNeeded", limit), Json());
    Json load = named;
    load["chain"] = "eth";
    // Compares the receive address alone, which is derived from the wallet's keys and needs no
    // network, so the result does not depend on whether balances load.
    EXPECT_EQ(t.call("loadChain", load)["receive"], want["eth"]);
  }
  EXPECT_EQ(t.call("decryptSeed", {{"password", "main password 1"}})["mnemonic"], kFirst);

  // renameWallet and removeWallet took `id`; both spellings work, and removal never guesses.
  EXPECT_EQ(t.call("renameWallet", {{"walletId", id}, {"name", "Savings"}})[1]["name"], "Savings");
  EXPECT_EQ(t.call("renameWallet", {{"id", id}, {"name", "Spare"}})[1]["name"], "Spare");
  // The list keeps the order of adding: the second wallet is at index 1 above, and here, with no
  // wallet named, the current one at index 0 is renamed.
  EXPECT_EQ(t.call("renameWallet", {{"name", "Daily"}})[0]["name"], "Daily");
  // Unlike renaming, removal refuses to fall back to the current wallet, and the message lists the
  // ids to choose from.
  const std::string unnamed = t.failure("removeWallet", {{"password", "main password 1"}});
  EXPECT_NE(unnamed.find("field 'walletId' is required"), std::string::npos) << unnamed;
  EXPECT_NE(unnamed.find(id), std::string::npos) << unnamed;
  // One of two wallets is left, which also shows that the refused call above removed nothing.
  EXPECT_EQ(t.call("removeWallet", {{"id", id}, {"password", "main password 1"}}).size(), 1u);
}

// Errors name the field and what it accepts.
TEST_F(TwoWallets, ErrorsNameTheFieldAndItsValues) {
  const std::string a = first["id"];
  struct Case {
    const char* command;
    Json args;
    std::vector<std::string> mentions;
  };
  // Each row holds a command, its bad arguments and the pieces its message must contain. The
  // unknown wallet id must bring up a real one, and a bad token the tokens of that chain and mode.
  // "USDC (" stops at the bracket, so its address is left open. The Ukrainian pieces match because
  // the engine runs in "uk". An amount of "1.5" is refused because smallest units cannot be split.
  const Case cases[] = {
      {"chainConfig", {{"chain", "doge"}}, {"field 'chain'", "btc, eth, bsc, tron"}},
      {"loadChain", Json::object(), {"field 'chain'", "btc, eth, bsc, tron"}},
      {"chainConfig",
       {{"chain", "eth"}, {"mode", "regtest"}},
       {"field 'mode'", "mainnet, testnet"}},
      {"chainAddresses", {{"walletId", "00000000000000ff"}}, {"field 'walletId'", a}},
      {"chainAddresses", {{"walletId", 7}}, {"field 'walletId'", "wallet id"}},
      {"prepareTransfer",
       {{"chain", "eth"},
        {"mode", "mainnet"},
        {"to", "0x00000000000000000000000000000000000000b0"},
        {"amount", "1"},
        {"token", "DAI"}},
       {"field 'token'", "USDT (0xdAC17F958D2ee523a2206206994597C13D831ec7)", "USDC ("}},
      {"prepareTransfer",
       {{"chain", "tron"},
        {"mode", "testnet"},
        {"to", "TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH"},
        {"amount", "1"},
        {"token", "USDC"}},
       {"field 'token'", "USDT (TXYZopYRdj2D9XRtbG411XZZ3kM5VkAeBf)"}},
      {"prepareTransfer",
       {{"chain", "btc"},
        {"mode", "mainnet"},
        {"to", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"},
        {"amount", "1000"}},
       {"Не вказано комісію", "feeRate"}},
      {"prepareTransfer",
       {{"chain", "btc"},
        {"to", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"},
        {"amount", "1000"},
        {"feeRate", "fast"}},
       {"feeRate:", "віртуальний байт"}},
      {"prepareTransfer",
       {{"chain", "eth"}, {"to", "0x00000000000000000000000000000000000000b0"}, {"amount", "1.5"}},
       {"field 'amount'", "smallest units"}},
  };
  for (const Case& c : cases) {
    // Pieces are searched for one by one, so the wording around them can change without breaking
    // the test.
    const std::string message = t.failure(c.command, c.args);
    for (const std::string& mention : c.mentions)
      EXPECT_NE(message.find(mention), std::string::npos)
          << c.command << " " << c.args.dump() << ": " << message;
  }
}

}  // namespace
}  // namespace quarnel::app
