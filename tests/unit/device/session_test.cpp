// The device session on virtual time, over the host transport and an in-memory link.

#include "device/session.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/translate.h"
#include "device/device_error.h"
#include "device/device_manager.h"
#include "device/host_transport.h"
#include "device/line.h"
#include "fake_link.h"

namespace quarnel::device {
namespace {

using testing::FakeLink;
using testing::splitRequest;

// A device that answers by command word; a handler giving nothing stays silent.
using Handler = std::function<std::optional<std::string>(const std::string& args)>;

// Runs a device manager against a link in memory. Tests change `handlers` to script the device,
// read `link->written` to see what was sent, and measure time outs on the virtual clock.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    // Connecting starts with PING, so every test gets a working answer for it unless it replaces
    // this handler.
    handlers["PING"] = [](const std::string&) { return std::string("OK Quarnel 1.4.2 ready"); };
    link->device = [this](const std::string& line) {
      auto request = splitRequest(line);
      auto space = request.command.find(' ');
      std::string word = request.command.substr(0, space);
      // Without this check a bare word would become its own argument: npos + 1 wraps round to 0,
      // and the substring would be the whole command.
      std::string args = space == std::string::npos ? "" : request.command.substr(space + 1);
      auto handler = handlers.find(word);
      // A command without a handler gets no answer, which is how tests bring about a time out.
      if (handler == handlers.end()) return;
      if (auto answer = handler->second(args)) link->answer(request.id + " " + *answer);
    };
  }

  template <class T>
  T run(Task<T> task) {
    return loop.run(std::move(task));
  }

  // The message of the failure of `task`, and its device code when it is a DeviceError.
  template <class T>
  std::pair<std::string, std::string> failure(Task<T> task) {
    // DeviceError is caught first because the wider clause would lose its code. A task that
    // succeeds gives "no failure" in the place of the code, so it never equals an expected one.
    try {
      (void)loop.run(std::move(task));
    } catch (const DeviceError& error) {
      return {error.code(), error.what()};
    } catch (const std::exception& error) {
      return {"", error.what()};
    }
    return {"no failure", ""};
  }

  std::vector<std::string> writtenCommands() const {
    std::vector<std::string> commands;
    for (const auto& line : link->written) commands.push_back(line);
    return commands;
  }

  // The start value has no meaning for the tests: they compare differences of time, never absolute
  // times.
  VirtualClock clock{1'000'000};
  EventLoop loop{clock};
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::map<std::string, Handler> handlers;
  // Declared after the link, which its opener takes when the fixture is built.
  DeviceManager device{hostTransportOpener(link)};
};

TEST_F(SessionTest, ConnectsOnceAndReusesTheSession) {
  auto session = run(device.connectDevice());
  // The greeting is "OK Quarnel 1.4.2 ready": its second word gives the version and its third the
  // state.
  EXPECT_EQ(session->version(), "1.4.2");
  EXPECT_EQ(session->state(), "ready");
  // Compares shared pointers, so it must be the very same session and not an equal one.
  EXPECT_EQ(run(device.connectDevice()), session);
  EXPECT_EQ(link->written, std::vector<std::string>{"1 PING"});
  EXPECT_EQ(link->opens, 1);
}

TEST_F(SessionTest, AnswersAreMatchedByIdInAnyOrder) {
  // The device holds the answers and gives them back last first.
  std::vector<std::string> held;
  handlers["ECHO"] = [&](const std::string& args) -> std::optional<std::string> {
    held.push_back(args);
    // The first two requests stay open. Only the third call to the handler releases all the
    // answers, so three requests are waiting at once.
    if (held.size() < 3) return std::nullopt;
    link->answer("3 OK " + held[2]);
    link->answer("2 OK " + held[1]);
    return "OK " + held[0];  // id 4 (the one being answered) gets "a"
  };
  auto session = run(device.connectDevice());
  // If answers were matched in order of arrival (c, b, a), the calls would get "c", "b" and "a".
  // Matching by id gives "b", "c" and "a" instead.
  auto [a, b, c] =
      run(whenAll(session->call("ECHO a"), session->call("ECHO b"), session->call("ECHO c")));
  // Request ids 2, 3, 4 carried a, b, c; the device answered 4 with "a", 3 with "c", 2 with "b".
  EXPECT_EQ(a, "b");
  EXPECT_EQ(b, "c");
  EXPECT_EQ(c, "a");
}

