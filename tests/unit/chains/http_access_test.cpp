/*
 * Runs the JSON, text and JSON-RPC request helpers against a scripted FakeHttp and checks the
 * value, the error text and the requests that result. A test installs a handler, runs one task to
 * its end on the fixture's loop, then reads http.sent, where each request is kept with its start
 * and end. The loop works on a virtual clock, so retry waits and time-outs can be compared
 * exactly. The last test checks the host extraction on its own, without the fixture.
 */
#include "chains/http_access.h"

#include <gtest/gtest.h>

#include "core/translate.h"
#include "fake_http.h"

namespace quarnel {
namespace {

using test::FakeHttp;
using test::FakeReply;

// Gives each test its own clock, loop and request record, so request counts and elapsed times
// start from nothing.
class HttpAccess : public ::testing::Test {
 protected:
  // The expected messages are the English texts. The language is set by a free function, outside
  // the fixture, so TearDown sets "uk" again after each test.
  void SetUp() override { setLanguage("en"); }
  void TearDown() override { setLanguage("uk"); }

  template <class T>
  T run(Task<T> task) {
    return loop.run(std::move(task));
  }
  // The message of the failure of `task`, or "no failure".
  template <class T>
  std::string failureOf(Task<T> task) {
    // Only exceptions derived from std::exception become text. A task that succeeds gives "no
    // failure", so a missing error shows up as a mismatch with the expected message.
    try {
      (void)loop.run(std::move(task));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }

  // Declaration order matters: the loop is constructed from the clock, so the clock must come
  // first and be destroyed last.
  VirtualClock clock{1'700'000'000'000};
  EventLoop loop{clock};
  FakeHttp http;
};

// Four requests leave three waits, each 800 ms longer than the one before: 800 + 1600 + 2400 =
// 4800. The fake answers with no delay, so the elapsed time is made of the waits alone.
TEST_F(HttpAccess, FourRateLimitAnswersCost4800MsThenReachTheCallerAsHttpError) {
  http.setHandler([](const HttpRequest&) { return FakeReply::json("slow down", 429); });
  const Millis start = clock.now();
  try {
    (void)run(getJson(http, "https://api.example/x"));
    FAIL() << "no HttpError";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status(), 429);
    EXPECT_EQ(std::string(e.what()), "HTTP 429 from https://api.example/x: slow down");
  }
  EXPECT_EQ(clock.now() - start, 4800);
  // An assertion that stops the test, because the lines after it index up to sent[3].
  ASSERT_EQ(http.sent.size(), 4u);
  EXPECT_EQ(http.sent[1].start - http.sent[0].end, 800);
  EXPECT_EQ(http.sent[2].start - http.sent[1].end, 1600);
  EXPECT_EQ(http.sent[3].start - http.sent[2].end, 2400);
}

TEST_F(HttpAccess, RateLimitThatClearsGivesTheAnswer) {
  int calls = 0;
  // Calls 1 and 2 get a 429 and call 3 gets the JSON, so just the first two waits are spent, 2400
  // ms in all.
  http.setHandler([&](const HttpRequest&) {
    return ++calls <= 2 ? FakeReply::json("", 429) : FakeReply::json(R"({"ok":true})");
  });
  const Millis start = clock.now();
  Json answer = run(getJson(http, "https://api.example/x"));
  EXPECT_EQ(answer, Json({{"ok", true}}));
  EXPECT_EQ(clock.now() - start, 800 + 1600);
}

// A time-out and a cancellation share one text; the other two failures add the transport's own
// words. The URL carries a user, a path and a query, and none of them may appear in the message,
// only host and port.
TEST_F(HttpAccess, ConnectionFailuresNameTheHostInTheTranslatedTexts) {
  struct Case {
    FakeReply reply;
    std::string message;
  };
  // The fake sleeps for the request's own time-out before it fails.
  FakeReply hang;
  hang.hang = true;
  const std::vector<Case> cases = {
      {hang, "Server not responding: node.example:8443"},
      {FakeReply::fail(HttpFailure::cancelled), "Server not responding: node.example:8443"},
      {FakeReply::fail(HttpFailure::failed, "Could not resolve host"),
       "No connection to node.example:8443: Could not resolve host"},
      {FakeReply::fail(HttpFailure::refused, "url not allowed on the configured scope: x"),
       "No connection to node.example:8443: url not allowed on the configured scope: x"},
  };
  for (const auto& c : cases) {
    http.setHandler([&](const HttpRequest&) { return c.reply; });
    const Millis start = clock.now();
    EXPECT_EQ(failureOf(getJson(http, "https://user@node.example:8443/a/b?c=d")), c.message);
    if (c.reply.hang) {
      // Exactly one time-out has passed, which shows both that the helper set this limit on the
      // request and that it made no second attempt.
      EXPECT_EQ(clock.now() - start, kFetchTimeoutMs);
    }
  }
  EXPECT_EQ(http.sent.back().request.timeoutMs, kFetchTimeoutMs);
}

TEST_F(HttpAccess, HttpErrorShowsTheFirst200CharactersAndKeepsTheWholeBody) {
  // The 200th character takes two bytes in UTF-8, bytes 200 and 201. A cut at 200 bytes would
  // split it and leave invalid text; a cut at 200 characters keeps it whole and drops the 50 b's.
  std::string body = std::string(199, 'a') + "ж" + std::string(50, 'b');
  http.setHandler([&](const HttpRequest&) { return FakeReply::json(body, 503); });
  try {
    (void)run(postText(http, "https://mempool.example/api/tx", "0200"));
    FAIL() << "no HttpError";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status(), 503);
    // The shortening applies to the message alone, so a caller can still parse the complete body.
    EXPECT_EQ(e.body(), body);
    EXPECT_EQ(std::string(e.what()),
              "HTTP 503 from https://mempool.example/api/tx: " + std::string(199, 'a') + "ж");
  }
  EXPECT_EQ(http.sent[0].request.method, "POST");
  EXPECT_EQ(http.sent[0].request.headers, (HttpHeaders{{"content-type", "text/plain"}}));
  EXPECT_EQ(http.sent[0].request.body, "0200");
}

// The key's value gives way to an ellipsis, while the parameters before and after it stay
// readable.
TEST_F(HttpAccess, AnApiKeyInTheUrlIsLeftOutOfTheMessage) {
  http.setHandler([](const HttpRequest&) { return FakeReply::json("no", 500); });
  EXPECT_EQ(
      failureOf(getJson(http, "https://api.etherscan.example/v2/api?chainid=1&apikey=SECRET&x=1")),
      "HTTP 500 from https://api.etherscan.example/v2/api?chainid=1&apikey=…&x=1: no");
}

TEST_F(HttpAccess, UnusableBodiesAreClearErrorsNamingTheHost) {
  // In turn: a cut-off object, an empty body, two values in a row, a byte that is not UTF-8, and
  // well-formed brackets nested 10000 deep. The last has its own message because its syntax is
  // valid.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"a":)", "Invalid answer from api.example: not JSON"},
      {"", "Invalid answer from api.example: not JSON"},
      {"{} {}", "Invalid answer from api.example: not JSON"},
      {"\"\xff\"", "Invalid answer from api.example: not JSON"},
      {std::string(10000, '[') + std::string(10000, ']'),
       "Invalid answer from api.example: nested too deeply"},
  };
  for (const auto& [body, message] : cases) {
    http.setHandler([&body = body](const HttpRequest&) { return FakeReply::json(body); });
    EXPECT_EQ(failureOf(getJson(http, "https://api.example/x")), message);
  }
  // Brackets inside strings are text, not nesting.
  std::string brackets = "{\"a\":\"" + std::string(500, '[') + "\\\"\"}";
  // The string ends with an escaped quote, which adds one character to the 500 brackets and gives
  // 501.
  http.setHandler([&](const HttpRequest&) { return FakeReply::json(brackets); });
  EXPECT_EQ(run(getJson(http, "https://api.example/x"))["a"].get<std::string>().size(), 501u);
}

