// Which base a request goes to: the Bitcoin API memory and the EVM indexer's sources.
#include <gtest/gtest.h>

#include "chains/btc/access.h"
#include "chains/endpoints.h"
#include "chains/evm/indexer.h"
#include "chains/history.h"
#include "chains/http_access.h"
#include "core/translate.h"
#include "fake_http.h"

namespace quarnel {
namespace {

using test::FakeHttp;
using test::FakeReply;
using test::startsWith;

// Runs requests through one ChainAccess, which keeps state between calls: the remembered Bitcoin
// base, the indexer's down flag, the backend base and the API keys. Each test gets a new one, so
// this memory starts empty.
class Routing : public ::testing::Test {
 protected:
  void SetUp() override { setLanguage("en"); }
  void TearDown() override { setLanguage("uk"); }

  // URLs in the order of sending, which is what the routing tests compare.
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& sent : http.sent) out.push_back(sent.request.url);
    return out;
  }

  // The order of members matters: the loop is built from the clock and access from http, so each
  // must be declared after what it uses.
  VirtualClock clock{1'700'000'000'000};
  EventLoop loop{clock};
  FakeHttp http;
  ChainAccess access{http};
  const ChainConfig& btc = chainConfig("mainnet", "btc");
  const ChainConfig& bsc = chainConfig("mainnet", "bsc");
};

TEST_F(Routing, TheBitcoinApiThatAnsweredIsAskedFirstNextTime) {
  ASSERT_EQ(btc.apis.size(), 2u);
  const std::string first = btc.apis[0], second = btc.apis[1];
  // The handler captures this by reference, so changing it later brings the first API back without
  // a new handler.
  bool firstDown = true;
  http.setHandler([&](const HttpRequest& request) {
    if (startsWith(request.url, first) && firstDown) return FakeReply::fail(HttpFailure::failed);
    // The answer repeats the requested URL, which lets the test see which base supplied the
    // result.
    return FakeReply::json(R"({"from":")" + request.url + R"("})");
  });
  EXPECT_EQ(loop.run(btcGet(access, btc, "/blocks/tip/height"))["from"],
            second + "/blocks/tip/height");
  EXPECT_EQ(access.rememberedBtcBase(btc.name), second);
  http.sent.clear();
  firstDown = false;
  (void)loop.run(btcGet(access, btc, "/address/bc1q"));
  // The first API works again but is not asked. A single request goes to the remembered base, so a
  // recovered API regains its place only when the other one fails.
  EXPECT_EQ(urls(), std::vector<std::string>{second + "/address/bc1q"});

  // When the remembered one fails, the others are tried in their order.
  http.sent.clear();
  // An HTTP error status counts as a failure here, just like a lost connection. The call moves on
  // to the first API, and the memory moves with it.
  http.setHandler([&](const HttpRequest& request) {
    if (startsWith(request.url, second)) return FakeReply::json("down", 503);
    return FakeReply::json("{}");
  });
  (void)loop.run(btcGet(access, btc, "/x"));
  EXPECT_EQ(urls(), (std::vector<std::string>{second + "/x", first + "/x"}));
  EXPECT_EQ(access.rememberedBtcBase(btc.name), first);
}

TEST_F(Routing, WhenEveryBitcoinApiFailsTheLastFailureIsRaised) {
  // The two APIs fail in different ways, a connection failure and then a 400, so the status of the
  // raised error tells which failure was kept.
  http.setHandler([&](const HttpRequest& request) {
    if (startsWith(request.url, btc.apis[0])) return FakeReply::fail(HttpFailure::failed);
    return FakeReply::json("Invalid Bitcoin address", 400);
  });
  try {
    (void)loop.run(btcGet(access, btc, "/address/zz"));
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status(), 400);
  }
  // A round in which nothing answered leaves no base remembered.
  EXPECT_FALSE(access.rememberedBtcBase(btc.name));
}

// A 503 or a 400 means "no indexer": the result is empty and the flag is set. A success clears the
// flag, and a 500 is raised as an error instead.
TEST_F(Routing, TheBackendIndexerMarksItselfDownOn503And400) {
  access.setBackendBase("https://backend.example/api");
  const std::string address = "0x00000000000000000000000000000000000000Aa";
  int status = 503;
  http.setHandler([&](const HttpRequest&) {
    return FakeReply::json(status == 200 ? R"({"txs":[],"tokens":[]})" : "{}", status);
  });
  for (int s : {503, 400}) {
    status = s;
    // Cleared before each run, so that the flag seen afterwards was set by this status and not by
    // the previous one.
    access.setEvmIndexerDown(false);
    EXPECT_FALSE(loop.run(evmIndexer(access, "history", bsc, address)));
    EXPECT_TRUE(access.evmIndexerDown()) << s;
  }
  status = 200;
  // The flag is still set from the 400 at this point, which shows that a set flag does not stop
  // the request and that a good answer clears it.
  EXPECT_EQ(*loop.run(evmIndexer(access, "approvals", bsc, address)),
            Json({{"txs", Json::array()}, {"tokens", Json::array()}}));
  EXPECT_FALSE(access.evmIndexerDown());
  EXPECT_EQ(http.sent.back().request.url,
            "https://backend.example/api/evm/approvals?chain=56&address=" + address);
  status = 500;
  EXPECT_THROW((void)loop.run(evmIndexer(access, "history", bsc, address)), HttpError);

  // The history of BNB Smart Chain explains the indexer's absence in its own words.
  status = 503;
  try {
    (void)loop.run(evmHistory(access, bsc, address));
    FAIL();
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), "BNB Chain history is temporarily unavailable");
  }
  // A copy with another key, so the table stays unchanged. With no backend and a key other than
  // "bsc", the general text is expected in place of the BNB Chain one.
  ChainConfig other = bsc;
  other.key = "eth";
  access.setBackendBase("");
  try {
    (void)loop.run(evmHistory(access, other, address));
    FAIL();
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), "History is not available for this network");
  }
}

