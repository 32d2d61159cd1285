/*
 * Runs the curl-based HTTP client against real servers on the loopback interface. Each fixture
 * starts a server that answers through route and a client whose scope admits just that server, so
 * a test can compare what the client reports with what the server saw. attempt turns a transport
 * error into a value, and sendNow drives one such attempt to its end on an event loop of its own.
 * The tests go from plain answers through timeouts, cancelling and the body cap to the scope,
 * which applies to the first URL and to each redirect after it.
 */
#include "host/services/curl_http.h"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "core/async.h"
#include "core/event_loop.h"
#include "loopback_server.h"

namespace quarnel::host {
namespace {

using test::LoopbackServer;
using test::ServerRequest;
using test::ServerResponse;

AllowRule loopbackRule(int port, std::string prefix = "/") {
  return AllowRule{"test", "http", "127.0.0.1", false, port, std::move(prefix)};
}

// What a send ended with: the response, or the failure's kind and text.
struct Outcome {
  // After attempt, exactly one of response and failure is set.
  std::optional<HttpResponse> response;
  std::optional<HttpFailure> failure;
  std::string message;
};

// Catching the error here lets a failed send stand beside other results in whenAll. Other
// exception types pass through and fail the test. The request is taken by value because the
// coroutine can outlast the caller's temporaries.
Task<Outcome> attempt(Http& http, HttpRequest request, std::stop_token cancel = {}) {
  Outcome outcome;
  try {
    outcome.response = co_await http.send(std::move(request), cancel);
  } catch (const HttpTransportError& error) {
    outcome.failure = error.failure();
    outcome.message = error.what();
  }
  co_return outcome;
}

// The loop lasts for this one call while the client goes on, so a client must work with one loop
// after another.
Outcome sendNow(Http& http, HttpRequest request) {
  EventLoop loop;
  return loop.run(attempt(http, std::move(request)));
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// Gives each path a fixed behaviour. The echo puts a space between method and body, so a GET
// without a body comes back as "GET " with the space at its end.
ServerResponse route(const ServerRequest& request) {
  const std::string& target = request.target;
  if (target == "/hello") return {200, {{"X-Answer", "42"}, {"Content-Type", "text/plain"}}, "hi"};
  if (target == "/teapot") return {418, {}, "short and stout"};
  if (target == "/echo") return {201, {}, request.method + " " + request.body};
  if (target == "/hang") {
    ServerResponse hang;
    hang.hang = true;
    return hang;
  }
  if (target == "/big") return {200, {}, std::string(5000, 'x')};
  if (target == "/big-chunked") return {200, {}, std::string(5000, 'x'), true};
  if (target == "/at-cap") return {200, {}, std::string(4096, 'x'), true};
  if (target.starts_with("/redirect/")) {
    // /redirect/<status>?<location>
    size_t question = target.find('?');
    // The prefix is 10 characters long. In /redirect/302?/hello the question mark is at 13, so
    // three characters from 10 give 302 and the rest gives /hello. The target must contain a
    // question mark; the first one splits it, so a location may have a query of its own.
    int status = std::stoi(target.substr(10, question - 10));
    return {status, {{"Location", target.substr(question + 1)}}, ""};
  }
  if (target == "/loop") return {302, {{"Location", "/loop"}}, ""};
  if (target == "/headers") {
    std::string seen;
    for (const auto& [name, value] : request.headers) seen += name + "=" + value + "\n";
    return {200, {}, seen};
  }
  return {404, {}, "not found"};
}

class CurlHttpTest : public ::testing::Test {
 protected:
  // The server must be declared before the client, whose scope needs its port. Destruction runs
  // the other way round, so the client is gone before the server stops.
  LoopbackServer server{route};
  // The options are a body cap of 4096 bytes and at most 5 redirects; the tests below count on
  // both numbers.
  CurlHttp http{HttpScope({loopbackRule(server.port())}), CurlHttpOptions{4096, 5}};
  std::string at(const std::string& path) { return server.origin() + path; }
};

TEST_F(CurlHttpTest, GivesStatusHeadersAndBody) {
  Outcome ok = sendNow(http, get(at("/hello")));
  ASSERT_TRUE(ok.response) << ok.message;
  EXPECT_EQ(ok.response->status, 200);
  EXPECT_EQ(ok.response->body, "hi");
  // Header names are looked up without regard to case: the server sent X-Answer.
  EXPECT_EQ(ok.response->header("x-answer"), "42");
  EXPECT_EQ(ok.response->header("Content-Type"), "text/plain");
  EXPECT_EQ(ok.response->url, at("/hello"));

  // A status outside 2xx is an answer, not a transport failure.
  Outcome teapot = sendNow(http, get(at("/teapot")));
  ASSERT_TRUE(teapot.response);
  EXPECT_EQ(teapot.response->status, 418);
  EXPECT_EQ(teapot.response->body, "short and stout");

  HttpRequest post = get(at("/echo"));
  post.method = "POST";
  post.body = R"({"a":1})";
  post.headers = {{"content-type", "application/json"}, {"X-Key", "k1"}};
  Outcome echoed = sendNow(http, post);
  ASSERT_TRUE(echoed.response);
  EXPECT_EQ(echoed.response->body, R"(POST {"a":1})");
  auto requests = server.requests();
  EXPECT_EQ(requests.back().headers["content-type"], "application/json");
  EXPECT_EQ(requests.back().headers["x-key"], "k1");
  // libcurl can add an Expect: 100-continue header to a POST by itself and then wait for the
  // server before sending the body. None may go out.
  EXPECT_EQ(requests.back().headers.count("expect"), 0u);
}

TEST_F(CurlHttpTest, ReusesTheConnection) {
  EventLoop loop;
  for (int i = 0; i < 3; ++i) {
    Outcome outcome = loop.run(attempt(http, get(at("/hello"))));
    ASSERT_TRUE(outcome.response) << outcome.message;
  }
  // Three requests one after another over a single connection, which the client kept open between
  // them.
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(CurlHttpTest, RunsRequestsConcurrently) {
  EventLoop loop;
  std::vector<Task<Outcome>> tasks;
  // The tasks share one client and one loop. The test checks that each gets its full answer; it
  // does not measure whether they overlap.
  for (int i = 0; i < 4; ++i) tasks.push_back(attempt(http, get(at("/hello"))));
  auto outcomes = loop.run(whenAll(std::move(tasks)));
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome.response) << outcome.message;
    EXPECT_EQ(outcome.response->body, "hi");
  }
}

TEST_F(CurlHttpTest, TimesOut) {
  HttpRequest request = get(at("/hang"));
  // The server never answers this path, so the time limit is what ends the request.
  request.timeoutMs = 200;
  Outcome outcome = sendNow(http, request);
  EXPECT_EQ(outcome.failure, HttpFailure::timedOut) << outcome.message;
}

TEST_F(CurlHttpTest, CancelsARequestInFlight) {
  EventLoop loop;
  std::stop_source stop;
  // The captures live in the lambda object and not in the coroutine, so the lambda is kept in a
  // named local that outlasts the run. Calling a temporary lambda would leave the coroutine with
  // dangling references after its first suspension.
  auto cancelSoon = [&]() -> Task<void> {
    co_await loop.sleep(100);
    stop.request_stop();
  };
  HttpRequest request = get(at("/hang"));
  // With no time limit in play, the stop after 100 ms is what ends the request, and the kind must
  // be cancelled rather than timedOut.
  request.timeoutMs = 0;
  auto [outcome, ignored] =
      loop.run(whenAll(attempt(http, request, stop.get_token()), cancelSoon()));
  EXPECT_EQ(outcome.failure, HttpFailure::cancelled) << outcome.message;

  // Already cancelled: nothing is sent.
  size_t before = server.requests().size();
  Outcome early = loop.run(attempt(http, get(at("/hello")), stop.get_token()));
  EXPECT_EQ(early.failure, HttpFailure::cancelled);
  EXPECT_EQ(server.requests().size(), before);
}

TEST_F(CurlHttpTest, CapsTheBody) {
  // The same 5000 bytes are refused in both ways of sending them, and the caller gets no partial
  // body.
  for (const char* path : {"/big", "/big-chunked"}) {
    Outcome outcome = sendNow(http, get(at(path)));
    EXPECT_EQ(outcome.failure, HttpFailure::failed) << path;
    EXPECT_EQ(outcome.message, "response body larger than 4096 bytes") << path;
  }
  // The cap is inclusive: exactly 4096 bytes are still accepted.
  Outcome atCap = sendNow(http, get(at("/at-cap")));
  ASSERT_TRUE(atCap.response) << atCap.message;
  EXPECT_EQ(atCap.response->body.size(), 4096u);
}

TEST_F(CurlHttpTest, ConnectionFailureIsNotAnAnswer) {
  int freePort;
  {
    // The server lives just long enough to yield a port, and after this block nothing of the test
    // listens there.
    LoopbackServer gone(route);
    freePort = gone.port();
  }
  CurlHttp other{HttpScope({loopbackRule(freePort)})};
  Outcome outcome = sendNow(other, get("http://127.0.0.1:" + std::to_string(freePort) + "/x"));
  EXPECT_EQ(outcome.failure, HttpFailure::failed);
  // The wording comes from below the client, so the test asks only that there is some.
  EXPECT_FALSE(outcome.message.empty());
}

TEST_F(CurlHttpTest, RefusesBeforeSending) {
  // A foreign host, the right host with another port, and the right host and port with a user name
  // in front, which alone is enough for a refusal.
  const std::string outside[] = {
      "https://api.binance.com/api/v3/time", "http://127.0.0.1:1/hello",
      "http://user@127.0.0.1:" + std::to_string(server.port()) + "/hello"};
  for (const auto& url : outside) {
    Outcome outcome = sendNow(http, get(url));
    EXPECT_EQ(outcome.failure, HttpFailure::refused) << url;
    EXPECT_EQ(outcome.message, scopeRefusal(url));
  }
  HttpRequest injected = get(at("/hello"));
  // Sent as it stands, the line break would end this header and start a second one, X-B. The URL
  // is within the scope, so the kind is failed and not refused.
  injected.headers = {{"X-A", "1\r\nX-B: 2"}};
  EXPECT_EQ(sendNow(http, injected).failure, HttpFailure::failed);
  // GoogleTest makes a new fixture for each test, so an empty list means that none of the four
  // sends got through.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CurlHttpTest, FollowsRedirectsInsideTheScope) {
  Outcome relative = sendNow(http, get(at("/redirect/302?/hello")));
  ASSERT_TRUE(relative.response) << relative.message;
  EXPECT_EQ(relative.response->body, "hi");
  // The response carries the final URL, not the one first asked for, and the relative location is
  // resolved against the server's origin.
  EXPECT_EQ(relative.response->url, at("/hello"));

  // 303 turns a POST into a GET without its body; 307 and 308 keep both.
  struct Case {
    int status;
    std::string expected;
  } cases[] = {{303, "GET "}, {302, "GET "}, {301, "GET "}, {307, "POST data"}, {308, "POST data"}};
  // 301 and 302 are treated like 303 for a POST. The echo shows both method and body, so one
  // string tells whether the two were kept.
  for (const auto& c : cases) {
    HttpRequest post = get(at("/redirect/" + std::to_string(c.status) + "?/echo"));
    post.method = "POST";
    post.body = "data";
    Outcome outcome = sendNow(http, post);
    ASSERT_TRUE(outcome.response) << c.status << " " << outcome.message;
    EXPECT_EQ(outcome.response->body, c.expected) << c.status;
  }

  Outcome looping = sendNow(http, get(at("/loop")));
  EXPECT_EQ(looping.failure, HttpFailure::failed);
  EXPECT_EQ(looping.message, "too many redirects");
  // Two requests for the relative redirect, ten for the five status codes at two each, and six for
  // the loop make 18. The count has to be taken before the next send.
  EXPECT_EQ(server.requests().size(), 2u + 10 + 6);  // the loop: its first request and 5 hops

  // A redirect without a Location is an answer like any other.
  Outcome bare = sendNow(http, get(at("/redirect/302?")));
  ASSERT_TRUE(bare.response);
}

TEST_F(CurlHttpTest, RefusesRedirectsLeavingTheScope) {
  LoopbackServer elsewhere(route);
  const std::string targets[] = {
      elsewhere.origin() + "/hello",          // same host, other port
      "https://api.binance.com/api/v3/time",  // an allowed service, but not in this scope
      "http://localhost:" + std::to_string(server.port()) + "/hello",
  };
  // The host is compared as written and not resolved, so localhost is outside a scope that names
  // 127.0.0.1. The message names the redirect target, not the URL first requested.
  for (const auto& target : targets) {
    Outcome outcome = sendNow(http, get(at("/redirect/302?" + target)));
    EXPECT_EQ(outcome.failure, HttpFailure::refused) << target;
    EXPECT_EQ(outcome.message, scopeRefusal(target));
  }
  // Zero connections, not just zero requests: the target is checked before the client connects to
  // it.
  EXPECT_EQ(elsewhere.connections(), 0);

  // The path prefix holds for redirects too: /redirect/ admits the first request but not the hop
  // to /hello. The message shows the target resolved to a full URL.
  CurlHttp prefixed{HttpScope({loopbackRule(server.port(), "/redirect/")})};
  Outcome outcome = sendNow(prefixed, get(at("/redirect/302?/hello")));
  EXPECT_EQ(outcome.failure, HttpFailure::refused);
  EXPECT_EQ(outcome.message, scopeRefusal(at("/hello")));
}

TEST_F(CurlHttpTest, KeysStayWithTheirOrigin) {
  LoopbackServer other(route);
  // Both servers are in scope, so the redirect is followed, but their ports differ and that makes
  // them different origins. The key must be dropped on the way while Accept goes along.
  CurlHttp both{HttpScope({loopbackRule(server.port()), loopbackRule(other.port())})};
  HttpRequest request = get(at("/redirect/307?" + other.origin() + "/headers"));
  request.headers = {{"TRON-PRO-API-KEY", "secret"}, {"Accept", "application/json"}};
  Outcome outcome = sendNow(both, request);
  ASSERT_TRUE(outcome.response) << outcome.message;
  EXPECT_EQ(outcome.response->body.find("tron-pro-api-key"), std::string::npos);
  EXPECT_NE(outcome.response->body.find("accept=application/json"), std::string::npos);

  // The counterpart on one origin, where the key stays. It also shows that the server lists header
  // names in lower case, without which the search for a missing key above would prove nothing.
  HttpRequest sameOrigin = get(at("/redirect/307?/headers"));
  sameOrigin.headers = {{"TRON-PRO-API-KEY", "secret"}};
  Outcome kept = sendNow(both, sameOrigin);
  ASSERT_TRUE(kept.response);
  EXPECT_NE(kept.response->body.find("tron-pro-api-key=secret"), std::string::npos);
}

TEST_F(CurlHttpTest, DestroyingTheClientFailsWhatIsInFlight) {
  // Held by pointer so that it can be destroyed while the loop is still running.
  auto shortLived = std::make_unique<CurlHttp>(HttpScope({loopbackRule(server.port())}));
  EventLoop loop;
  HttpRequest request = get(at("/hang"));
  request.timeoutMs = 0;
  auto closeSoon = [&]() -> Task<void> {
    co_await loop.sleep(100);
    // The hanging send has no time limit, so the client's destructor must finish it with an error;
    // otherwise whenAll would wait for it forever.
    shortLived.reset();
  };
  auto [outcome, ignored] = loop.run(whenAll(attempt(*shortLived, request), closeSoon()));
  EXPECT_EQ(outcome.failure, HttpFailure::failed);
  EXPECT_EQ(outcome.message, "http client closed");
}

}  // namespace
}  // namespace quarnel::host
