/*
 * Takes an inheritance from setup through renewal, change and removal to the heir's claim, with
 * the engine and a fake service on one virtual clock, so months pass by moving it. Requests run
 * through a forwarding client to FakeHttp, whose handler passes those under /legacy/ to the
 * service. Its calls and records show what was sent, the wallet's "legacy" entry shows what the
 * engine kept, and notes and toasts are collected to be counted. Tests set a password, add a
 * wallet and then run the setup, in that order.
 */
#include "app/inheritance_commands.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../chains/fake_http.h"
#include "app/engine.h"
#include "core/errors.h"
#include "protect/inheritance.h"

namespace quarnel::app {
namespace {

using test::FakeHttp;
using test::FakeReply;

constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr const char* kOtherPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr const char* kPassword = "main password 1";
// In milliseconds, as the clock counts. The service gives openAt in seconds, hence the division by
// 1000 wherever the two meet.
constexpr Millis kDay = 86400000;

// Permission is granted at once, so a missing note cannot be put down to a refusal.
struct RecordingNotes final : Notifier {
  std::vector<Json> shown;
  bool permissionGranted() override { return true; }
  Task<bool> requestPermission() override { co_return true; }
  void show(const std::string& title, const std::string& body) override {
    shown.push_back(Json{{"title", title}, {"body", body}});
  }
};

// The service's inheritance requests, kept in memory on the loop's clock; `failPing` and
// `failDelete` name ids whose calls it answers with a 500.
struct FakeLegacyService {
  struct Arrangement {
    std::string token, blob, name;
    std::int64_t days = 0;
    Millis lastPing = 0;
    // Zero means that no heir has asked, or that the owner has cancelled the request by a renewal.
    Millis claimAt = 0;
  };
  std::map<std::string, Arrangement> records;
  std::set<std::string> failPing, failDelete;
  std::vector<Json> calls;  // {path, body}
  // Borrowed from the fixture, and needed before the first request, since answer reads it without
  // a check.
  const Clock* clock = nullptr;

