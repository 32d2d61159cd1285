/*
 * Covers the commands that read and change the wallet's state: start-up data, settings, the
 * address book, network tables and chain addresses. Most tests call a command by name and then
 * compare its answer with the state in memory or in the store. To reach an unlocked wallet they
 * write the state directly and skip the password. The last test works on a real folder to show
 * that data outlives an engine and that two engines can't share it. Refused input must leave state
 * and store as they were.
 */
#include "app/state_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "app/engine.h"
#include "core/errors.h"
#include "crypto/bip32.h"
#include "crypto/bip39.h"

namespace quarnel::app {
namespace {

namespace fs = std::filesystem;

// Takes its options by value, so a test can hand the same options to another engine later.
struct TestEngine {
  explicit TestEngine(EngineOptions options = {}) : clock(1700000000000), loop(clock) {
    // Without a data folder the store stays in memory, and such a test leaves nothing on disk.
    if (options.dataDir.empty()) options.memoryStore = true;
    engine = std::make_unique<Engine>(std::move(options), loop);
  }
  Json call(const std::string& name, Json args = Json::object()) {
    return loop.run(engine->call(name, args));
  }
  // The error text of a command that must fail.
  std::string failure(const std::string& name, Json args = Json::object()) {
    try {
      call(name, std::move(args));
    } catch (const std::exception& e) {
      return e.what();
    }
    ADD_FAILURE() << name << " did not fail";
    return {};
  }
  // Unlocks without a password. The vaults and checks are filled so that a test can prove they are
  // missing from the answers; with empty ones a leak could go unseen.
  void unlockWith(Json accounts) {
    auto& state = engine->wallet().state();
    state.accounts = std::move(accounts);
    state.vaults = Json{{"a1", {{"v", 1}, {"ct", "00"}}}};
    state.checks = Json::array({Json{{"id", "c"}, {"key", {{"ct", "00"}}}}});
    state.unlocked = true;
  }
  VirtualClock clock;
  EventLoop loop;
  std::unique_ptr<Engine> engine;
};

const Json twoWallets = Json::array({Json{{"id", "a1"}, {"name", "One"}, {"kind", "hot"}},
                                     Json{{"id", "b2"}, {"name", "Two"}, {"kind", "cold"}}});

TEST(StateCommands, ThePageSeesWalletsOnlyWhileUnlockedAndNeverTheSecrets) {
  TestEngine t;
  Json locked = t.call("loadStartupState");
  EXPECT_EQ(locked["profile"], "main");
  EXPECT_EQ(locked["hasPassword"], false);
  EXPECT_EQ(locked["unlocked"], false);
  EXPECT_EQ(locked["settings"], defaultSettings());

  // Accounts are put in the state while it is still locked: the answer must hide them even though
  // they are there.
  t.engine->wallet().state().accounts = twoWallets;
  EXPECT_EQ(t.call("appState")["accounts"], Json::array());
  EXPECT_EQ(t.failure("currentAccount"), "Гаманець заблоковано");

  t.unlockWith(twoWallets);
  Json open = t.call("appState");
  EXPECT_EQ(open["accounts"], twoWallets);
  // No currentId has been chosen yet, so the first account counts as the current one.
  EXPECT_EQ(open["currentId"], "a1");
  EXPECT_FALSE(open.contains("vaults"));
  EXPECT_FALSE(open.contains("checks"));
  EXPECT_EQ(t.call("currentAccount")["name"], "One");

  // Once unlocked, asking for the start-up state does not swap the open profile.
  t.engine->wallet().state().profile = "duress";
  EXPECT_EQ(t.call("loadStartupState")["profile"], "duress");
}

TEST(StateCommands, SaveSettingsChangesOnlyWhatThePageMayChange) {
  TestEngine t;
  EXPECT_EQ(t.failure("saveSettings", {{"settings", {{"mode", "testnet"}}}}),
            "Гаманець заблоковано");
  t.unlockWith(twoWallets);
  // Collects the TRON key from each listener call, so back() is the latest key announced.
  std::vector<std::string> tronKeys;
  t.engine->wallet().setApiKeysListener(
      [&](const std::string& tron, const std::string&) { tronKeys.push_back(tron); });

  Json saved = t.call("saveSettings", {{"settings",
                                        {{"mode", "testnet"},
                                         {"autoLockMin", 0},
                                         {"currentId", "b2"},
                                         {"tronApiKey", "  k1 "},
                                         {"watchOut", false}}}});
  EXPECT_EQ(saved["mode"], "testnet");
  EXPECT_EQ(saved["autoLockMin"], 0);
  // Spaces around the key are cut before it is saved, and the listener hears the cut form too.
  EXPECT_EQ(saved["tronApiKey"], "k1");
  EXPECT_EQ(tronKeys.back(), "k1");
  // The answer, the store and the state must agree; this saved value is also the reference for the
  // refusals below.
  EXPECT_EQ(*t.engine->store().get("settings"), saved);
  EXPECT_EQ(t.call("currentAccount")["id"], "b2");

  // A change that must be refused, with a part of the error text, usually the name of the field at
  // fault.
  struct Refusal {
    Json settings;
    std::string want;
  };
  // The row with a valid mode beside "alerts" tests that a change is taken whole or not at all.
  // The NUL key needs its explicit length of 2, since a plain C string would end before the NUL.
  const std::vector<Refusal> refused = {
      {{{"dailyLimitUsd", 1000}}, "dailyLimitUsd"},
      {{{"tgCode", "x"}}, "tgCode"},
      {{{"mode", "regtest"}}, "mode"},
      {{{"autoLockMin", -1}}, "autoLockMin"},
      {{{"autoLockMin", 1.5}}, "autoLockMin"},
      {{{"notifications", "yes"}}, "notifications"},
      {{{"currentId", "gone"}}, "currentId"},
      {{{"mode", "mainnet"}, {"alerts", Json::array()}}, "alerts"},
      // Keys go into request headers: a line break, a NUL or a huge key would break every load.
      {{{"tronApiKey", "k\r\nX-Injected: 1"}}, "tronApiKey: від 1 до 200 видимих символів ASCII"},
      {{{"tronApiKey", std::string("k\0", 2)}}, "tronApiKey"},
      {{{"tronApiKey", std::string(500 * 1024, 'k')}}, "tronApiKey"},
      {{{"etherscanKey", "two words"}}, "etherscanKey: від 1 до 200"},
  };
  for (const auto& r : refused) {
    // Puts the settings of the current row into a failure message, as the rows share one
    // assertion.
    SCOPED_TRACE(r.settings.dump());
    EXPECT_NE(t.failure("saveSettings", {{"settings", r.settings}}).find(r.want),
              std::string::npos);
  }
  // A refused change changes nothing, not even its valid parts.
  EXPECT_EQ(t.engine->wallet().state().settings["mode"], "testnet");
  EXPECT_EQ(*t.engine->store().get("settings"), saved);

  // Null removes a setting instead of storing null, and the listener is told with an empty key.
  Json cleared =
      t.call("saveSettings", {{"settings", {{"tronApiKey", nullptr}, {"watchOut", nullptr}}}});
  EXPECT_FALSE(cleared.contains("tronApiKey"));
  EXPECT_FALSE(cleared.contains("watchOut"));
  EXPECT_EQ(tronKeys.back(), "");
}

constexpr const char* kTronAddress = "TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH";
// A mainnet address by its bc1 prefix; the testnet one used below starts with tb1.
constexpr const char* kBtcAddress = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";

TEST(StateCommands, AddressBook) {
  TestEngine t;
  EXPECT_EQ(
      t.failure("saveBookEntry", {{"name", "A"}, {"chain", "tron"}, {"address", kTronAddress}}),
      "Гаманець заблоковано");
  t.unlockWith(Json::array());
  Json entry = t.call(
      "saveBookEntry",
      {{"name", "Біржа"}, {"chain", "tron"}, {"address", kTronAddress}, {"exchange", "okx"}});
  // The entry is stamped from the virtual clock, which has not moved since the engine was made.
  EXPECT_EQ(entry["createdAt"], 1700000000000);
  EXPECT_EQ(t.call("appState")["book"], Json::array({entry}));
  EXPECT_EQ(
      t.failure("saveBookEntry", {{"name", ""}, {"chain", "tron"}, {"address", kTronAddress}}),
      "Вкажіть назву");
  // Removal answers with the entries that remain, here none.
  EXPECT_EQ(t.call("removeBookEntry", {{"id", entry["id"]}}), Json::array());
}

TEST(StateCommands, BookEntriesHoldAnAddressOfTheirChainAndNetwork) {
  TestEngine t;
  t.unlockWith(Json::array());
  // One save attempt under a given network mode; chain and mode together decide which addresses
  // fit.
  struct Case {
    std::string mode;
    std::string chain;
    std::string address;
    std::string error;  // empty: stored
  };
  // The first two rows hold one EVM address, once in mixed case with spaces around it and once in
  // lower case. Lower case carries no EIP-55 checksum and is accepted, but mixed case must match
  // its checksum, so ending in 5A where 59 belongs is refused. Bitcoin rows swap mainnet and
  // testnet addresses to show that the mode counts.
  const std::vector<Case> cases = {
      {"mainnet", "eth", " 0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359 ", ""},
      {"mainnet", "bsc", "0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359", ""},
      {"mainnet", "tron", kTronAddress, ""},
      {"mainnet", "btc", kBtcAddress, ""},
      {"testnet", "btc", "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx", ""},
      {"mainnet", "eth", "not an address", "Це не адреса мережі Ethereum"},
      {"mainnet", "eth", kTronAddress, "Це не адреса мережі Ethereum"},
      {"mainnet", "bsc", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d35A",
       "Це не адреса мережі BNB Smart Chain"},  // a mistyped letter breaks the checksum
      {"mainnet", "tron", "0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359", "Це не адреса мережі TRON"},
      {"mainnet", "btc", "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx",
       "Це не адреса мережі Bitcoin"},
      {"testnet", "btc", kBtcAddress, "Це не адреса мережі Bitcoin Testnet4"},
  };
  std::size_t stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain + " " + c.address);
    // The mode is switched in the state between rows, so entries saved under one network stay in
    // the book while the next is tested.
    t.engine->wallet().state().settings["mode"] = c.mode;
    const Json entry{{"name", "A"}, {"chain", c.chain}, {"address", c.address}};
    if (c.error.empty()) {
      EXPECT_EQ(t.call("saveBookEntry", entry)["chain"], c.chain);
      ++stored;
    } else {
      EXPECT_EQ(t.failure("saveBookEntry", entry), c.error);
    }
    // Checked after each row: a refusal must leave the size unchanged, and the same address on eth
    // and bsc makes two entries.
    EXPECT_EQ(t.engine->wallet().state().book.size(), stored);
  }
}