TEST_F(SessionTest, OkErrAndLookalikeLines) {
  auto session = run(device.connectDevice());
  // PING took id 1, so this call has id 2. The two lookalike lines carry that id and would end the
  // call early if they were taken for answers.
  handlers["A"] = [&](const std::string&) -> std::optional<std::string> {
    link->answer("2 OKAY");  // not an answer: request 2 still waits
    link->answer("2 ok");
    return "OK";
  };
  // A bare OK is a success with an empty result.
  EXPECT_EQ(run(session->call("A")), "");
  handlers["B"] = [](const std::string&) { return std::string("ERR busy"); };
  EXPECT_EQ(failure(session->call("B")),
            std::make_pair(std::string("busy"), deviceErrorText("busy")));
  handlers["C"] = [](const std::string&) { return std::string("ERR badtx fee too high"); };
  auto [code, message] = failure(session->call("C"));
  EXPECT_EQ(code, "badtx");
  EXPECT_EQ(message, translate("Пристрій не прийняв транзакцію: {0}", {"fee too high"}));
}

TEST_F(SessionTest, SilentDeviceCostsEightPingsAndCancelsEach) {
  // Without its handler, PING gets no answer at all.
  handlers.erase("PING");
  Millis start = loop.now();
  auto [code, message] = failure(device.connectDevice());
  EXPECT_EQ(code, "timeout");
  EXPECT_EQ(message, translate("Пристрій не відповів вчасно"));
  // Eight pings of 700 ms each come to 5600 ms, so there is no pause between attempts.
  EXPECT_EQ(loop.now() - start, 8 * 700);
  std::vector<std::string> expected;
  for (int attempt = 0; attempt < 8; ++attempt) {
    // CANCEL takes an id of its own from the same counter: the first attempt writes 1 and 2, the
    // eighth 15 and 16.
    expected.push_back(std::to_string(2 * attempt + 1) + " PING");
    expected.push_back(std::to_string(2 * attempt + 2) + " CANCEL");
  }
  EXPECT_EQ(link->written, expected);
  // The failed session was closed with its link, so the next attempt opens the port again.
  EXPECT_EQ(link->closes, 1);
  EXPECT_FALSE(link->alive);
  handlers["PING"] = [](const std::string&) { return std::string("OK Quarnel 1.4.2 ready"); };
  (void)run(device.connectDevice());
  EXPECT_EQ(link->opens, 2);
}

TEST_F(SessionTest, LostFirstPingStillConnects) {
  int pings = 0;
  handlers["PING"] = [&](const std::string&) -> std::optional<std::string> {
    // Only the first ping is lost. It is cancelled as request 2, so the second ping goes out as 3.
    if (++pings == 1) return std::nullopt;
    return "OK Quarnel 2.0 locked";
  };
  auto session = run(device.connectDevice());
  // A locked device still connects. The state is reported to the caller and is not treated as a
  // failure.
  EXPECT_EQ(session->state(), "locked");
  EXPECT_EQ(link->written, (std::vector<std::string>{"1 PING", "2 CANCEL", "3 PING"}));
}

TEST_F(SessionTest, AnotherProductFailsAtOnce) {
  // The greeting must be exactly the product name, a version and a state with single spaces
  // between them. A missing word, an extra word or a doubled space all count as another device.
  for (std::string answer : {"OK Ledgerish 1.0 ready", "OK Quarnel 1.0", "OK Quarnel 1.0 ready x",
                             "OK Quarnel  1.0 ready", "OK", "ERR locked"}) {
    SCOPED_TRACE(answer);
    // The link keeps its record across connections, so each round has to start with an empty one.
    link->written.clear();
    handlers["PING"] = [answer](const std::string&) { return answer; };
    auto [code, message] = failure(device.connectDevice());
    if (answer == "ERR locked") {
      EXPECT_EQ(code, "locked");  // a device error is not retried either
    } else {
      EXPECT_EQ(code, "proto");
      EXPECT_EQ(message, translate("Це не пристрій Quarnel"));
    }
    // A single line written means neither a second ping nor a CANCEL: a wrong answer is final,
    // unlike silence.
    EXPECT_EQ(link->written.size(), 1u);
    EXPECT_FALSE(link->alive);
  }
}

