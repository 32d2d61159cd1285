/*
 * Runs the settings commands by name against a real Engine that sits on a memory store, a virtual
 * clock and fake HTTP. Each test builds its own Fixture, calls firstWallet(), then sends JSON
 * through call(), or through failure() where a refusal is expected; both drive the event loop
 * until the command ends. Results are checked from several sides: the command's reply, the
 * settingsView that follows, the live AppState, the saved store and the requests sent. Steps
 * within a test build on each other, since passwords, locks, limits and wallets carry over from
 * one command to the next.
 */
#include "app/settings_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../chains/fake_http.h"
#include "app/engine.h"
#include "app/identity.h"
#include "core/errors.h"
#include "wallet/passwords.h"

namespace quarnel::app {
namespace {

using test::FakeHttp;
using test::FakeReply;

constexpr const char* kPassword = "main password 1";
// Must differ from kPassword and have at least 8 characters, because setupDuress refuses an equal
// or shorter one.
constexpr const char* kDuressPassword = "duress password 1";
constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// A second valid phrase, so that a test can hold two hot wallets with different seeds.
constexpr const char* kOtherPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

// Grants permission without asking and records what would be shown, so a test can compare title
// and body pairs in order.
class ShownNotifier final : public Notifier {
 public:
  bool permissionGranted() override { return true; }
  Task<bool> requestPermission() override { co_return true; }
  void show(const std::string& title, const std::string& body) override {
    shown.push_back({title, body});
  }
  std::vector<std::pair<std::string, std::string>> shown;
};

// The size check has to come first: for a tail longer than the text the unsigned subtraction would
// wrap around and compare() would throw. An empty tail matches any text.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Owns everything the engine points back to: the loop, the HTTP fake, the notifier and the event
// list. Lambdas here capture this, so a Fixture has to stay where it was built.
struct Fixture {
  Fixture() : clock(1'766'145'600'000), loop(clock) {
    EngineOptions options;
    options.memoryStore = true;
    // The refusals and notices expected in Ukrainian below depend on this language; some messages,
    // such as the Telegram ones, are expected in English all the same.
    options.lang = "uk";
    options.recordParams = {1024, 8, 1};
    // The engine takes ownership of the client it is given, while tests still need to set handlers
    // and read the sent list. Forward settles this: the engine owns a thin wrapper, and the
    // wrapper refers to the fixture's http.
    options.makeHttp = [this] {
      struct Forward final : Http {
        FakeHttp& to;
        explicit Forward(FakeHttp& t) : to(t) {}
        Task<HttpResponse> send(HttpRequest request, std::stop_token stop) override {
          return to.send(std::move(request), stop);
        }
      };
      return std::make_unique<Forward>(http);
    };
    engine = std::make_unique<Engine>(std::move(options), loop);
    engine->setNotifier(&notifier);
    // Collects events from construction on and never clears them, so a test that expects none sees
    // anything emitted since its start.
    engine->setEventSink([this](const std::string& event, const Json& payload) {
      events.push_back(Json{{"event", event}, {"payload", payload}});
    });
  }
  // Members are destroyed in reverse order, which would end events before engine. Resetting the
  // engine first keeps the event sink's target alive until the engine is gone.
  ~Fixture() { engine.reset(); }

  // Blocks until the command's task completes, and other tasks spawned on the loop advance
  // meanwhile. An exception from the command comes out here, which failure() relies on.
  Json call(const std::string& name, Json args = Json::object()) {
    return loop.run(engine->call(name, args));
  }
  // Returns the message of the exception. If the command succeeds, the test is marked failed but
  // goes on with an empty string, so a comparison with the expected text fails as well.
  std::string failure(const std::string& name, Json args = Json::object()) {
    try {
      call(name, std::move(args));
    } catch (const std::exception& e) {
      return e.what();
    }
    ADD_FAILURE() << name << " did not fail";
    return {};
  }
  // The password and one hot wallet, unlocked.
  Json firstWallet() {
    call("setAppPassword", {{"password", kPassword}});
    return call("addHotWallet", {{"name", "Main"}, {"phrase", kPhrase}, {"password", kPassword}});
  }
  // Matches by the end of the URL, so the backend's host does not matter, and returns bodies in
  // sending order. It counts from the start of the test, not from the last call.
  std::vector<std::string> requestsTo(const std::string& path) const {
    std::vector<std::string> bodies;
    for (const auto& sent : http.sent)
      if (endsWith(sent.request.url, path)) bodies.push_back(sent.request.body);
    return bodies;
  }
  // A reference to live state: tests read it to see what a command changed, and also write to it
  // to plant data without running the command that would produce it.
  AppState& state() { return engine->wallet().state(); }