TEST(NetworkCommands, FollowTheModeSettingUnlessAskedForAMode) {
  TestEngine t;
  EXPECT_EQ(t.call("chainOrder"), Json::array({"btc", "eth", "bsc", "tron"}));
  EXPECT_EQ(t.call("chainConfig", {{"chain", "eth"}})["chainId"], 1);
  // An explicit mode wins over the setting, which is still the default here.
  EXPECT_EQ(t.call("chainConfig", {{"chain", "eth"}, {"mode", "testnet"}})["chainId"], 11155111);
  t.engine->wallet().state().settings["mode"] = "testnet";
  EXPECT_EQ(t.call("chainConfig", {{"chain", "bsc"}})["name"], "BSC Testnet");
  Json table = t.call("networkTable");
  ASSERT_EQ(table.size(), 4u);
  // Rows follow the chain order above, so index 0 is Bitcoin.
  EXPECT_EQ(table[0]["name"], "Bitcoin Testnet4");
  EXPECT_EQ(t.call("explorerTxUrl", {{"chain", "btc"}, {"txid", "ab12"}}),
            "https://mempool.space/testnet4/tx/ab12");
  // The setting says testnet, yet the link leads to the mainnet explorer because the call names
  // its mode.
  EXPECT_EQ(
      t.call("explorerAddressUrl", {{"chain", "tron"}, {"address", "TXa"}, {"mode", "mainnet"}}),
      "https://tronscan.org/#/address/TXa");
  // These would change the link if pasted in: climb out of the path, start a query or a fragment,
  // leave the id empty or break it with a space.
  for (const char* bad : {"../../x", "ab?x=1", "ab#c", "", "a b"}) {
    SCOPED_TRACE(bad);
    // An empty text would mean that nothing was thrown, so any message at all satisfies this.
    EXPECT_NE(t.failure("explorerTxUrl", {{"chain", "eth"}, {"txid", bad}}), "");
  }
  EXPECT_NE(t.failure("chainConfig", {{"chain", "sol"}}), "");
  EXPECT_NE(t.failure("chainConfig", {{"chain", "eth"}, {"mode", "regtest"}}), "");
}

