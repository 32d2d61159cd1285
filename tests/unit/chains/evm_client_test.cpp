/*
 * Drives EvmClient against a scripted HTTP fake on a virtual clock, so retry pauses and time-outs
 * are checked without real waiting. A test scripts its replies with answer(), runs a client task
 * on the loop, then reads the requests recorded in http.sent and the pauses between them. The
 * position in the script is kept in the fixture, not in answer(), so a test with several scenarios
 * must zero calls before each one, and clear http.sent wherever it counts requests again.
 */
#include "chains/evm/client.h"

#include <gtest/gtest.h>

#include "chains/http_access.h"
#include "core/translate.h"
#include "fake_http.h"

namespace quarnel {
namespace {

using test::FakeHttp;
using test::FakeReply;

constexpr const char* kNode = "https://node.example/rpc";

// The value is pasted into the JSON unescaped, so it must not contain quotes or backslashes. The
// same goes for the message in rpcError.
FakeReply result(const std::string& value) {
  return FakeReply::json(R"({"jsonrpc":"2.0","id":1,"result":")" + value + R"("})");
}
FakeReply rpcError(int code, const std::string& message) {
  return FakeReply::json(R"({"jsonrpc":"2.0","id":1,"error":{"code":)" + std::to_string(code) +
                         R"(,"message":")" + message + R"("}})");
}

class EvmClientTest : public ::testing::Test {
 protected:
  // Answers with `replies` in turn, the last one from then on.
  void answer(std::vector<FakeReply> replies) {
    // The list is captured by value because the handler outlives this call. It must not be empty:
    // size() - 1 would wrap and the index would run past the end. With three replies, the fifth
    // request gets index min(4, 2) = 2, the last one.
    http.setHandler([this, replies](const HttpRequest&) {
      return replies[std::min(calls++, replies.size() - 1)];
    });
  }
  // Measures from the end of one request to the start of the next, so time spent waiting for a
  // hanging reply is not counted. Three requests give two gaps.
  std::vector<Millis> gaps() const {
    std::vector<Millis> out;
    for (std::size_t i = 1; i < http.sent.size(); ++i)
      out.push_back(http.sent[i].start - http.sent[i - 1].end);
    return out;
  }

  VirtualClock clock{1'700'000'000'000};
  // Members are built in declaration order: the loop needs the clock, and the client below needs
  // http.
  EventLoop loop{clock};
  FakeHttp http;
  EvmClient client{http, kNode};
  std::size_t calls = 0;
};

TEST_F(EvmClientTest, SendsOneRequestPerPostWithATenSecondTimeOut) {
  // 0xde0b6b3a7640000 is 10^18, one ether in wei.
  answer({result("0xde0b6b3a7640000")});
  EXPECT_EQ(loop.run(client.balance("0x00000000000000000000000000000000000000aa")),
            Amount("1000000000000000000"));
  ASSERT_EQ(http.sent.size(), 1u);
  const HttpRequest& sent = http.sent[0].request;
  EXPECT_EQ(sent.url, kNode);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.timeoutMs, kEvmRequestTimeoutMs);
  Json body = Json::parse(sent.body);
  ASSERT_TRUE(body.is_object());  // never a batch
  EXPECT_EQ(body["method"], "eth_getBalance");
  EXPECT_EQ(body["params"], Json::array({"0x00000000000000000000000000000000000000aa", "latest"}));
}

TEST_F(EvmClientTest, RetriesTwiceAfter150And300MsOnTheListedFailures) {
  FakeReply hang;
  hang.hang = true;
  // Covers the four layers a failure can come from: an HTTP status, a JSON-RPC error in the body,
  // a failed connection and a time-out. 429 counts both as a status and as an RPC code.
  const std::vector<FakeReply> retried = {FakeReply::json("", 403),
                                          FakeReply::json("", 408),
                                          FakeReply::json("", 413),
                                          FakeReply::json("", 429),
                                          FakeReply::json("", 500),
                                          FakeReply::json("", 502),
                                          FakeReply::json("", 503),
                                          FakeReply::json("", 504),
                                          rpcError(-1, "x"),
                                          rpcError(-32005, "limit exceeded"),
                                          rpcError(-32603, "internal error"),
                                          rpcError(-32007, "x"),
                                          rpcError(429, "too many"),
                                          FakeReply::fail(HttpFailure::failed),
                                          hang};
  for (const auto& failure : retried) {
    http.sent.clear();
    calls = 0;
    // Two failures and then a success use up both retries, which makes three requests with pauses
    // of 150 and 300 ms.
    answer({failure, failure, result("0x1")});
    EXPECT_EQ(loop.run(client.request("eth_blockNumber", Json::array())), Json("0x1"));
    EXPECT_EQ(http.sent.size(), 3u) << failure.status << failure.body;
    EXPECT_EQ(gaps(), (std::vector<Millis>{150, 300})) << failure.status << failure.body;
  }
}

TEST_F(EvmClientTest, ARetryAfterHeaderSetsTheWaitUpToTenSeconds) {
  FakeReply limited = FakeReply::json("", 429);
  // The header is in seconds: 2 gives a wait of 2000 ms in place of the usual 150. The 86400
  // below, a whole day, is cut to the cap.
  limited.headers = {{"retry-after", "2"}};
  FakeReply greedy = FakeReply::json("", 503);
  greedy.headers = {{"retry-after", "86400"}};
  answer({limited, greedy, result("0x1")});
  (void)loop.run(client.request("eth_blockNumber", Json::array()));
  EXPECT_EQ(gaps(), (std::vector<Millis>{2000, kEvmMaxRetryAfterMs}));
}

TEST_F(EvmClientTest, GivesUpAfterTwoRetriesWithTheLastFailure) {
  // One scripted reply is enough, as it repeats for all three attempts.
  answer({FakeReply::json("busy", 503)});
  try {
    (void)loop.run(client.request("eth_blockNumber", Json::array()));
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status(), 503);
  }
  EXPECT_EQ(http.sent.size(), 3u);