TEST_F(SessionTest, SendingErrorsLeadToAnotherPing) {
  // Keeps a copy of the fixture's script before it is replaced, so that later writes can be passed
  // on to it.
  auto plain = link->device;
  int writes = 0;
  link->device = [&](const std::string& line) {
    if (++writes == 1) throw SerialLinkError("Input/output error");
    plain(line);
  };
  auto session = run(device.connectDevice());
  EXPECT_FALSE(session->closed());
  // The failed write stays in the record but brings no CANCEL, as there is no request on the
  // device to cancel. The next ping simply takes id 2.
  EXPECT_EQ(link->written, (std::vector<std::string>{"1 PING", "2 PING"}));
}

TEST_F(SessionTest, TimedOutRequestIsCancelledAndItsLateAnswerIgnored) {
  auto session = run(device.connectDevice());
  handlers["ADDR"] = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  Millis start = loop.now();
  auto [code, message] = failure(device.deviceAddress("m/44'/60'/0'/0/0"));
  EXPECT_EQ(code, "timeout");
  EXPECT_EQ(loop.now() - start, kAddrTimeout);
  // The address request was 2, so its CANCEL is 3 and the next request will be 4.
  EXPECT_EQ(link->written.back(), "3 CANCEL");
  // The answer to 2 arrives late, together with the answer to the next request.
  handlers["ADDR"] = [&](const std::string&) -> std::optional<std::string> {
    // Nobody waits for id 2 any more. If this line were given to the current request, the caller
    // would get the wrong address.
    link->answer("2 OK 0xLATE");
    return "OK 0xRIGHT";
  };
  EXPECT_EQ(run(device.deviceAddress("m/44'/60'/0'/0/0")), "0xRIGHT");
  // A time out ends only its own request, and the session stays usable.
  EXPECT_FALSE(session->closed());
}

TEST_F(SessionTest, EachCommandHasItsTimeOut) {
  auto session = run(device.connectDevice());
  // Neither command has a handler, so each call runs into its full time out. OTHER is called
  // without one and must get the default.
  for (auto [command, timeout] : std::vector<std::pair<std::string, Millis>>{
           {"XPUB", kXpubTimeout}, {"OTHER", kDefaultTimeout}}) {
    Millis start = loop.now();
    auto [code, message] =
        failure(command == "XPUB" ? session->call(command, kXpubTimeout) : session->call(command));
    EXPECT_EQ(code, "timeout");
    EXPECT_EQ(loop.now() - start, timeout) << command;
  }
  // Fixes the values in milliseconds. A signature waits 300000 ms, or five minutes, because a
  // person has to confirm it on the device.
  EXPECT_EQ(kPingTimeout, 700);
  EXPECT_EQ(kSignTimeout, 300000);
  EXPECT_EQ(kAddrTimeout, 15000);
}

TEST_F(SessionTest, LineGoneFailsEveryWaiterAndLaterCalls) {
  auto session = run(device.connectDevice());
  handlers["SLOW"] = [&](const std::string&) -> std::optional<std::string> {
    // By now the record holds the ping and both SLOW requests, so two calls are waiting when the
    // cable goes.
    if (link->written.size() == 3) link->unplug();  // after the second request went out
    return std::nullopt;
  };
  Millis start = loop.now();
  // The session is passed as a parameter, which copies the pointer into the coroutine and keeps it
  // alive while the calls wait.
  auto results = run([](std::shared_ptr<DeviceSession> s) -> Task<std::vector<std::string>> {
    std::vector<Task<std::string>> calls;
    // Turns a failure into a value, so the outcome of both calls can be compared and not just the
    // first exception.
    auto failed = [](Task<std::string> call) -> Task<std::string> {
      try {
        co_await std::move(call);
      } catch (const DeviceError& error) {
        co_return error.code();
      }
      co_return "answered";
    };
    calls.push_back(failed(s->call("SLOW", kSignTimeout)));
    calls.push_back(failed(s->call("SLOW", kSignTimeout)));
    co_return co_await whenAll(std::move(calls));
  }(session));
  EXPECT_EQ(results, (std::vector<std::string>{"closed", "closed"}));
  // The loss is noticed within one poll, long before the signing time out could end the calls.
  EXPECT_LE(loop.now() - start, kPollInterval);
  EXPECT_TRUE(session->closed());
  link->written.clear();
  EXPECT_EQ(failure(session->call("SLOW")).first, "closed");
  // A closed session fails the call by itself, without trying to write.
  EXPECT_TRUE(link->written.empty());
  // The next connection opens the link again and makes a new session.
  auto next = run(device.connectDevice());
  EXPECT_NE(next, session);
  EXPECT_EQ(link->opens, 2);
}