TEST(NetworkCommands, ChainAddressesOfTheCurrentOrANamedWallet) {
  // The EVM and TRON account keys of the test phrase "abandon" × 11 + "about".
  auto seed = crypto::mnemonicToSeed(
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "about",
      "");
  auto root = crypto::ExtendedKey::fromSeed(seed.view());
  // The levels of these paths are hardened and need the private key, so neuter, which drops it,
  // has to come after derivePath.
  auto xpub = [&](const char* path) {
    return root.derivePath(crypto::parsePath(path))->neuter().toBase58Public();
  };
  // There is no Bitcoin key in this account, and the expected answer accordingly has no "btc"
  // entry.
  const Json account{{"id", "a1"},
                     {"xpubs", {{"evm", xpub("m/44'/60'/0'")}, {"tron", xpub("m/44'/195'/0'")}}}};
  TestEngine t;
  EXPECT_EQ(t.failure("chainAddresses"), "Гаманець заблоковано");
  t.unlockWith(Json::array());
  // Unlocked but without wallets is not an error: the answer is null.
  EXPECT_EQ(t.call("chainAddresses"), Json());
  t.unlockWith(Json::array({account}));
  // Ethereum and BNB Smart Chain share the "evm" key and so get the same address.
  const Json want{{"eth", "0x9858EfFD232B4033E47d90003D41EC34EcaEda94"},
                  {"bsc", "0x9858EfFD232B4033E47d90003D41EC34EcaEda94"},
                  {"tron", "TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH"}};
  EXPECT_EQ(t.call("chainAddresses"), want);
  EXPECT_EQ(t.call("chainAddresses", {{"accountId", "a1"}}), want);
  EXPECT_NE(t.failure("chainAddresses", {{"accountId", "zz"}}), "");
}