  // Declaration order matters: loop is built from clock, and engine is built from loop, so each
  // must come after what it uses.
  VirtualClock clock;
  EventLoop loop;
  FakeHttp http;
  ShownNotifier notifier;
  std::unique_ptr<Engine> engine;
  std::vector<Json> events;
};

TEST(SettingsCommands, TheViewShowsTheOpenProfileOnly) {
  Fixture t;
  Json wallet = t.firstWallet();
  Json view = t.call("settingsView");
  EXPECT_EQ(view["profile"], "main");
  EXPECT_EQ(view["language"], "uk");
  // Compares the whole object, so a field added to the wallet part of the view has to be added
  // here too.
  EXPECT_EQ(view["wallet"], (Json{{"id", wallet["id"]},
                                  {"name", "Main"},
                                  {"kind", "hot"},
                                  {"removalWarnings", Json::array()},
                                  {"vault", false}}));
  EXPECT_EQ(view["autoLockMin"], 10);
  EXPECT_EQ(view["autoLockChoices"], (Json{5, 10, 30, 60, 0}));
  EXPECT_EQ(view["dailyLimitUsd"], 0);
  EXPECT_EQ(view["duressOn"], false);
  EXPECT_EQ(view["notifications"], true);
  EXPECT_EQ(view["watchOut"], true);
  EXPECT_EQ(view["telegram"], (Json{{"linked", false}}));
  EXPECT_EQ(view["version"], kVersion);

  // The duress profile is made first and the main profile changed afterwards, so the values
  // expected from the decoy below show that the limit of 250 and its code do not leak into it.
  t.call("setupDuress", {{"mainPassword", kPassword}, {"duressPassword", kDuressPassword}});
  t.call("setDailyLimit", {{"amount", 250}, {"newCode", "limit code"}});
  // Planted directly, which spares a bot exchange: the view reports linked as soon as the settings
  // hold this code.
  t.state().settings["tgCode"] = "abc123";
  view = t.call("settingsView");
  EXPECT_EQ(view["duressOn"], true);
  EXPECT_EQ(view["dailyLimitUsd"], 250);
  EXPECT_EQ(view["hasLimitCode"], true);
  EXPECT_EQ(view["telegram"], (Json{{"linked", true}}));

  // The decoy: its own wallet and settings, no Telegram, and the duress password reads as set.
  t.call("lockApp");
  EXPECT_EQ(t.failure("settingsView"), "Гаманець заблоковано");
  // The password alone picks the profile: the same unlockApp command opens the decoy here.
  t.call("unlockApp", {{"password", kDuressPassword}});
  view = t.call("settingsView");
  EXPECT_EQ(view["profile"], "duress");
  EXPECT_EQ(view["wallet"]["name"], "Гаманець 1");
  EXPECT_NE(view["wallet"]["id"], wallet["id"]);
  EXPECT_EQ(view["dailyLimitUsd"], 0);
  EXPECT_EQ(view["hasLimitCode"], false);
  EXPECT_EQ(view["duressOn"], true);
  // Null, not an object with linked set to false: the decoy gets no Telegram section, although the
  // main profile has a link.
  EXPECT_TRUE(view["telegram"].is_null());
  // The unlock's own background work may ask the networks; the bot hears nothing.
  EXPECT_EQ(t.failure("tgConfirm", {{"code", "abc123"}}),
            "the Telegram link is made from the main profile only");
  EXPECT_EQ(t.failure("tgDisconnect"), "the Telegram link is made from the main profile only");
  // Looks through the requests of the entire test, so neither profile may have contacted a
  // Telegram path, including the two refused commands above.
  for (const auto& sent : t.http.sent) EXPECT_EQ(sent.request.url.find("/tg/"), std::string::npos);
}

TEST(SettingsCommands, SwitchesSaveAndNotificationsAnnounceThemselves) {
  Fixture t;
  t.firstWallet();
  struct Case {
    const char* name;
    bool on;
    bool notified;
  };
  // Both switches start on, so each is turned off first and then on again, making every case a
  // real change. Of the four, just turning notifications on is expected to show a notice.
  for (const Case& c : {Case{"notifications", false, false}, Case{"notifications", true, true},
                        Case{"watchOut", false, false}, Case{"watchOut", true, false}}) {
    SCOPED_TRACE(std::string(c.name) + (c.on ? " on" : " off"));
    // Drops the notice of an earlier case, so the check below sees what this one call showed.
    t.notifier.shown.clear();
    Json settings = t.call("saveSwitch", {{"name", c.name}, {"on", c.on}});
    EXPECT_EQ(settings[c.name], c.on);
    EXPECT_EQ(t.call("settingsView")[c.name], c.on);
    // The reply is the full settings object, and the stored copy must equal it entirely, not just
    // in the changed field.
    EXPECT_EQ(*t.engine->store().get("settings"), settings) << "saved at once";
    if (c.notified) {
      EXPECT_EQ(
          t.notifier.shown,
          (std::vector<std::pair<std::string, std::string>>{
              {"Сповіщення увімкнено", "Ви дізнаєтесь про вхідні кошти, поки додаток відкритий"}}));
    } else {
      EXPECT_TRUE(t.notifier.shown.empty());
    }
  }
  EXPECT_EQ(t.failure("saveSwitch", {{"name", "mode"}, {"on", true}}),
            "field 'name' must be notifications or watchOut");
  // A string in place of a boolean must be refused, but the wording is left open: failure()
  // returns an empty string if nothing was thrown.
  EXPECT_NE(t.failure("saveSwitch", {{"name", "watchOut"}, {"on", "yes"}}), "");
  t.call("lockApp");
  EXPECT_EQ(t.failure("saveSwitch", {{"name", "watchOut"}, {"on", true}}), "Гаманець заблоковано");
}

TEST(SettingsCommands, TelegramLinkIsKeptOnlyOnceTheBotConfirmedIt) {
  Fixture t;
  t.firstWallet();
  bool confirmed = false;
  bool unlinkFails = false;
  // The flags are captured by reference, so changing them between calls changes the bot's answer
  // without a new handler. Unlisted paths get a 404.
  t.http.setHandler([&](const HttpRequest& request) {
    if (endsWith(request.url, "/tg/status"))
      return FakeReply::json(Json{{"linked", confirmed}}.dump());
    if (endsWith(request.url, "/tg/unlink"))
      return unlinkFails ? FakeReply::json("{}", 500) : FakeReply::json("{}");
    if (endsWith(request.url, "/watch/set")) return FakeReply::json("{}");
    return FakeReply::json("{}", 404);
  });
  int linkedRuns = 0;
  // Counts the callback runs, to show that it stays silent for an unconfirmed code and runs once
  // for a confirmed one.
  t.engine->shell().onTelegramLinked([&] { ++linkedRuns; });

  EXPECT_EQ(t.call("tgConfirm", {{"code", "c0de"}}), (Json{{"linked", false}}));
  EXPECT_FALSE(t.state().settings.contains("tgCode"));
  EXPECT_TRUE(t.requestsTo("/watch/set").empty());
  EXPECT_EQ(linkedRuns, 0);

  confirmed = true;
  EXPECT_EQ(t.call("tgConfirm", {{"code", "c0de"}}), (Json{{"linked", true}}));
  EXPECT_EQ(t.state().settings["tgCode"], "c0de");
  // Reads the store as well as the state, since a link held just in memory would pass the line
  // above.
  EXPECT_EQ((*t.engine->store().get("settings"))["tgCode"], "c0de");
  // ASSERT rather than EXPECT, because the next line indexes the first body and must not run on an
  // empty list.
  ASSERT_EQ(t.requestsTo("/watch/set").size(), 1u) << "the bot learns the addresses at once";
  EXPECT_EQ(Json::parse(t.requestsTo("/watch/set")[0])["code"], "c0de");
  EXPECT_EQ(linkedRuns, 1);
  EXPECT_EQ(t.call("settingsView")["telegram"], (Json{{"linked", true}}));

  // The link ends here even when the bot cannot be told.
  unlinkFails = true;
  // The unlink request is answered with status 500 here, yet the command must return normally with
  // the code gone from the reply, the store and the view.
  Json settings = t.call("tgDisconnect");
  EXPECT_FALSE(settings.contains("tgCode"));
  EXPECT_FALSE(t.engine->store().get("settings")->contains("tgCode"));
  ASSERT_EQ(t.requestsTo("/tg/unlink").size(), 1u);
  EXPECT_EQ(Json::parse(t.requestsTo("/tg/unlink")[0])["code"], "c0de");
  EXPECT_EQ(t.call("settingsView")["telegram"], (Json{{"linked", false}}));

  EXPECT_EQ(t.failure("tgConfirm", {{"code", ""}}), "field 'code' must be the code tgLink gave");
}

// Timeline on the virtual clock: the confirmation is asked at the start, the app locks after 1000
// ms, and the bot's positive answer is delayed to 5000 ms. The command must then report linked as
// false and leave no code behind.
TEST(SettingsCommands, AConfirmationThatArrivesAfterALockIsNotKept) {
  Fixture t;
  t.firstWallet();
  t.http.setHandler([](const HttpRequest& request) {
    FakeReply reply = FakeReply::json(Json{{"linked", endsWith(request.url, "/tg/status")}}.dump());
    reply.delayMs = 5000;
    return reply;
  });
  auto confirm = t.engine->call("tgConfirm", {{"code", "late"}});
  // The engine is passed as a parameter, not captured: a coroutine copies its parameters into its
  // frame, whereas captures would die with this temporary lambda at the first suspension.
  t.loop.spawn([](Engine* engine) -> Task<void> {
    co_await engine->loop().sleep(1000);
    std::string reason = "button";
    co_await engine->shell().lockApp(std::move(reason));
  }(t.engine.get()));
  // Running the confirmation also carries the spawned lock along, so both finish in the intended
  // order.
  EXPECT_EQ(t.loop.run(std::move(confirm)), (Json{{"linked", false}}));
  EXPECT_FALSE(t.state().settings.contains("tgCode"));
}

TEST(SettingsCommands, TelegramLinkOpensOnlyTheBotsPage) {
  Fixture t;
  t.firstWallet();
  std::string url;
  t.http.setHandler([&](const HttpRequest&) {
    return FakeReply::json(Json{{"code", "c0de"}, {"url", url}}.dump());
  });
  for (const char* bad : {"http://t.me/quarnel_bot?start=c0de", "https://t.me.evil.example/x",
                          "file:///etc/passwd", "https://t.me/bot?start=a b", ""}) {
    SCOPED_TRACE(bad);
    url = bad;
    EXPECT_EQ(t.failure("tgLink"), "the service backend's Telegram link is not a t.me page");
  }
  url = "https://t.me/quarnel_bot?start=c0de";
  EXPECT_EQ(t.call("tgLink"), (Json{{"code", "c0de"}, {"url", url}}));
}

TEST(SettingsCommands, RemovalChecksThePasswordBeforeAnythingEnds) {
  Fixture t;
  Json first = t.firstWallet();
  Json second = t.call("addHotWallet",
                       {{"name", "Second"}, {"phrase", kOtherPhrase}, {"password", kPassword}});
  std::vector<std::string> ended;
  bool endFails = false;
  // A stand-alone removal step: its predicate applies it to the second wallet alone, and its task
  // either throws or records the id. Throwing comes before recording, so ended lists completed
  // steps and nothing else.
  t.engine->shell().addRemovalStep({"inheritance", "Спадщину для нього теж буде вимкнено.",
                                    [&](const std::string& id) { return id == second["id"]; },
                                    [&](std::string id) -> Task<void> {
                                      if (endFails) throw UserError("the backend is away");
                                      ended.push_back(id);
                                      co_return;
                                    }});
  // Second is current now: its prompt carries the feature's warning, in the language of the moment.
  EXPECT_EQ(t.call("settingsView")["wallet"]["removalWarnings"],
            (Json{"Спадщину для нього теж буде вимкнено."}));

  // endFails is still false here, so a step run in spite of the wrong password would leave an id
  // in ended and break the check that it is empty.
  EXPECT_EQ(t.failure("removeWalletFromApp",
                      {{"walletId", second["id"]}, {"password", "wrong password"}}),
            "Невірний пароль");
  endFails = true;
  EXPECT_EQ(t.failure("removeWalletFromApp", {{"walletId", second["id"]}, {"password", kPassword}}),
            "the backend is away");
  EXPECT_TRUE(ended.empty());
  EXPECT_EQ(t.state().accounts.size(), 2u) << "a failed step keeps the wallet";
  EXPECT_TRUE(t.state().vaults.contains(second["id"].get<std::string>()));

  endFails = false;
  // Touches the balances before the removal, so the empty entries expected afterwards are not just
  // those of an untouched table.
  t.engine->shell().balances().markLoading("eth");
  Json view = t.call("removeWalletFromApp", {{"walletId", second["id"]}, {"password", kPassword}});
  EXPECT_EQ(ended, (std::vector<std::string>{second["id"]}));
  ASSERT_EQ(view["accounts"].size(), 1u);
  EXPECT_EQ(view["accounts"][0]["id"], first["id"]);
  // The removed wallet was the current one, so the selection has to move to a wallet that still
  // exists.
  EXPECT_EQ(view["currentId"], first["id"]);
  EXPECT_EQ(t.engine->shell().balances().entries(), Json::object());

  // A wallet without the feature's part is removed without it.
  view = t.call("removeWalletFromApp", {{"walletId", first["id"]}, {"password", kPassword}});
  // Still 1, from the earlier removal: the predicate returned false for the first wallet, so its
  // step did not run.
  EXPECT_EQ(ended.size(), 1u);
  EXPECT_TRUE(view["accounts"].empty());
  EXPECT_TRUE(t.call("settingsView")["wallet"].is_null());
  EXPECT_NE(t.failure("removeWalletFromApp", {{"password", kPassword}}), "")
      << "the wallet must be named";
}

TEST(SettingsCommands, PasswordChangeReportsEachRecordAndEverySeedOpensWithTheNewPassword) {
  Fixture t;
  Json first = t.firstWallet();
  Json second = t.call("addHotWallet",
                       {{"name", "Second"}, {"phrase", kOtherPhrase}, {"password", kPassword}});
  // A cold wallet holds no seed: nothing of it is re-encrypted.
  Json coldKeys =
      t.call("accountXpubs",
             {{"phrase",
               "letter advice cage absurd amount doctor acoustic avoid letter advice cage above"}});
  t.call("addDeviceWallet", {{"name", "Cold"}, {"fingerprint", 1}, {"xpubs", coldKeys}});
  // The bytes run from 1 to 32, all different, so a shifted, reordered or zeroed key would show in
  // the comparison at the end.
  crypto::SecretBytes key(32);
  for (std::size_t i = 0; i < 32; ++i) key.data()[i] = static_cast<unsigned char>(i + 1);
  // Sealed under the current password with the engine's own kdf, because the password change must
  // be able to open this record before sealing it again.
  Json sealed = t.loop.run(sealCheckKey(t.engine->walletContext().kdf, key,
                                        crypto::SecretString(std::string(kPassword))));
  t.state().checks = Json::array({Json{{"id", "check-1"}, {"key", sealed}}});
  t.call("setDailyLimit", {{"amount", 100}, {"newCode", "limit code"}});

  EXPECT_EQ(
      t.failure("changeAppPassword", {{"current", "wrong password"}, {"new", "new password 2"}}),
      "Невірний поточний пароль");
  // The sink has recorded since the fixture was built, so this also requires that the set-up above
  // emitted no events.
  EXPECT_TRUE(t.events.empty()) << "a refusal re-encrypts nothing";

  t.call("changeAppPassword", {{"current", kPassword}, {"new", "new password 2"}});
  std::vector<std::string> progress;
  // Other kinds of event may be emitted too, so the progress texts are picked out before their
  // order is compared.
  for (const Json& event : t.events)
    if (event["event"] == "progress") progress.push_back(event["payload"]["text"]);
  // The total of 3 is two hot wallet seeds plus one check key. The cold wallet and the limit code
  // add nothing to it.
  EXPECT_EQ(progress, (std::vector<std::string>{"Перешифровано 1 з 3…", "Перешифровано 2 з 3…",
                                                "Перешифровано 3 з 3…"}));

  // Tries both passwords on each hot wallet: the old one must stop working, and the new one must
  // yield a phrase that is not empty.
  for (const Json& wallet : {first, second}) {
    EXPECT_EQ(t.failure("decryptSeed", {{"walletId", wallet["id"]}, {"password", kPassword}}),
              "Невірний пароль");
    EXPECT_FALSE(t.call("decryptSeed",
                        {{"walletId", wallet["id"]}, {"password", "new password 2"}})["mnemonic"]
                     .get<std::string>()
                     .empty());
  }
  auto revealed = t.loop.run(revealCheckKey(t.engine->walletContext(), t.state().checks[0],
                                            crypto::SecretString(std::string("new password 2"))));
  // Copied into plain vectors so that length and content are compared in one check.
  EXPECT_EQ(std::vector<unsigned char>(revealed.data(), revealed.data() + revealed.size()),
            std::vector<unsigned char>(key.data(), key.data() + key.size()));
  EXPECT_EQ(t.call("checkLimitCode", {{"code", "limit code"}}), true) << "the limit code stays";

  t.call("lockApp");
  EXPECT_EQ(t.failure("unlockApp", {{"password", kPassword}}), "Невірний пароль");
  // These three are accounts, the two hot wallets and the cold one, not the three records counted
  // in the progress texts.
  EXPECT_EQ(t.call("unlockApp", {{"password", "new password 2"}})["accounts"].size(), 3u);
}

// The daily-limit dialog's submissions, in the order a user makes them.
TEST(SettingsCommands, DailyLimitCodeRoundTrip) {
  Fixture t;
  t.firstWallet();
  // One submission with the state expected after it. For a refusal, limit and hasCode repeat the
  // values of the step before, which shows that nothing changed.
  struct Step {
    Json args;
    std::string refusal;  // empty: accepted
    double limit;
    bool hasCode;
  };
  // Steps share one fixture, so their order is part of the test. The limit goes 0, then 100 at
  // step 5, 300 at step 8 and back to 0 at step 11. Step 9 replaces the code, so "limit code",
  // accepted there, is refused at step 10, and "other code" is what turns the limit off.
  const std::vector<Step> steps = {
      // No code yet: the dialog passes the empty field on, and the length rule refuses it.
      {{{"amount", 100}, {"newCode", ""}},
       "Код ліміту має містити щонайменше 6 символів",
       0,
       false},
      {{{"amount", 100}, {"newCode", "12345"}},
       "Код ліміту має містити щонайменше 6 символів",
       0,
       false},
      {{{"amount", 100}, {"newCode", kPassword}},
       "Код ліміту не може збігатися з паролем додатка",
       0,
       false},
      {{{"amount", 100}}, "Задайте код ліміту", 0, false},
      {{{"amount", -5}, {"newCode", "limit code"}}, "Невірна сума", 0, false},
      {{{"amount", 100}, {"newCode", "limit code"}}, "", 100, true},
      // With a code: every change needs it, and an empty new code keeps it.
      {{{"amount", 300}}, "Невірний код ліміту", 100, true},
      {{{"amount", 300}, {"currentCode", "wrong code"}}, "Невірний код ліміту", 100, true},
      {{{"amount", 300}, {"currentCode", "limit code"}}, "", 300, true},
      {{{"amount", 300}, {"currentCode", "limit code"}, {"newCode", "other code"}}, "", 300, true},
      {{{"amount", 0}, {"currentCode", "limit code"}}, "Невірний код ліміту", 300, true},
      // Off discards the code; on again needs a new one.
      {{{"amount", 0}, {"currentCode", "other code"}}, "", 0, false},
      {{{"amount", 50}}, "Задайте код ліміту", 0, false},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    // Names the step's index, counted from 0, and its arguments in any failure, as the checks
    // below are the same for all steps.
    SCOPED_TRACE("step " + std::to_string(i) + ": " + step.args.dump());
    if (step.refusal.empty()) {
      t.call("setDailyLimit", step.args);
    } else {
      EXPECT_EQ(t.failure("setDailyLimit", step.args), step.refusal);
    }
    Json view = t.call("settingsView");
    EXPECT_EQ(view["dailyLimitUsd"].get<double>(), step.limit);
    EXPECT_EQ(view["hasLimitCode"], step.hasCode);
    // An absent record and a stored null both count as having no code, so the test does not depend
    // on which of them turning the limit off leaves.
    EXPECT_EQ(t.engine->store().get("limitcheck").has_value() &&
                  !t.engine->store().get("limitcheck")->is_null(),
              step.hasCode);
  }
}

// Sets a daily limit first, so that a limit code exists and can be tried as the duress password
// after the refusals.
TEST(SettingsCommands, DuressSetUpRefusalsWriteNothing) {
  Fixture t;
  t.firstWallet();
  t.call("setDailyLimit", {{"amount", 100}, {"newCode", "limit code"}});
  struct Case {
    const char* main;
    const char* duress;
    const char* refusal;
  };
  // Each case breaks one rule: a wrong main password, a duress password of 5 characters where 8
  // are needed, and one equal to the main password.
  for (const Case& c :
       {Case{"wrong password", kDuressPassword, "Невірний основний пароль"},
        Case{kPassword, "short", "Пароль під примусом має містити щонайменше 8 символів"},
        Case{kPassword, kPassword, "Пароль під примусом має відрізнятися від основного"}}) {
    SCOPED_TRACE(c.refusal);
    EXPECT_EQ(t.failure("setupDuress", {{"mainPassword", c.main}, {"duressPassword", c.duress}}),
              c.refusal);
    // Checked after each refusal, so a record written before the failing check would be noticed at
    // the case that wrote it.
    EXPECT_FALSE(t.engine->store().get("duress.pwcheck").has_value());
    EXPECT_EQ(t.call("settingsView")["duressOn"], false);
  }
  // The limit code is a different secret: it may serve as the duress password.
  Json made =
      t.call("setupDuress", {{"mainPassword", kPassword}, {"duressPassword", "limit code"}});
  EXPECT_EQ(made["phrase"].get<std::string>().size() > 0, true);
  EXPECT_EQ(t.call("settingsView")["duressOn"], true);
  // A refused removal comes before the real one, so the set-up has to survive it for the next call
  // to have something to remove.
  EXPECT_EQ(t.failure("removeDuress", {{"mainPassword", "wrong password"}}), "Невірний пароль");
  EXPECT_EQ(t.call("removeDuress", {{"mainPassword", kPassword}})["hasDuress"], false);
  t.call("lockApp");
  // After the removal, the former duress password gets the same answer as any wrong one and opens
  // no profile.
  EXPECT_EQ(t.failure("unlockApp", {{"password", "limit code"}}), "Невірний пароль");
}

}  // namespace
}  // namespace quarnel::app