TEST_F(Routing, WithAnEtherscanKeyTheIndexerIsEtherscanV2) {
  // The spaces around the key are trimmed, as the expected URL has "apikey=KEY". A backend is set
  // as well, to show that the Etherscan key takes precedence over it.
  access.setApiKeys("", " KEY ");
  access.setBackendBase("https://backend.example/api");
  const std::string address = "0x00000000000000000000000000000000000000Aa";
  http.setHandler([](const HttpRequest& request) {
    if (request.url.find("action=txlist") != std::string::npos)
      return FakeReply::json(R"({"status":"1","message":"OK","result":[{"hash":"0x1"}]})");
    // Status "0" with an empty list means there is nothing to show, so the token part becomes an
    // empty array and the call succeeds.
    return FakeReply::json(R"({"status":"0","message":"No transactions found","result":[]})");
  });
  Json history = *loop.run(evmIndexer(access, "history", bsc, address));
  EXPECT_EQ(history,
            Json({{"txs", Json::array({Json{{"hash", "0x1"}}})}, {"tokens", Json::array()}}));
  const std::string base = endpoints().etherscanApi + "/v2/api?chainid=56&apikey=KEY&";
  const std::string query = "address=" + address + "&page=1&offset=50&sort=desc&module=account";
  EXPECT_EQ(urls(), (std::vector<std::string>{base + query + "&action=txlist",
                                              base + query + "&action=tokentx"}));
  EXPECT_EQ(http.sent[0].start, http.sent[1].start);  // in parallel

  http.setHandler([](const HttpRequest&) {
    // The same status "0" with a string as the result is a real failure, and that string becomes
    // the user's message.
    return FakeReply::json(R"({"status":"0","message":"NOTOK","result":"Invalid API Key"})");
  });
  try {
    (void)loop.run(evmIndexer(access, "history", bsc, address));
    FAIL();
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid API Key");
  }

  http.sent.clear();
  http.setHandler([](const HttpRequest&) {
    return FakeReply::json(R"({"status":"1","result":[{"address":"0xabc"}]})");
  });
  EXPECT_EQ(*loop.run(evmIndexer(access, "approvals", bsc, address)),
            Json({{"logs", Json::array({Json{{"address", "0xabc"}}})}}));
  // A log topic is 32 bytes, so the address is padded on the left: 24 zeros and 40 hex digits make
  // 64. It is also lowercased, from "Aa" to "aa" at its end.
  EXPECT_EQ(urls()[0], base + "module=logs&action=getLogs&fromBlock=0&toBlock=latest&topic0=" +
                           kApprovalTopic + "&topic1=0x" + std::string(24, '0') +
                           "00000000000000000000000000000000000000aa&topic0_1_opr=and");
}

TEST_F(Routing, TronHistoryWaitsBetweenItsTwoRequests) {
  const ChainConfig& tron = chainConfig("mainnet", "tron");
  http.setHandler([](const HttpRequest&) { return FakeReply::json(R"({"data":[]})"); });
  // Clears the record first, so that entries 0 and 1 belong to this run, and measures from the end
  // of the first request to the start of the second.
  auto gap = [&] {
    http.sent.clear();
    EXPECT_TRUE(loop.run(tronHistory(access, tron, "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t")).empty());
    EXPECT_EQ(http.sent.size(), 2u);
    return http.sent[1].start - http.sent[0].end;
  };
  // With neither a backend nor a key the pause is 1100 ms; either one alone brings it down to 150
  // ms.
  EXPECT_EQ(gap(), 1100);
  access.setBackendBase("https://backend.example/api");
  EXPECT_EQ(gap(), 150);
  EXPECT_TRUE(startsWith(http.sent[1].request.url,
                         "https://backend.example/api/tron/v1/accounts/"
                         "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t/transactions/trc20?limit=40"));
  // The backend is removed before the key is set, so the short pause that follows is due to the
  // key alone.
  access.setBackendBase("");
  access.setApiKeys("key", "");
  EXPECT_EQ(gap(), 150);
}

}  // namespace
}  // namespace quarnel