  FakeReply answer(const HttpRequest& request) {
    // Keeps the part from the last "/legacy/" on. The fixture's handler passes on URLs that
    // contain it; for another one rfind would find nothing and substr would throw.
    const std::string path = request.url.substr(request.url.rfind("/legacy/"));
    const Json body = Json::parse(request.body);
    // Noted before any check, so calls that are then refused or failed count as well.
    calls.push_back(Json{{"path", path}, {"body", body}});
    const Millis now = clock->now();
    const std::string id = body.value("id", "");
    auto reply = [](Json value, int status = 200) { return FakeReply::json(value.dump(), status); };
    // Creation comes before the lookup below, because its id is not yet known, and it sets the
    // token that later calls must repeat.
    if (path == "/legacy/create") {
      Arrangement& made = records[id];
      made.token = body["token"].get<std::string>();
      made.blob = body["blob"].get<std::string>();
      made.name = body.value("name", "");
      made.days = body["days"].get<std::int64_t>();
      made.lastPing = now;
      return reply(
          {{"days", body["days"]}, {"openAt", (now + body["days"].get<Millis>() * kDay) / 1000}});
    }
    auto it = records.find(id);
    // An unknown id gets a 404, which the engine takes as "already off" when turning off, and as
    // "no such inheritance" when an heir claims.
    if (it == records.end()) return reply({{"error", "unknown id"}}, 404);
    Arrangement& r = it->second;
    // An heir has no token, so a claim has to be handled before the token is compared.
    if (path == "/legacy/claim") {
      // The first claim fixes the moment; asking again does not start the 14 days anew.
      if (!r.claimAt) r.claimAt = now;
      // Both waits must be over: the owner's period since the last renewal, and 14 days since the
      // first claim. With 90 days and a claim on day 91 that is the later of day 90 and day 105,
      // so the blob comes out on day 105, the exact moment included.
      const Millis openAt = std::max(r.lastPing + r.days * kDay, r.claimAt + 14 * kDay);
      if (now >= openAt) return reply({{"blob", r.blob}});
      return reply({{"status", "waiting"}, {"openAt", openAt / 1000}});
    }
    if (body.value("token", "") != r.token) return reply({{"error", "bad token"}}, 403);
    if (path == "/legacy/delete") {
      if (failDelete.count(id)) return reply({{"error", "down"}}, 500);
      records.erase(it);
      return reply({{"ok", true}});
    }
    // A renewal and a change of period both get here, so an id in failPing fails for either.
    if (failPing.count(id)) return reply({{"error", "down"}}, 500);
    Json out = Json::object();
    // The body tells the two apart, not the path: with "days" just the period changes, while
    // without it the renewal time moves, the name is taken again and a waiting claim ends.
    if (body.contains("days")) {
      r.days = body["days"].get<std::int64_t>();
    } else {
      r.lastPing = now;
      r.name = body.value("name", "");
      // Has to be read before the next line clears it. As it is cleared, the following renewal has
      // nothing to report, and the owner hears of a claim once.
      if (r.claimAt) out["cancelledClaim"] = r.claimAt / 1000;
      r.claimAt = 0;
    }
    out["days"] = r.days;
    out["openAt"] = (r.lastPing + r.days * kDay) / 1000;
    return reply(out);
  }
  int count(const std::string& path) const {
    int n = 0;
    for (const Json& c : calls) n += c["path"] == path;
    return n;
  }
};

struct InheritanceEngine {
  InheritanceEngine() : clock(1'700'000'000'000), loop(clock) {
    service.clock = &clock;
    http.setHandler([this](const HttpRequest& request) {
      // Other requests of the engine get a 404 and stay out of the service's list of calls.
      if (request.url.find("/legacy/") == std::string::npos) return FakeReply::json("{}", 404);
      return service.answer(request);
    });
    EngineOptions options;
    options.memoryStore = true;
    options.lang = "uk";
    options.recordParams = {1024, 8, 1};
    options.makeHttp = [this] {
      // The engine owns this forwarder, while the fake behind it stays in the fixture and can be
      // given another handler during a test.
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
    engine->setNotifier(&notes);
    // Other events are dropped, so the number of toasts can be compared exactly.
    engine->setEventSink([this](const std::string& event, const Json& payload) {
      if (event == "toast") toasts.push_back(payload);
    });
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
  void wait(Millis ms) { loop.run(loop.sleep(ms)); }
  // Gives a copy, or an empty array before the first setup. Records taken earlier do not follow
  // later commands, so the tests read them again.
  Json legacy() { return engine->wallet().profileGet("legacy").value_or(Json::array()); }
  std::string addWallet(const char* name, const char* phrase) {
    return call("addHotWallet",
                {{"name", name}, {"phrase", phrase}, {"password", kPassword}})["id"];
  }

  VirtualClock clock;
  // Before the loop: requests still in flight when the loop goes end with it.
  FakeHttp http;
  FakeLegacyService service;
  // The engine gets its address, so it is declared before the engine and outlives it.
  RecordingNotes notes;
  std::vector<Json> toasts;
  EventLoop loop;
  std::unique_ptr<Engine> engine;
};

TEST(InheritanceCommands, SetupSendsTheKitAndStoresOnlyTheRecord) {
  InheritanceEngine t;
  t.call("setAppPassword", {{"password", kPassword}});
  const std::string id = t.addWallet("Savings", kPhrase);
  // The replies have no delay, so virtual time stands still during the setup and createdAt can be
  // compared with this exactly.
  const Millis start = t.clock.now();
  const Json made = t.call("setupInheritance", {{"password", kPassword}, {"days", 365}});

  ASSERT_EQ(t.service.count("/legacy/create"), 1);
  const Json sent = t.service.calls[0]["body"];
  EXPECT_EQ(sent["days"], 365);
  EXPECT_EQ(sent["name"], "Savings");
  EXPECT_EQ(sent["tgCode"], "");
  // The blob is a sealed record, and the code opens it; the heir's words with it give the phrase.
  const Json blob = Json::parse(sent["blob"].get<std::string>());
  EXPECT_EQ(blob["kdf"], "scrypt");
  const Json opened =
      t.call("openInheritance",
             {{"code", made["code"]}, {"words", made["heirShare"]}, {"blob", sent["blob"]}});
  EXPECT_EQ(opened["phrase"], kPhrase);
  EXPECT_EQ(opened["passphrase"], "");
  // The heir's share with the spare one, in the Shamir restore, without the service.
  EXPECT_EQ(t.call("restoreSeed", {{"text", made["heirShare"].get<std::string>() + "\n" +
                                                made["spareShare"].get<std::string>()}})["phrase"],
            kPhrase);

  const Json stored = t.legacy();
  ASSERT_EQ(stored.size(), 1u);
  const Json& record = stored[0];
  std::vector<std::string> fields;
  for (const auto& [key, value] : record.items()) fields.push_back(key);
  // The complete list is compared, order included, so a field added to the record fails here, and
  // its author has to ask whether it may be stored.
  EXPECT_EQ(fields, (std::vector<std::string>{"accountId", "id", "token", "days", "createdAt",
                                              "openAt", "lastPing"}));
  EXPECT_EQ(record["accountId"], id);
  EXPECT_EQ(record["id"], sent["id"]);
  EXPECT_EQ(record["token"], sent["token"]);
  EXPECT_EQ(record["createdAt"], start);
  EXPECT_EQ(record["openAt"], (start + 365 * kDay) / 1000);
  // Nothing of the code or the shares is kept.
  const std::string code = made["code"];
  const std::string key = code.substr(20, 39 - 20);
  EXPECT_EQ(t.legacy().dump().find(key), std::string::npos);
  // The first 30 characters are enough: finding even those would mean that words of the share were
  // stored.
  EXPECT_EQ(t.legacy().dump().find(made["heirShare"].get<std::string>().substr(0, 30)),
            std::string::npos);
  const Json status = t.call("inheritanceStatus");
  EXPECT_EQ(status["record"]["days"], 365);
  // The token is what the service asks for before it renews or deletes, so the status leaves it
  // out.
  EXPECT_FALSE(status["record"].contains("token"));
  EXPECT_EQ(status["kind"], "hot");

  // A second setup of the same wallet replaces its record, and its first arrangement ends at
  // the service: unrenewed, it would otherwise open to the first kit.
  (void)t.call("setupInheritance", {{"password", kPassword}});
  ASSERT_EQ(t.legacy().size(), 1u);
  // The second setup named no period, so this is the default one.
  EXPECT_EQ(t.legacy()[0]["days"], 180);
  EXPECT_NE(t.legacy()[0]["id"], sent["id"]);
  // Two arrangements were created and one is left, so the first was deleted at the service and not
  // just forgotten in the profile.
  ASSERT_EQ(t.service.records.size(), 1u);
  EXPECT_EQ(t.service.records.begin()->first, t.legacy()[0]["id"]);
}

TEST(InheritanceCommands, SetupRefusalsStoreNothing) {
  InheritanceEngine t;
  t.call("setAppPassword", {{"password", kPassword}});
  t.addWallet("Savings", kPhrase);
  struct Case {
    const char* what;
    Json args;
    const char* message;
  };
  // Both are refused before the service is asked, as the zero count after the loop shows. 100 days
  // is a sensible number but not one of the four periods on offer.
  const Case cases[] = {
      {"a wrong password", {{"password", "wrong password"}}, "Невірний пароль"},
      {"a period not offered",
       {{"password", kPassword}, {"days", 100}},
       "field 'days' must be 90, 180, 365 or 730"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(t.failure("setupInheritance", c.args), c.message);
  }
  EXPECT_EQ(t.service.count("/legacy/create"), 0);
  // The service refuses: its message, and no record.
  t.http.setHandler([](const HttpRequest&) { return FakeReply::json(R"({"error":"full"})", 503); });
  EXPECT_NE(t.failure("setupInheritance", {{"password", kPassword}}).find("HTTP 503"),
            std::string::npos);
  // A record left behind here would be renewed again and again for an id that the service does not
  // know.
  EXPECT_TRUE(t.legacy().empty());
}

// Renewal after each unlock of the main profile and every six hours while unlocked; a failure
// stays on its record while the others renew; a cancelled heir request is reported once.
TEST(InheritanceCommands, RenewalOnUnlockAndEverySixHours) {
  InheritanceEngine t;
  t.call("setAppPassword", {{"password", kPassword}});
  const std::string first = t.addWallet("First", kPhrase);
  const std::string second = t.addWallet("Second", kOtherPhrase);
  (void)t.call("setupInheritance", {{"walletId", first}, {"password", kPassword}, {"days", 90}});
  (void)t.call("setupInheritance", {{"walletId", second}, {"password", kPassword}});
  (void)t.call("setupDuress",
               {{"mainPassword", kPassword}, {"duressPassword", "duress password 2"}});
  (void)t.call("saveSettings", {{"settings", {{"autoLockMin", 0}}}});
  // Records keep the order of setup: index 0 is the first wallet's and index 1 the second's, here
  // and below.
  const std::string firstId = t.legacy()[0]["id"];

  // An heir asks on day 10; the owner unlocks on day 20.
  t.call("lockApp");
  // advance moves the clock without turning the loop, and the app is locked, so the days pass
  // without a renewal.
  t.clock.advance(10 * kDay);
  // Written straight into the service, with the same effect as an heir's first claim.
  t.service.records[firstId].claimAt = t.clock.now();
  t.clock.advance(10 * kDay);
  (void)t.call("unlockApp", {{"password", kPassword}});
  const Millis unlockedAt = t.clock.now();
  // The renewals run on after unlockApp has answered, so the loop is turned for 1 ms to let them
  // finish. The replies take no time, so they still carry the moment of the unlock.
  t.wait(1);
  EXPECT_EQ(t.service.count("/legacy/ping"), 2);
  Json records = t.legacy();
  EXPECT_EQ(records[0]["lastPing"], unlockedAt);
  EXPECT_EQ(records[0]["openAt"], (unlockedAt + 90 * kDay) / 1000);
  EXPECT_EQ(records[1]["lastPing"], unlockedAt);
  Json events = t.engine->wallet().state().watch["events"];
  // Two records were renewed but one had a claim waiting, so there is one event, one note and one
  // toast.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["kind"], "claim");
  EXPECT_EQ(events[0]["accountId"], first);
  const std::string text = events[0]["text"];
  EXPECT_NE(text.find("Спадкоємець «First» запитував доступ "), std::string::npos) << text;
  EXPECT_NE(text.find("Ви активні — запит скасовано."), std::string::npos);
  ASSERT_EQ(t.notes.shown.size(), 1u);
  EXPECT_EQ(t.notes.shown[0]["title"], "Запит на спадщину скасовано");
  ASSERT_EQ(t.toasts.size(), 1u);
  EXPECT_EQ(t.toasts[0]["kind"], "err");

  // Six hours on, the service fails for the first: it keeps its data and gets the error; the
  // second renews. The cancelled request is not reported again.
  t.engine->startTimers();
  t.service.failPing.insert(firstId);
  const Millis tickAt = t.clock.now() + protect::kRenewalIntervalMs;
  t.wait(protect::kRenewalIntervalMs + 1);
  // Two from the unlock and two from the tick; the failed one counts, since the service notes a
  // call before answering it.
  EXPECT_EQ(t.service.count("/legacy/ping"), 4);
  records = t.legacy();
  // The failed renewal must not move lastPing, or the owner would believe the period had started
  // again.
  EXPECT_EQ(records[0]["lastPing"], unlockedAt);
  EXPECT_NE(records[0]["pingError"].get<std::string>().find("HTTP 500"), std::string::npos);
  EXPECT_EQ(records[1]["lastPing"], tickAt);
  EXPECT_FALSE(records[1].contains("pingError"));
  EXPECT_NE(t.call("inheritanceStatus", {{"walletId", first}})["record"]["pingError"], nullptr);
  // The renewal at the unlock already cleared the claim at the service, so the tick had nothing to
  // report and the counts stay at 1.
  EXPECT_EQ(t.notes.shown.size(), 1u);
  EXPECT_EQ(t.toasts.size(), 1u);
  // A later success clears the error.
  t.service.failPing.clear();
  EXPECT_EQ(t.call("renewInheritances"), (Json{{"renewed", 2}, {"failed", 0}}));
  EXPECT_FALSE(t.legacy()[0].contains("pingError"));

  // Locked, and in the decoy profile, nothing is renewed.
  const int before = t.service.count("/legacy/ping");
  t.call("lockApp");
  // Two full intervals go by locked, and after the next unlock one more in the decoy profile; a
  // timer that ignored either state would raise the count.
  t.wait(2 * protect::kRenewalIntervalMs);
  (void)t.call("unlockApp", {{"password", "duress password 2"}});
  t.wait(protect::kRenewalIntervalMs + 1);
  EXPECT_EQ(t.service.count("/legacy/ping"), before);
  // Asked for directly in the decoy profile, the command does not fail but answers with the reason
  // for doing nothing.
  EXPECT_EQ(t.call("renewInheritances")["skipped"], "the main profile is not open");
}

TEST(InheritanceCommands, PeriodChangeTurningOffAndRemovingTheWallet) {
  InheritanceEngine t;
  t.call("setAppPassword", {{"password", kPassword}});
  const std::string id = t.addWallet("Savings", kPhrase);
  (void)t.call("setupInheritance", {{"password", kPassword}});
  const std::string arrangement = t.legacy()[0]["id"];

  // Without this day the check of lastPing below would prove nothing, since the value from the
  // setup would be equal to the present moment.
  t.clock.advance(kDay);
  const Json changed = t.call("changeInheritancePeriod", {{"days", 730}});
  EXPECT_EQ(changed["record"]["days"], 730);
  // The last request sent must carry the id, the token and the new period, and nothing else.
  EXPECT_EQ(t.service.calls.back()["body"],
            (Json{{"id", arrangement}, {"token", t.legacy()[0]["token"]}, {"days", 730}}));
  EXPECT_EQ(t.legacy()[0]["days"], 730);
  EXPECT_EQ(t.legacy()[0]["lastPing"], t.clock.now());
  EXPECT_EQ(t.failure("changeInheritancePeriod", {{"days", 30}}),
            "field 'days' must be 90, 180, 365 or 730");

  // The service fails: the record stays, and so does the wallet.
  t.service.failDelete.insert(arrangement);
  EXPECT_NE(t.failure("turnOffInheritance").find("HTTP 500"), std::string::npos);
  EXPECT_EQ(t.legacy().size(), 1u);
  EXPECT_NE(t.failure("removeWallet", {{"walletId", id}, {"password", kPassword}}).find("HTTP 500"),
            std::string::npos);
  // The arrangement has to end at the service before the wallet goes. Otherwise the token needed
  // to end it would be lost, while the service could still open to the heir.
  EXPECT_EQ(t.engine->wallet().state().accounts.size(), 1u);
  // A wrong password stops the removal before the service hears of it.
  t.service.failDelete.clear();
  EXPECT_EQ(t.failure("removeWallet", {{"walletId", id}, {"password", "wrong password"}}),
            "Невірний пароль");
  // One from turning off and one from the first removal. The attempt with the wrong password added
  // none.
  EXPECT_EQ(t.service.count("/legacy/delete"), 2);
  EXPECT_EQ(t.service.records.size(), 1u);

  // Gone at the service already (404) counts as turned off.
  t.service.records.clear();
  (void)t.call("turnOffInheritance");
  EXPECT_TRUE(t.legacy().empty());
  // With no arrangement left the status still answers, with a null record in place of the last
  // one.
  EXPECT_EQ(t.call("inheritanceStatus")["record"], nullptr);

  // Removing a wallet ends its arrangement first, by the command and from the settings, whose
  // question says so.
  (void)t.call("setupInheritance", {{"password", kPassword}});
  (void)t.call("removeWallet", {{"walletId", id}, {"password", kPassword}});
  EXPECT_TRUE(t.service.records.empty());
  EXPECT_TRUE(t.legacy().empty());
  // The same phrase is added anew, so the second way of removal starts from a wallet with an
  // arrangement of its own.
  const std::string again = t.addWallet("Savings", kPhrase);
  (void)t.call("setupInheritance", {{"password", kPassword}});
  EXPECT_EQ(t.call("settingsView")["wallet"]["removalWarnings"],
            Json::array({"Спадщину для нього теж буде вимкнено."}));
  (void)t.call("removeWalletFromApp", {{"walletId", again}, {"password", kPassword}});
  EXPECT_TRUE(t.service.records.empty());
  EXPECT_TRUE(t.legacy().empty());
}

TEST(InheritanceCommands, TheHeirWaitsThenGetsTheWallet) {
  InheritanceEngine t;
  t.call("setAppPassword", {{"password", kPassword}});
  t.addWallet("Savings", kPhrase);
  const Json made = t.call("setupInheritance", {{"password", kPassword}, {"days", 90}});
  // As a heir types them: lower case, spaces, words over several lines.
  std::string code = made["code"];
  // Dashes become blanks and letters lower case, so the code must be read without regard to
  // grouping or case.
  for (char& c : code) c = c == '-' ? ' ' : static_cast<char>(std::tolower(c));
  std::string words = made["heirShare"];
  // Just the first blank is replaced, by a line break and two blanks, so the words come both over
  // several lines and with uneven gaps.
  words.replace(words.find(' '), 1, "\n  ");

  struct Case {
    const char* what;
    std::string code, words;
    const char* message;
  };
  // Each row spoils one input and leaves the other good. Cutting at the last blank takes one word
  // off the share, and substr(2) two characters off the code. The code of zeros has the right
  // form, so it fails because no arrangement has its id.
  const Case refusals[] = {
      {"19 words", code, words.substr(0, words.rfind(' ')), "Має бути 20 або 33 слова"},
      {"a short code", code.substr(2), words, "Код спадщини має 50 символів (букви й цифри)"},
      {"a code of no arrangement",
       std::string(
           protect::formatInheritanceCode("0000000000000000", "00000000000000000000000000000000")
               .view()),
       words, "Спадщину з таким кодом не знайдено: перевірте код або її вимкнув власник"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(t.failure("claimInheritance", {{"code", c.code}, {"words", c.words}}), c.message);
  }

  // One day past the period of 90, with no renewal on the way, so what still holds the heir back
  // is the 14 days after a claim.
  t.clock.advance(91 * kDay);
  const Json waiting = t.call("claimInheritance", {{"code", code}, {"words", words}});
  EXPECT_EQ(waiting["status"], "waiting");
  // Counted from this claim, which shows that the refused ones started no wait: a claim noted on
  // day 0 would have opened by now.
  EXPECT_EQ(waiting["openAt"], (t.clock.now() + 14 * kDay) / 1000);
  EXPECT_FALSE(waiting["openAtText"].get<std::string>().empty());
  t.clock.advance(14 * kDay);
  // Asking again after exactly 14 days gives the wallet, in answer to the same command and the
  // same input.
  const Json opened = t.call("claimInheritance", {{"code", code}, {"words", words}});
  EXPECT_EQ(opened, (Json{{"phrase", kPhrase}, {"passphrase", ""}}));
}

}  // namespace
}  // namespace quarnel::app
