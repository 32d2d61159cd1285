/*
 * Exercises WalletState over a store in memory: loading with defaults, switching between the main
 * and duress profiles, and saving. Each WalletState test builds a Fixture from the JSON its store
 * starts with, calls loadStartupState, then acts on the wallet and compares the state in memory,
 * the stored values or both. Loading is a plain call, while saves are tasks that do nothing useful
 * until Fixture::run drives them. The virtual clock stands still unless a test advances it, so
 * stored times can be compared exactly. Text trimming is tested separately at the end.
 */
#include "wallet/state.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/errors.h"
#include "core/event_loop.h"

namespace quarnel {
namespace {

// `initial` is the whole content of the store, by key; the default empty object stands for a first
// start.
struct Fixture {
  explicit Fixture(Json initial = Json::object())
      : clock(1700000000000), loop(clock), store(std::move(initial)), wallet(store, clock) {}
  // Drives the task to its end and gives its result. An exception raised inside the task comes out
  // here, which the EXPECT_THROW checks below rely on.
  template <class T>
  T run(Task<T> task) {
    return loop.run(std::move(task));
  }
  // The order of these members matters: loop is built from clock, and wallet from store and clock,
  // so those must be constructed earlier and destroyed later.
  VirtualClock clock;
  EventLoop loop;
  MemoryStore store;
  WalletState wallet;
};

// A minimal record; tests tell accounts apart by `id` alone.
Json account(const std::string& id) {
  return Json{{"id", id}, {"name", "W " + id}, {"kind", "hot"}};
}

TEST(WalletState, EmptyStoreStartsWithDefaults) {
  Fixture f;
  f.wallet.loadStartupState();
  const AppState& s = f.wallet.state();
  EXPECT_FALSE(s.hasPassword);
  EXPECT_FALSE(s.hasDuress);
  EXPECT_FALSE(s.hasLimitCode);
  EXPECT_FALSE(s.unlocked);
  EXPECT_EQ(s.profile, "main");
  EXPECT_EQ(s.accounts, Json::array());
  EXPECT_EQ(s.settings, defaultSettings());
  EXPECT_EQ(s.watch, emptyWatch());
  EXPECT_EQ(f.wallet.currentAccount(), nullptr);
  // Defaults live in memory only: loading must not write them back.
  EXPECT_EQ(f.store.writes(), 0);
}

// Defaults are filled in field by field, so a partly stored record keeps what it has and gains the
// rest. A stored 0 or false is a real value and wins, while a stored null counts as missing.
TEST(WalletState, SettingsAndWatchLayStoredFieldsOverTheDefaults) {
  struct Case {
    std::string name;
    Json stored;
    Json want;
  };
  const std::vector<Case> cases = {
      {"absent", nullptr, defaultSettings()},
      {"only mode", Json{{"mode", "testnet"}},
       Json{{"mode", "testnet"},
            {"autoLockMin", 10},
            {"dailyLimitUsd", 0},
            {"notifications", true}}},
      {"stored fields win, extra fields kept",
       Json{{"notifications", false}, {"autoLockMin", 0}, {"currentId", "ab"}},
       Json{{"mode", "mainnet"},
            {"autoLockMin", 0},
            {"dailyLimitUsd", 0},
            {"notifications", false},
            {"currentId", "ab"}}},
      {"null fields take the default", Json{{"mode", nullptr}, {"dailyLimitUsd", 50}},
       Json{{"mode", "mainnet"},
            {"autoLockMin", 10},
            {"dailyLimitUsd", 50},
            {"notifications", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null `stored` leaves the settings key out of the store altogether, instead of storing a
    // null under it.
    Fixture f(c.stored.is_null() ? Json::object() : Json{{"settings", c.stored}});
    f.wallet.loadStartupState();
    EXPECT_EQ(f.wallet.state().settings, c.want);
  }

  // The watch record follows the same rule: only `own` is stored, and the other three fields come
  // from the defaults.
  Fixture f(Json{{"watch", {{"own", Json::array({"tx1"})}}}});
  f.wallet.loadStartupState();
  EXPECT_EQ(f.wallet.state().watch, (Json{{"seen", Json::object()},
                                          {"appr", Json::object()},
                                          {"own", Json::array({"tx1"})},
                                          {"events", Json::array()}}));
}

TEST(WalletState, ProfilesLiveUnderTheirOwnKeys) {
  // The two profiles differ on purpose: only duress has a limit code, and each has one account
  // with its own id, so a read from the wrong profile shows up in the checks.
  Fixture f(Json{{"pwcheck", {{"v", 1}}},
                 {"accounts", Json::array({account("m1")})},
                 {"settings", {{"autoLockMin", 5}}},
                 {"duress.pwcheck", {{"v", 1}}},
                 {"duress.accounts", Json::array({account("d1")})},
                 {"duress.limitcheck", {{"v", 1}}}});
  f.wallet.loadStartupState();
  EXPECT_TRUE(f.wallet.state().hasPassword);
  EXPECT_TRUE(f.wallet.state().hasDuress);
  EXPECT_FALSE(f.wallet.state().hasLimitCode);
  // No currentId is stored, so the first account of the profile is the current one.
  EXPECT_EQ((*f.wallet.currentAccount())["id"], "m1");

  f.wallet.state().unlocked = true;
  f.wallet.loadProfile("duress");
  EXPECT_TRUE(f.wallet.state().unlocked);  // loading a profile leaves the flags alone
  EXPECT_TRUE(f.wallet.state().hasLimitCode);
  EXPECT_EQ((*f.wallet.currentAccount())["id"], "d1");
  // There is no duress.settings record, so this is the default 10. A 5 here would mean that the
  // main profile's settings leaked in.
  EXPECT_EQ(f.wallet.state().settings["autoLockMin"], 10);

  f.wallet.state().settings["mode"] = "testnet";
  f.run(f.wallet.saveSettings());
  EXPECT_EQ((*f.store.get("duress.settings"))["mode"], "testnet");
  // The main record still holds just its one stored field: saving under duress neither changed it
  // nor filled in defaults.
  EXPECT_EQ(*f.store.get("settings"), (Json{{"autoLockMin", 5}}));

  f.wallet.loadProfile("main");
  // The testnet mode chosen under duress must not survive the switch; main stores no mode and gets
  // the default.
  EXPECT_EQ(f.wallet.mode(), "mainnet");
  EXPECT_THROW(f.wallet.loadProfile("other"), std::invalid_argument);
  EXPECT_EQ(profileKey("accounts", "duress"), "duress.accounts");
  EXPECT_EQ(profileKey("accounts", "main"), "accounts");
}

TEST(WalletState, RemovedDuressProfileWithNullKeysCountsAsAbsent) {
  Json stored = Json::object();
  // The keys exist but hold null, unlike keys that are missing. Both must read as absent, or a
  // removed duress profile would still be reported by hasDuress.
  for (auto key : profileDataKeys) stored[profileKey(key, "duress")] = nullptr;
  for (auto key : profileProofKeys) stored[profileKey(key, "duress")] = nullptr;
  Fixture f(stored);
  f.wallet.loadStartupState();
  EXPECT_FALSE(f.wallet.state().hasDuress);
  f.wallet.loadProfile("duress");
  EXPECT_EQ(f.wallet.state().accounts, Json::array());
  EXPECT_EQ(f.wallet.state().watch, emptyWatch());
  EXPECT_EQ(f.wallet.state().btcVault, Json::object());
}

TEST(WalletState, CurrentAccount) {
  struct Case {
    std::string name;
    Json currentId;
    std::string want;
  };
  // Only the first case matches an account. An id without an account, no id and a number in place
  // of a text all fall back to the first account, `a`, without raising an error.
  const std::vector<Case> cases = {
      {"named", "b", "b"},
      {"removed wallet", "gone", "a"},
      {"no current id", nullptr, "a"},
      {"current id of the wrong kind", 7, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json settings = Json::object();
    if (!c.currentId.is_null()) settings["currentId"] = c.currentId;
    Fixture f(
        Json{{"accounts", Json::array({account("a"), account("b")})}, {"settings", settings}});
    f.wallet.loadStartupState();
    ASSERT_NE(f.wallet.currentAccount(), nullptr);
    EXPECT_EQ((*f.wallet.currentAccount())["id"], c.want);
  }
}

TEST(WalletState, SentLogKeepsTheNewest2000) {
  // Sizes on both sides of the limit: an empty log, one that has room for exactly one more, a full
  // one, and one stored longer than the limit, which a single append must cut back to size.
  for (size_t stored : {size_t{0}, size_t{1999}, size_t{2000}, size_t{2300}}) {
    SCOPED_TRACE(stored);
    Json sent = Json::array();
    for (size_t i = 0; i < stored; ++i) sent.push_back(Json{{"txid", std::to_string(i)}});
    Fixture f(Json{{"sent", sent}});
    f.wallet.loadStartupState();
    f.run(f.wallet.appendSent(Json{{"txid", "new"}}));
    const Json& log = f.wallet.state().sent;
    EXPECT_EQ(log.size(), std::min(stored + 1, maxSentRecords));
    EXPECT_EQ(log.back()["txid"], "new");
    if (stored >= maxSentRecords) {
      // Records are numbered from 0, oldest first. With a limit of 2000, 2300 stored records plus
      // the new one make 2301, so the oldest 301 go and the front is "301"; from a full log only
      // "0" goes.
      EXPECT_EQ(log.front()["txid"], std::to_string(stored - maxSentRecords + 1));
    }
    EXPECT_EQ(*f.store.get("sent"), log);
  }
}

TEST(WalletState, SecurityLogKeepsTheNewestAtItsHead) {
  Json events = Json::array();
  // The log starts exactly full, so adding one event must push one out. This log runs from newest
  // to oldest, the reverse of the sent log.
  for (size_t i = 0; i < maxSecurityEvents; ++i)
    events.push_back(Json{{"text", std::to_string(i)}});
  Fixture f(Json{{"watch", Json{{"events", events}, {"own", Json::array()}}}});
  f.wallet.loadStartupState();
  f.run(f.wallet.addSecurityEvent(Json{{"kind", "vault"}, {"text", "new"}}));
  const Json& log = f.wallet.state().watch["events"];
  ASSERT_EQ(log.size(), maxSecurityEvents);
  // The caller gives no time; `t` is added from the clock.
  EXPECT_EQ(log.front(), (Json{{"kind", "vault"}, {"text", "new"}, {"t", 1700000000000}}));
  // The last event was numbered maxSecurityEvents - 1 and has been dropped, which leaves the one
  // before it at the tail.
  EXPECT_EQ(log.back()["text"], std::to_string(maxSecurityEvents - 2));
  EXPECT_EQ((*f.store.get("watch"))["events"], log);
  // The whole watch record is rewritten, so its other fields must come through unchanged.
  EXPECT_EQ((*f.store.get("watch"))["own"], Json::array());
}

TEST(WalletState, AddressBookEntries) {
  Fixture f;
  f.wallet.loadStartupState();
  // White space around the name and the address is removed, including the no-break space, and an
  // empty exchange is left out of the record.
  Json first = f.run(f.wallet.saveBookEntry(Json{
      {"name", "  Мама \u00a0"}, {"chain", "tron"}, {"address", " TXabc\n"}, {"exchange", ""}}));
  // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  static const std::regex uuid(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(first["id"].get<std::string>(), uuid)) << first["id"];
  EXPECT_EQ(first, (Json{{"id", first["id"]},
                         {"name", "Мама"},
                         {"chain", "tron"},
                         {"address", "TXabc"},
                         {"createdAt", 1700000000000}}));

  // Moves the clock so that the second entry's creation time differs from the first one's.
  f.clock.advance(5000);
  Json second = f.run(f.wallet.saveBookEntry(
      Json{{"name", "Binance"}, {"chain", "eth"}, {"address", "0xab"}, {"exchange", "binance"}}));
  EXPECT_NE(second["id"], first["id"]);
  EXPECT_EQ(second["createdAt"], 1700000005000);
  EXPECT_EQ(second["exchange"], "binance");

  // An update keeps the id and the creation time; an empty exchange drops the field.
  Json updated = f.run(f.wallet.saveBookEntry(Json{{"id", second["id"]},
                                                   {"name", "Binance 2"},
                                                   {"chain", "bsc"},
                                                   {"address", "0xcd "},
                                                   {"exchange", ""}}));
  EXPECT_EQ(updated, (Json{{"id", second["id"]},
                           {"name", "Binance 2"},
                           {"chain", "bsc"},
                           {"address", "0xcd"},
                           {"createdAt", 1700000005000}}));
  EXPECT_EQ(f.wallet.state().book.size(), 2u);

  // An id that no longer exists adds a new entry with a new id.
  Json added = f.run(f.wallet.saveBookEntry(
      Json{{"id", "gone"}, {"name", "X"}, {"chain", "btc"}, {"address", "bc1q"}}));
  EXPECT_NE(added["id"], "gone");
  EXPECT_EQ(f.wallet.state().book.size(), 3u);
  EXPECT_EQ(*f.store.get("book"), f.wallet.state().book);

  f.run(f.wallet.removeBookEntry(first["id"].get<std::string>()));
  // Removing an unknown id is no error and leaves the other entries alone.
  f.run(f.wallet.removeBookEntry("not there"));
  EXPECT_EQ(f.wallet.state().book.size(), 2u);
  // With the first entry gone, the second moves up to index 0.
  EXPECT_EQ((*f.store.get("book"))[0]["id"], second["id"]);
}

// Two kinds of refusal are told apart: a bad name raises UserError, whose text is meant for the
// user, while an unsupported chain or an address that is not a text raises std::invalid_argument.
// Either way the entry must be rejected before the book or the store changes.
TEST(WalletState, BadBookEntriesStoreNothing) {
  Fixture f;
  f.wallet.loadStartupState();
  try {
    (void)f.run(
        f.wallet.saveBookEntry(Json{{"name", " \t "}, {"chain", "eth"}, {"address", "0x1"}}));
    FAIL() << "a blank name was accepted";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Вкажіть назву");
  }
  // Two overlong names, one with a NUL and one with invisible direction marks. The explicit length
  // 4 keeps the NUL in the string; without it the text would end at "Mom".
  for (const std::string& name : {std::string(41, 'n'), std::string(512000, 'n'),
                                  std::string("Mom\0", 4), std::string("Mom \u2066x\u2069")}) {
    EXPECT_THROW((void)f.run(f.wallet.saveBookEntry(
                     Json{{"name", name}, {"chain", "eth"}, {"address", "0x1"}})),
                 UserError)
        << name.substr(0, 10);
  }
  EXPECT_THROW(
      (void)f.run(f.wallet.saveBookEntry(Json{{"name", "A"}, {"chain", "sol"}, {"address", "x"}})),
      std::invalid_argument);
  EXPECT_THROW(
      (void)f.run(f.wallet.saveBookEntry(Json{{"name", "A"}, {"chain", "eth"}, {"address", 5}})),
      std::invalid_argument);
  EXPECT_EQ(f.store.writes(), 0);
  EXPECT_EQ(f.wallet.state().book, Json::array());
}

// A check with a known id is replaced in its place, one with a new id goes to the end, and one
// without an id is refused.
TEST(WalletState, ChecksAreReplacedById) {
  Fixture f(Json{{"checks", Json::array({Json{{"id", "c1"}, {"amount", "1"}}})}});
  f.wallet.loadStartupState();
  f.run(f.wallet.saveCheck(Json{{"id", "c1"}, {"amount", "2"}}));
  f.run(f.wallet.saveCheck(Json{{"id", "c2"}, {"amount", "3"}}));
  EXPECT_EQ(
      *f.store.get("checks"),
      (Json::array({Json{{"id", "c1"}, {"amount", "2"}}, Json{{"id", "c2"}, {"amount", "3"}}})));
  EXPECT_THROW(f.run(f.wallet.saveCheck(Json{{"amount", "4"}})), std::invalid_argument);
}

TEST(WalletState, SaveOperationsWriteTheirKeys) {
  Fixture f;
  f.wallet.loadStartupState();
  // With duress loaded, the saves below must write under the "duress." prefix.
  f.wallet.loadProfile("duress");
  f.wallet.state().vaults["a"] = Json{{"v", 1}};
  f.wallet.state().accounts.push_back(account("a"));
  f.wallet.state().legacy.push_back(Json{{"id", "l"}});
  f.wallet.state().watch["own"].push_back("t");
  f.wallet.state().btcVault["on"] = true;
  f.wallet.state().snapshots["a"] = Json::array();
  f.run(f.wallet.saveWallets());
  // writes() counts steps, not keys. Saving both records together means that a vault and its
  // account cannot be stored one without the other.
  EXPECT_EQ(f.store.writes(), 1);  // vaults and accounts in one step
  f.run(f.wallet.saveLegacy());
  f.run(f.wallet.saveWatch());
  f.run(f.wallet.saveBtcVault());
  f.run(f.wallet.saveSnapshots());
  EXPECT_EQ(f.store.keys(),
            (std::vector<std::string>{"duress.vaults", "duress.accounts", "duress.legacy",
                                      "duress.watch", "duress.btcvault", "duress.snapshots"}));
}

// A failed save does not roll the state back: the new value stays in memory although the caller
// gets the error.
TEST(WalletState, FailedWriteKeepsTheChangeInMemory) {
  Fixture f;
  f.wallet.loadStartupState();
  f.store.failWrites("Не вдалося зберегти");
  f.wallet.state().settings["autoLockMin"] = 3;
  EXPECT_THROW(f.run(f.wallet.saveSettings()), UserError);
  EXPECT_EQ(f.wallet.state().settings["autoLockMin"], 3);
}

TEST(WalletState, ApiKeysOfTheLoadedProfileAreHandedOn) {
  Fixture f(Json{{"settings", {{"tronApiKey", " key-1 "}}},
                 {"duress.settings", {{"etherscanKey", "E2"}}}});
  std::vector<std::pair<std::string, std::string>> seen;
  // Set before loading, so that the startup load is reported too.
  f.wallet.setApiKeysListener([&](const std::string& tron, const std::string& etherscan) {
    seen.emplace_back(tron, etherscan);
  });
  f.wallet.loadStartupState();
  f.wallet.loadProfile("duress");
  ASSERT_EQ(seen.size(), 3u);
  // Keys are trimmed before they are handed on. One the profile lacks arrives as an empty text, so
  // switching profile clears the previous profile's key.
  EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"key-1", ""}));
  EXPECT_EQ(seen[2], (std::pair<std::string, std::string>{"", "E2"}));
}

TEST(TrimText, RemovesAsciiAndUnicodeSpaceAtBothEnds) {
  struct Case {
    std::string in, want;
  };
  // White space inside the text stays. Beyond ASCII, the no-break, ideographic and thin spaces and
  // the byte order mark count as white space at the ends.
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {" a b ", "a b"},
      {"\t\n x \r\n", "x"},
      {"\u00a0Мама\u3000", "Мама"},
      {"\ufeffa\u2009", "a"},
      {"\xff a \xfe", "\xff a \xfe"},  // invalid bytes are not white space
      {"é ", "é"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimText(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace quarnel