TEST_F(HttpAccess, PostJsonSendsTheValueWithItsHeaders) {
  http.setHandler([](const HttpRequest&) { return FakeReply::json(R"([1,2])"); });
  Json answer = run(postJson(http, "https://api.example/wallet/getaccount", Json{{"visible", true}},
                             {{"TRON-PRO-API-KEY", "k"}}));
  EXPECT_EQ(answer, Json::array({1, 2}));
  const HttpRequest& sent = http.sent[0].request;
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, R"({"visible":true})");
  // The content type comes first and the caller's headers follow it.
  EXPECT_EQ(sent.headers,
            (HttpHeaders{{"content-type", "application/json"}, {"TRON-PRO-API-KEY", "k"}}));
}

TEST_F(HttpAccess, JsonRpcGivesTheResultOrRaisesTheNodesMessage) {
  // The reply depends on the method read from the request body. Both replies have HTTP status 200,
  // so the failure below comes from the "error" member alone.
  http.setHandler([](const HttpRequest& request) {
    Json call = Json::parse(request.body);
    if (call["method"] == "pm_isSponsorable")
      return FakeReply::json(R"({"jsonrpc":"2.0","id":1,"result":{"sponsorable":true}})");
    return FakeReply::json(
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"nonce too low"}})");
  });
  Json result = run(jsonRpc(http, "https://sponsor.example", "pm_isSponsorable", Json::array()));
  EXPECT_EQ(result, Json({{"sponsorable", true}}));
  EXPECT_EQ(Json::parse(http.sent[0].request.body), Json({{"jsonrpc", "2.0"},
                                                          {"id", 1},
                                                          {"method", "pm_isSponsorable"},
                                                          {"params", Json::array()}}));
  try {
    (void)run(jsonRpc(http, "https://sponsor.example", "eth_sendRawTransaction", Json::array()));
    FAIL() << "no JsonRpcError";
  } catch (const JsonRpcError& e) {
    EXPECT_EQ(e.code(), -32000);
    EXPECT_EQ(std::string(e.what()), "nonce too low");
  }
}

// The host ends at the first slash or question mark, the port is kept and user information is
// dropped. Text without a scheme comes back unchanged.
TEST(HostOf, TakesTheHostAndPortOfTheUrl) {
  EXPECT_EQ(hostOf("https://blockstream.info/api/address/x"), "blockstream.info");
  EXPECT_EQ(hostOf("http://127.0.0.1:4000/esplora/btc?x=1"), "127.0.0.1:4000");
  EXPECT_EQ(hostOf("https://a.example?q"), "a.example");
  EXPECT_EQ(hostOf("https://me:pw@a.example/"), "a.example");
  EXPECT_EQ(hostOf("not a url"), "not a url");
}

}  // namespace
}  // namespace quarnel
