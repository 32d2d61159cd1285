/*
 * Checks how TRON requests are queued, which headers they carry and when they go through the
 * backend proxy. Several requests are started together on a virtual clock, and FakeHttp records
 * the start time, URL and headers of each one sent. The tests compare those records with exact
 * times, so the spacing and the timeout are measured without real waiting. Whether the proxy is
 * used depends on state kept in the shared ChainAccess: the API key and the backend base.
 */
#include "chains/tron/access.h"

#include <gtest/gtest.h>

#include "chains/endpoints.h"
#include "chains/http_access.h"
#include "core/async.h"
#include "fake_http.h"

namespace quarnel {
namespace {

using test::FakeHttp;
using test::FakeReply;
using test::startsWith;

const std::string kBackend = "https://backend.example/api";

// Holds one ChainAccess per test, so keys, backend base and queue start afresh each time. The
// clock comes before the loop and http before access, as each is built from the one before it.
class TronAccess : public ::testing::Test {
 protected:
  const ChainConfig& mainnet = chainConfig("mainnet", "tron");
  const ChainConfig& nile = chainConfig("testnet", "tron");

  // Runs the tasks at once (in this order of queueing) and gives what each settled with.
  template <class... Tasks>
  std::vector<std::string> runAll(Tasks... each) {
    std::vector<Task<Json>> tasks;
    (tasks.push_back(std::move(each)), ...);
    // Sized in full before the tasks are wrapped. Each wrapper keeps a reference to its own
    // element, which growing the vector later would invalidate.
    std::vector<std::string> outcomes(tasks.size());
    std::vector<Task<void>> wrapped;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      // The lambda captures nothing and takes the task and the slot as parameters. Parameters are
      // kept in the coroutine frame, while captures would vanish with the temporary lambda at the
      // end of this statement.
      wrapped.push_back([](Task<Json> task, std::string& out) -> Task<void> {
        try {
          out = dumpJson(co_await std::move(task));
        } catch (const std::exception& e) {
          // An error becomes text in its own slot, so one failing request does not end the wait
          // for the others.
          out = std::string("error: ") + e.what();
        }
      }(std::move(tasks[i]), outcomes[i]));
    }
    loop.run(whenAll(std::move(wrapped)));
    return outcomes;
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& sent : http.sent) out.push_back(sent.request.url);
    return out;
  }

  VirtualClock clock{1'700'000'000'000};
  EventLoop loop{clock};
  FakeHttp http;
  ChainAccess access{http};
};

TEST_F(TronAccess, OneRequestInFlightStartingAtLeast120MsApart) {
  http.setHandler([](const HttpRequest& request) {
    FakeReply reply = FakeReply::json(R"({"ok":1})");
    // Longer than the gap of 120 ms, so the request after it is held back by the one in flight and
    // not by the spacing.
    if (request.url.find("slow") != std::string::npos) reply.delayMs = 500;
    return reply;
  });
  // Time moves with the virtual clock alone, so the start times can be compared for equality.
  const Millis t0 = clock.now();
  auto outcomes = runAll(tronGet(access, nile, "/a"), tronGet(access, nile, "/slow"),
                         tronPost(access, nile, "/wallet/getnowblock", Json::object()),
                         tronGet(access, nile, "/d"));
  EXPECT_EQ(outcomes, std::vector<std::string>(4, R"({"ok":1})"));
  EXPECT_EQ(http.maxInFlight, 1);
  ASSERT_EQ(http.sent.size(), 4u);
  // The queue starts at time 0, so even the first request waits for nothing but the loop.
  EXPECT_EQ(http.sent[0].start, t0);
  EXPECT_EQ(http.sent[1].start, t0 + 120);
  // The gap counts from start to start. When the slow request settles, 500 ms have already passed,
  // so the next one leaves at once, at 620 ms, and the last follows at 740 ms.
  EXPECT_EQ(http.sent[2].start, t0 + 120 + 500);  // after the slow one settled
  EXPECT_EQ(http.sent[3].start, t0 + 120 + 500 + 120);
  EXPECT_EQ(http.sent[2].request.method, "POST");
  EXPECT_EQ(urls()[0], nile.api + "/a");
}

TEST_F(TronAccess, AFailedRequestDoesNotBlockTheQueue) {
  http.setHandler([](const HttpRequest& request) {
    if (request.url.ends_with("/bad")) return FakeReply::fail(HttpFailure::failed);
    if (request.url.ends_with("/hang")) {
      FakeReply reply;
      // This reply never arrives, so the fetch timeout alone can end the request and free the
      // queue.
      reply.hang = true;
      return reply;
    }
    if (request.url.ends_with("/500")) return FakeReply::json("oops", 500);
    return FakeReply::json("{}");
  });
  const Millis t0 = clock.now();
  auto outcomes = runAll(tronGet(access, nile, "/bad"), tronGet(access, nile, "/hang"),
                         tronGet(access, nile, "/500"), tronGet(access, nile, "/good"));
  EXPECT_TRUE(startsWith(outcomes[0], "error: ")) << outcomes[0];
  EXPECT_TRUE(startsWith(outcomes[1], "error: ")) << outcomes[1];
  EXPECT_TRUE(startsWith(outcomes[2], "error: HTTP 500")) << outcomes[2];
  EXPECT_EQ(outcomes[3], "{}");
  EXPECT_EQ(http.sent[1].start, t0 + 120);
  // The hanging request starts at 120 ms and holds its place for the whole timeout. By then the
  // gap has long passed, so the next request starts right away.
  EXPECT_EQ(http.sent[2].start, t0 + 120 + kFetchTimeoutMs);
  EXPECT_EQ(http.sent[3].start, t0 + 120 + kFetchTimeoutMs + 120);
}