  http.sent.clear();
  calls = 0;
  answer({rpcError(-32005, "limit exceeded")});
  try {
    (void)loop.run(client.request("eth_blockNumber", Json::array()));
    FAIL();
  } catch (const JsonRpcError& e) {
    // The code and message come from the node's error object unchanged, so callers can tell RPC
    // failures apart after the retries run out.
    EXPECT_EQ(e.code(), -32005);
    EXPECT_EQ(std::string(e.what()), "limit exceeded");
  }
  EXPECT_EQ(http.sent.size(), 3u);

  http.sent.clear();
  calls = 0;
  FakeReply hang;
  hang.hang = true;
  answer({hang});
  try {
    (void)loop.run(client.request("eth_blockNumber", Json::array()));
    FAIL();
  } catch (const std::runtime_error& e) {
    // The text names only the host; the path of kNode is left out.
    EXPECT_EQ(std::string(e.what()), "RPC request to node.example timed out");
  }
  EXPECT_EQ(http.sent.size(), 3u);
}

TEST_F(EvmClientTest, OtherFailuresAreNotRetried) {
  // A bad request or a reverted call would fail the same way again. The success scripted behind
  // each failure exposes a wrong retry twice: nothing would be thrown, and two requests would be
  // counted.
  for (const FakeReply& failure :
       {FakeReply::json("no", 400), FakeReply::json("gone", 404),
        rpcError(-32000, "execution reverted"),
        rpcError(3, "execution reverted: ERC20: transfer amount exceeds balance")}) {
    http.sent.clear();
    calls = 0;
    answer({failure, result("0x1")});
    EXPECT_ANY_THROW((void)loop.run(client.request("eth_call", Json::array())));
    EXPECT_EQ(http.sent.size(), 1u) << failure.body;
  }
}

TEST_F(EvmClientTest, TokenBalanceCallsBalanceOfAndReadsTheFirstWord) {
  // 60 zeros and f424 make one 64-digit word; 0xf424 is 62500.
  answer({result("0x" + std::string(60, '0') + "f424")});
  EXPECT_EQ(loop.run(client.tokenBalance("0xdAC17F958D2ee523a2206206994597C13D831ec7",
                                         "0x1234567890AbcdEF1234567890aBcdef12345678")),
            62500);
  Json params = Json::parse(http.sent[0].request.body)["params"];
  EXPECT_EQ(params[0]["to"], "0xdAC17F958D2ee523a2206206994597C13D831ec7");
  // The 4-byte balanceOf selector, then the owner in lower case, padded on the left with 12 zero
  // bytes to a 32-byte word.
  EXPECT_EQ(params[0]["data"],
            "0x70a08231000000000000000000000000"
            "1234567890abcdef1234567890abcdef12345678");
  EXPECT_EQ(params[1], "latest");
}

TEST_F(EvmClientTest, BrokenAnswersAreClearErrors) {
  // The expected texts are the English ones. The language is not part of the fixture, so the last
  // line of the test sets it back to Ukrainian.
  setLanguage("en");
  // The third reply, a 1 followed by 64 hex zeros, is exactly 2^256, the smallest value that must
  // be refused. The fourth is a number where hex text is required.
  for (const auto& [reply, message] : std::vector<std::pair<FakeReply, std::string>>{
           {FakeReply::json("[]"),
            "Invalid answer from node.example: the JSON-RPC answer is not an object"},
           {FakeReply::json("{\"id\":1}"),
            "Invalid answer from node.example: the JSON-RPC answer has no result"},
           {result("0x1" + std::string(64, '0')),
            "Invalid answer from node.example: the balance is beyond 2^256"},
           {FakeReply::json(R"({"result":12345})"),
            "Invalid answer from node.example: the balance is not text"},
       }) {
    calls = 0;
    answer({reply});
    try {
      (void)loop.run(client.balance("0x00000000000000000000000000000000000000aa"));
      // ADD_FAILURE, unlike FAIL, does not leave the test, so the other cases still run and the
      // language is restored at the end.
      ADD_FAILURE() << "no failure for " << reply.body;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  setLanguage("uk");
}

}  // namespace
}  // namespace quarnel