// Reads the whole file as bytes; a file that can't be opened gives empty text.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(EngineStore, UsesTheDataFolderAndRefusesASecondEngineOnIt) {
  std::string pattern = (fs::temp_directory_path() / "quarnel-engine-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the folder, so it needs a writable buffer,
  // and pattern holds the real name afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  {
    EngineOptions options;
    options.dataDir = dir;
    TestEngine t(options);
    t.unlockWith(Json::array());
    t.call("saveBookEntry", {{"name", "A"}, {"chain", "btc"}, {"address", kBtcAddress}});
    // The engine is still open at this point, so the entry must have reached the disk by the time
    // the command answered.
    auto onDisk = parseJson(readFile(dir / "wallet.json"));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ((*onDisk)["book"][0]["name"], "A");

    EventLoop other;
    try {
      // The constructor itself must refuse, with a UserError that names the folder. An error of
      // another type would not be caught here and would fail the test.
      Engine second(options, other);
      ADD_FAILURE() << "a second engine opened the same data folder";
    } catch (const UserError& e) {
      EXPECT_NE(std::string(e.what()).find(dir.string()), std::string::npos) << e.what();
    }
  }
  {
    // The first engine was destroyed at the end of the block above and has let go of the folder,
    // so opening it again succeeds.
    EngineOptions options;
    options.dataDir = dir;
    TestEngine t(options);
    t.unlockWith(Json::array());
    // unlockWith does not touch the book, so this entry can only have come from the file.
    EXPECT_EQ(t.call("appState")["book"][0]["name"], "A");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quarnel::app