TEST_F(TronAccess, TheKeyHeaderGoesOnlyToTronGridBases) {
  // Spaces around the key are dropped: the header below holds the bare key-1.
  access.setApiKeys("  key-1 ", "");
  EXPECT_EQ(tronKeyHeaders(access, "https://api.trongrid.io"),
            (HttpHeaders{{"TRON-PRO-API-KEY", "key-1"}}));
  EXPECT_EQ(tronKeyHeaders(access, "https://nile.trongrid.io"),
            (HttpHeaders{{"TRON-PRO-API-KEY", "key-1"}}));
  // Other hosts get no header, so the user's key is not handed to a node it was not issued for.
  EXPECT_TRUE(tronKeyHeaders(access, "https://tron-node.example").empty());
  access.setApiKeys("", "");
  EXPECT_TRUE(tronKeyHeaders(access, "https://api.trongrid.io").empty());

  access.setApiKeys("key-1", "");
  access.setBackendBase(kBackend);
  http.setHandler([](const HttpRequest&) { return FakeReply::json("{}"); });
  // A copy with another base, so the shared configuration stays as it is for the other tests.
  ChainConfig other = nile;
  other.api = "https://tron-node.example";
  (void)runAll(tronGet(access, mainnet, "/v1/x"), tronGet(access, other, "/v1/y"));
  ASSERT_EQ(http.sent.size(), 2u);  // with a key set the proxy is never asked
  EXPECT_EQ(http.sent[0].request.url, mainnet.api + "/v1/x");
  EXPECT_EQ(findHeader(http.sent[0].request.headers, "TRON-PRO-API-KEY"), "key-1");
  EXPECT_EQ(http.sent[1].request.url, "https://tron-node.example/v1/y");
  EXPECT_FALSE(findHeader(http.sent[1].request.headers, "TRON-PRO-API-KEY"));
}

TEST_F(TronAccess, TheProxyIsAskedFirstOnlyOnTheMainNetworkWithoutAKey) {
  http.setHandler([](const HttpRequest&) { return FakeReply::json("{}"); });
  // No backend: direct.
  (void)runAll(tronGet(access, mainnet, "/v1/a"));
  // A backend, but the Nile base: direct.
  access.setBackendBase(kBackend + "//");
  (void)runAll(tronGet(access, nile, "/v1/b"));
  // A backend and the main-network base: the proxy, without any key header.
  (void)runAll(tronPost(access, mainnet, "/wallet/getaccount", Json{{"address", "T"}}));
  // The base was set with two trailing slashes, yet the proxy URL holds a single one before tron,
  // so they are stripped when the base is stored or joined.
  EXPECT_EQ(urls(), (std::vector<std::string>{mainnet.api + "/v1/a", nile.api + "/v1/b",
                                              kBackend + "/tron/wallet/getaccount"}));
  EXPECT_TRUE(http.sent[2].request.headers.size() == 1);  // content-type only
  EXPECT_EQ(http.sent[2].request.body, R"({"address":"T"})");
}

TEST_F(TronAccess, ProxyFailuresFallBackExceptDefiniteClientErrors) {
  access.setBackendBase(kBackend);
  struct Case {
    FakeReply proxy;
    bool fallsBack;
  };
  FakeReply hang;
  hang.hang = true;
  // A 4xx answer is final, because the direct node would judge the same request alike. The
  // exception is 429, which concerns the proxy's own limit. Server errors, a lost connection, a
  // timeout and a body that is not JSON say nothing about the request, so the direct node is
  // tried.
  const std::vector<Case> cases = {
      {FakeReply::json("bad request", 400), false},
      {FakeReply::json("nope", 404), false},
      {FakeReply::json("", 499), false},
      {FakeReply::json("", 429), true},
      {FakeReply::json("", 500), true},
      {FakeReply::json("", 503), true},
      {FakeReply::fail(HttpFailure::failed), true},
      {hang, true},
      {FakeReply::json("not json"), true},
  };
  for (const auto& c : cases) {
    // The same fixture serves each case, so the record is emptied to make the counts below belong
    // to one case.
    http.sent.clear();
    http.setHandler([&](const HttpRequest& request) {
      if (startsWith(request.url, kBackend)) return c.proxy;
      return FakeReply::json(R"({"direct":true})");
    });
    auto outcome = runAll(tronGet(access, mainnet, "/v1/accounts/T/transactions?limit=40"))[0];
    if (c.fallsBack) {
      EXPECT_EQ(outcome, R"({"direct":true})") << c.proxy.status << c.proxy.body;
      // A 429 is retried at the proxy: four requests go there before the direct one, 5 in total.
      // Other failures move on after a single proxy request, which gives 2.
      ASSERT_EQ(http.sent.size(), c.proxy.status == 429 ? 5u : 2u);
      // The path arrives at the direct node with its query string intact.
      EXPECT_EQ(http.sent.back().request.url, mainnet.api + "/v1/accounts/T/transactions?limit=40");
    } else {
      // The caller sees the proxy's own status, and the single recorded request shows that the
      // direct node was left alone.
      EXPECT_TRUE(startsWith(outcome, "error: HTTP " + std::to_string(c.proxy.status))) << outcome;
      EXPECT_EQ(http.sent.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace quarnel