TEST_F(SessionTest, NoiseOnTheLineDisturbsNothing) {
  auto session = run(device.connectDevice());
  handlers["ADDR"] = [&](const std::string&) -> std::optional<std::string> {
    // Floods the line with log text and one very long line before the real answer, all of which
    // has to be dropped without closing the session.
    for (int i = 0; i < 5000; ++i) link->answer("I (" + std::to_string(i) + ") main: idle");
    link->answer(std::string(70000, 'x'));
    link->answer("2 OK " + std::string(kMaxDeviceLineBytes, 'y'));  // may have lost its end
    // The length is given because the text contains a zero byte, at which a plain C string would
    // end.
    link->answer(std::string("\xff\xfe\x00\x80 2 OK", 10));
    // The id is too large for 64 bits, so it must not overflow into the id of a waiting request.
    link->answer("999999999999999999999999 OK never sent");
    link->answer("1 OK answered long ago");
    // Ids are compared as text, so "02" is not request 2.
    link->answer("02 OK not my id");
    return std::string("OK addr\xff");
  };
  EXPECT_EQ(run(session->call("ADDR m/0")), "addr\xEF\xBF\xBD");
  // An error answer whose words are not UTF-8 still makes a readable message.
  handlers["SIGN"] = [](const std::string&) {
    // The literals are split so that the hex escapes do not take in the letters "d" and "a", which
    // are hex digits as well.
    return std::string(
        "ERR ba\xff"
        "d det\xc3"
        "ail");
  };
  auto [code, message] = failure(session->call("SIGN"));
  // The code is cleaned like the detail, since both end up in the message.
  EXPECT_EQ(code,
            "ba\xEF\xBF\xBD"
            "d");
  EXPECT_EQ(message, translate("Помилка пристрою: {0} {1}", {code,
                                                             "det\xEF\xBF\xBD"
                                                             "ail"}));
  EXPECT_FALSE(session->closed());
}

TEST_F(SessionTest, ARequestNeverSpansLines) {
  auto session = run(device.connectDevice());
  link->written.clear();
  // Written as it stands, the text after the line break would reach the device as a second
  // request, asking for a signature.
  EXPECT_THROW(run(session->call("ADDR m/0\n9 SIGNEVM m/0 00")), std::invalid_argument);
  // A path is checked before it goes into a command and fails with a UserError. A carriage return
  // is refused like a line feed, and a space because it would add another argument.
  EXPECT_THROW(run(device.deviceAddress("m/44'/60'/0'/0/0\r9 SIGNEVM")), UserError);
  EXPECT_THROW(run(device.deviceAddress("m/44'/60'/0'/0/0 extra")), UserError);
  EXPECT_TRUE(link->written.empty());
}

TEST_F(SessionTest, ConcurrentFirstConnectionsShareOneSession) {
  // The second call starts while the first is still connecting and has to join it. Otherwise the
  // port would be opened twice.
  auto [a, b] = run(whenAll(device.connectDevice(), device.connectDevice()));
  EXPECT_EQ(a, b);
  EXPECT_EQ(link->opens, 1);
  EXPECT_EQ(link->written, std::vector<std::string>{"1 PING"});
}

TEST_F(SessionTest, OpenErrorsBecomeTheirMessages) {
  // Two of the errors have a message of their own. The third shows that the system's text is put
  // into a general message, so the user can see the cause.
  for (auto [error, message] : std::vector<std::pair<std::string, std::string>>{
           {"nodevice", translate("Пристрій не знайдено. Підключіть плату до цього комп'ютера "
                                  "USB-кабелем і розблокуйте її.")},
           {"Permission denied",
            translate("Немає дозволу на USB-пристрій: дозвольте доступ і повторіть")},
           {"Device or resource busy",
            translate("Не вдалося відкрити порт: {0}. Закрийте інші програми, що використовують "
                      "пристрій.",
                      {"Device or resource busy"})}}) {
    link->openError = error;
    EXPECT_EQ(failure(device.connectDevice()).second, message);
  }
  // An opener without a link behaves as if no device were plugged in.
  DeviceManager unlinked{hostTransportOpener(nullptr)};
  EXPECT_EQ(failure(unlinked.connectDevice()).second, openErrorText("nodevice"));
}

}  // namespace
}  // namespace quarnel::device
