/*
 * Drives the check commands through a whole engine on a virtual clock and an in-memory store, and
 * compares the JSON or the error text that comes back. A code and its address are made from one
 * fixed key by encodeCheckCode and checkAddress, then fed to parseCheckCode and claimCheck, so the
 * parsing tests compare the engine with itself. A command is a coroutine: call turns the loop
 * until it ends, and failure turns what it throws into text. Each test builds its own engine, so
 * no state passes between them.
 */
#include "app/check_commands.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "app/engine.h"
#include "core/errors.h"

namespace quarnel::app {
namespace {

constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr const char* kPassword = "main password 1";
// The code of a fixed key on TRON, and the key's address there.
constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// The cast to unsigned char is needed because std::tolower is undefined for a negative char.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct CheckEngine {
  CheckEngine() : clock(1700000000000), loop(clock) {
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
    // A command that did not throw marks the test as failed here; the empty text then fails the
    // caller's comparison too.
    ADD_FAILURE() << name << " did not fail";
    return {};
  }
  // The order matters: the loop takes the clock and the engine takes the loop, so they are built
  // in that order and destroyed in reverse, the engine first.
  VirtualClock clock;
  EventLoop loop;
  std::unique_ptr<Engine> engine;
};

TEST(CheckCommands, ACodeIsFoundInEveryFormOfLinkAndNothingElse) {
  CheckEngine t;
  const std::string code = t.call("encodeCheckCode", {{"chain", "tron"}, {"key", kKey}});
  const std::string address = t.call("checkAddress", {{"chain", "tron"}, {"key", kKey}});
  // The fourth form has a second parameter behind the code, so it shows that the code ends at the
  // '&'.
  const std::string pasted[] = {
      code,
      "  " + code + "\n",
      "https://t.me/quarnel_bot/wallet?startapp=" + code,
      "https://t.me/quarnel_bot/wallet?startapp=" + code + "&mode=compact",
      "https://quarnel.app/app/check.html#" + code,
  };
  for (const std::string& text : pasted) {
    const Json parsed = t.call("parseCheckCode", {{"text", text}});
    // ASSERT and not EXPECT, so that a null answer ends the test before it is indexed.
    ASSERT_TRUE(parsed.is_object()) << text;
    EXPECT_EQ(parsed["chain"], "tron");
    EXPECT_EQ(parsed["code"], code) << text;
    EXPECT_EQ(parsed["address"], address);
  }
  // An empty fragment, a code without its first character and a code cut to 44 characters must
  // give null, not an error: a throw would escape from call.
  for (const std::string& text :
       {std::string("https://quarnel.app/app/check.html#"),
        "https://t.me/quarnel_bot/wallet?startapp=" + code.substr(1), code.substr(0, 44)})
    EXPECT_TRUE(t.call("parseCheckCode", {{"text", text}}).is_null()) << text;
}

TEST(CheckCommands, AClaimNamesItsRecipientCorrectlyBeforeAnythingIsAsked) {
  CheckEngine t;
  const std::string code = t.call("encodeCheckCode", {{"chain", "tron"}, {"key", kKey}});
  const std::string own = t.call("checkAddress", {{"chain", "tron"}, {"key", kKey}});
  const std::string bscCode = t.call("encodeCheckCode", {{"chain", "bsc"}, {"key", kKey}});
  const std::string bscOwn = t.call("checkAddress", {{"chain", "bsc"}, {"key", kKey}});
  struct Case {
    std::string code;
    std::string to;
    std::string error;
  };
  // The first row fails for its code, the others for the recipient. A check may not be paid to its
  // own address, and blanks around that address must not hide the match.
  const Case cases[] = {
      {code.substr(0, 44), "TFj86XAQYBPvwUknt9yxmbc4k3zwUC7iVW", "Посилання на чек пошкоджене"},
      {code, "", "Невірна адреса отримувача"},
      {code, "0xab5801a7d398351b8be11c439e05c5b3259aec9b", "Невірна адреса отримувача"},
      {code, " " + own + " ", "Невірна адреса отримувача"},
      {bscCode, "TFj86XAQYBPvwUknt9yxmbc4k3zwUC7iVW", "Невірна адреса отримувача"},
      // The check's own address in another case is still its own.
      {bscCode, lower(bscOwn), "Невірна адреса отримувача"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(t.failure("claimCheck", {{"code", c.code}, {"to", c.to}}), c.error) << c.to;
}

TEST(CheckCommands, ChecksAreRefusedOutsideTheMainNetworksAndUnknownIdsNamed) {
  CheckEngine t;
  t.call("setAppPassword", {{"password", kPassword}});
  t.call("addHotWallet", {{"name", "Main"}, {"phrase", kPhrase}, {"password", kPassword}});
  // The password and the wallet are set up before the switch to testnet, so prepareCheck has the
  // network to refuse and not a missing wallet.
  t.call("saveSettings", {{"settings", {{"mode", "testnet"}}}});
  EXPECT_EQ(t.failure("prepareCheck", {{"chain", "tron"}, {"amount", "5"}}),
            "Чеки працюють лише в основних мережах.");
  // Outside the main networks reading still works: the form answers with mainnet false, and the
  // list is an empty array.
  EXPECT_FALSE(t.call("checkForm")["mainnet"].get<bool>());
  EXPECT_EQ(t.call("listChecks"), Json::array());
  // The password is the right one, so the id is what fails; the check looks for the word in the
  // message, not for the full text.
  EXPECT_NE(t.failure("checkShare", {{"id", "no such check"}, {"password", kPassword}}).find("id"),
            std::string::npos);
}

}  // namespace
}  // namespace quarnel::app
