/*
 * Checks how commands are found by name, how their arguments are validated and how their errors
 * read. The first test drives a bare Router with one small coroutine command; the later ones go
 * through a complete Engine with an in-memory store, running each call to its end on the engine's
 * loop. Errors are compared as text, so the messages belong to what is tested. The language is
 * shared by the whole process, which is why the fixture puts it back after each test.
 */
#include "app/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "app/engine.h"
#include "app/language.h"
#include "chains/endpoints.h"
#include "core/translate.h"

namespace quarnel::app {
namespace {

EngineOptions inMemory(std::string lang = "", std::string devnet = "") {
  EngineOptions options;
  options.lang = std::move(lang);
  options.devnet = std::move(devnet);
  options.memoryStore = true;
  return options;
}

// Turns a failure into its message. A command that unexpectedly succeeds gives "no error", which
// then fails the comparison instead of passing unnoticed.
std::string errorOf(EventLoop& loop, Task<Json> task) {
  try {
    (void)loop.run(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(Router, DispatchesByNameAndRefusesWhatItCannotRun) {
  VirtualClock clock;
  EventLoop loop(clock);
  Router router;
  router.add("echo", "{value}", "gives back its value", [](const Json& args) -> Task<Json> {
    // Suspends before `args` is read. By the time the command resumes, the caller's object in the
    // test below has been destroyed, so only a copy can still hold "kept".
    co_await sleep(10);
    co_return args.at("value");
  });
  EXPECT_TRUE(router.has("echo"));
  EXPECT_FALSE(router.has("Echo"));
  ASSERT_EQ(router.commands().size(), 1u);
  EXPECT_EQ(router.commands()[0].args, "{value}");

  // The arguments are copied: the caller's object may go away while the command runs.
  Task<Json> pending = [&] {
    Json args{{"value", "kept"}};
    return router.call("echo", args);
  }();
  EXPECT_EQ(loop.run(std::move(pending)), "kept");

  EXPECT_EQ(errorOf(loop, router.call("nope", Json::object())), "unknown command 'nope'");
  // A name from the caller is cut before it enters the message: of 200 characters 64 remain,
  // followed by an ellipsis.
  EXPECT_EQ(errorOf(loop, router.call(std::string(200, 'x'), Json::object())),
            "unknown command '" + std::string(64, 'x') + "…'");
  EXPECT_EQ(errorOf(loop, router.call("echo", Json::array())),
            "the arguments of 'echo' must be a JSON object");
  EXPECT_EQ(errorOf(loop, router.call("echo", Json("text"))),
            "the arguments of 'echo' must be a JSON object");
  // Registering a name twice, or an empty one, is a programming error and throws at once rather
  // than replacing the first handler.
  EXPECT_THROW(router.add("echo", "", "", [](const Json&) -> Task<Json> { co_return nullptr; }),
               std::logic_error);
  EXPECT_THROW(router.add("", "", "", [](const Json&) -> Task<Json> { co_return nullptr; }),
               std::logic_error);
}

class CoreCommands : public ::testing::Test {
 protected:
  void TearDown() override { setLanguage("uk"); }
  Json call(const std::string& name, const Json& args) {
    return engine.loop().run(engine.call(name, args));
  }
  std::string error(const std::string& name, const Json& args) {
    return errorOf(engine.loop(), engine.call(name, args));
  }
  Engine engine{inMemory()};
};

// The shared format table again, through the commands and their argument names.
TEST_F(CoreCommands, AnswerTheFormatTable) {
  std::ifstream in(std::string(QUARNEL_SOURCE_DIR) + "/tests/vectors/formats.json");
  std::stringstream text;
  text << in.rdbuf();
  Json table = Json::parse(text.str());
  int checked = 0;
  for (const char* command : {"parseAmount", "formatUnits", "formatAmount", "formatUsd",
                              "formatPrice", "shortenMiddle", "translate"}) {
    // Each case is copied because its expectation and language are stripped from it; what remains
    // is passed to the command as its arguments.
    for (Json c : table[command]) {
      SCOPED_TRACE(std::string(command) + " " + c.dump());
      setLanguage(c.contains("lang") ? c["lang"].get<std::string>() : "uk");
      c.erase("lang");
      // "ok" is preferred to "out", and a case with neither expects null. A case with an error
      // text is compared by that text alone.
      Json expected = c.contains("ok") ? c["ok"] : c.contains("out") ? c["out"] : Json();
      std::string expectedError = c.contains("error") ? c["error"].get<std::string>() : "";
      c.erase("ok");
      c.erase("out");
      c.erase("error");
      if (expectedError.empty()) {
        EXPECT_EQ(call(command, c), expected);
      } else {
        EXPECT_EQ(error(command, c), expectedError);
      }
      ++checked;
    }
  }
  // A command absent from the table gives no cases and no failures, so the count guards against a
  // table that has shrunk.
  EXPECT_GT(checked, 60);
}

TEST_F(CoreCommands, CheckTheirArguments) {
  EXPECT_EQ(error("parseAmount", {{"text", 1.5}, {"decimals", 6}}),
            "field 'text' must be a string");
  EXPECT_EQ(error("parseAmount", {{"text", "1"}}), "field 'decimals' is missing");
  // 256 and -1 lie just outside the accepted range on either side, and must be refused rather than
  // wrapped into it.
  EXPECT_EQ(error("parseAmount", {{"text", "1"}, {"decimals", 256}}),
            "field 'decimals' must be between 0 and 255");
  EXPECT_EQ(error("parseAmount", {{"text", "1"}, {"decimals", -1}}),
            "field 'decimals' must be between 0 and 255");
  // Amounts are decimal text, never JSON numbers that could round.
  EXPECT_EQ(error("formatUnits", {{"value", 1500000}, {"decimals", 6}}),
            "field 'value' must be a string");
  const std::string notDigits =
      "value: ціле число з десяткових цифр, можна з «-» попереду, не більше 78 цифр";
  EXPECT_EQ(error("formatUnits", {{"value", "1.5"}, {"decimals", 6}}), notDigits);
  // About a million nines: the text is refused for its length with the same message as a text that
  // is no integer.
  EXPECT_EQ(error("formatUnits", {{"value", std::string(1 << 20, '9')}, {"decimals", 6}}),
            notDigits);
  EXPECT_EQ(error("formatAmount", {{"amount", "1"}, {"decimals", 6}, {"maxFraction", -1}}),
            "field 'maxFraction' must be between 0 and 2147483647");
  EXPECT_EQ(error("formatUsd", {{"x", "1"}}), "field 'x' must be a number");
  EXPECT_EQ(error("shortenMiddle", {{"text", "abc"}, {"n", -1}}),
            "field 'n' must be between 0 and 536870911");
  EXPECT_EQ(error("translate", {{"text", "x"}, {"values", "a"}}), "field 'values' must be a list");
  EXPECT_EQ(error("translate", {{"text", "x"}, {"values", {{{"a", 1}}}}}),
            "field 'values' must hold strings, numbers or booleans");
}

TEST_F(CoreCommands, LanguageCarriesFromCallToCallAndIsStored) {
  EXPECT_EQ(call("setLanguage", {{"code", "en"}}), "en");
  EXPECT_EQ(engine.store().get("lang"), Json("en"));
  EXPECT_EQ(call("currentLanguage", Json::object()), (Json{{"code", "en"}, {"locale", "en-US"}}));
  EXPECT_EQ(call("translate", {{"text", "Гаманець {0}"}, {"values", {3}}}), "Wallet 3");
  EXPECT_EQ(error("parseAmount", {{"text", "x"}, {"decimals", 2}}), "Invalid amount");
  EXPECT_EQ(call("setLanguage", {{"code", "ru"}}), "ru");
  EXPECT_EQ(error("parseAmount", {{"text", "1.234"}, {"decimals", 2}}),
            "Слишком много знаков после запятой (макс. 2)");
  // A refused code leaves both the current and the stored language alone, so "ru" is still there.
  EXPECT_EQ(error("setLanguage", {{"code", "de"}}), "unknown language code");
  EXPECT_EQ(engine.store().get("lang"), Json("ru"));

  // The next start picks the stored language up.
  MemoryStore stored(Json{{"lang", "en"}});
  loadLanguage(stored);
  EXPECT_EQ(currentLanguage(), "en");
}

TEST(EngineOptionsTest, RefuseABadLanguageOrDevnetAndDefaultTheDataDir) {
  EXPECT_THROW(Engine(inMemory("de")), std::invalid_argument);
  EXPECT_THROW(Engine(inMemory("", "ftp://localhost")), std::invalid_argument);
  {
    // The braces end this engine before the devnet base is cleared, so the default directory is
    // checked without a devnet in force. The suffix keeps devnet data in a directory of its own.
    Engine devnet(inMemory("", "http://127.0.0.1:8545"));
    EXPECT_EQ(devnet.options().dataDir.filename(), "app.ostrafell.desktop-devnet");
  }
  clearDevnetBase();
  EXPECT_EQ(defaultDataDir(false).filename(), "app.ostrafell.desktop");
}

}  // namespace
}  // namespace quarnel::app
