#pragma once
// An Http for tests on virtual time: each request is answered by a handler after the delay it
// names; a request that "hangs" fails with a time-out once its own time-out has passed. Every
// request is recorded with its start and end times.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/platform/http.h"

namespace quarnel::test {

struct FakeReply {
  int status = 200;
  std::string body = "{}";
  HttpHeaders headers;
  Millis delayMs = 0;
  std::optional<HttpFailure> failure;  ///< no response: this failure after delayMs
  bool hang = false;                   ///< no response until the request's own time-out
  std::string failureText = "connection refused";

  static FakeReply json(std::string body, int status = 200) {
    FakeReply reply;
    reply.body = std::move(body);
    reply.status = status;
    return reply;
  }
  static FakeReply fail(HttpFailure failure, std::string text = "connection refused") {
    FakeReply reply;
    reply.failure = failure;
    reply.failureText = std::move(text);
    return reply;
  }
};

struct SentRequest {
  HttpRequest request;
  Millis start = 0;
  Millis end = 0;
};

class FakeHttp final : public Http {
 public:
  using Handler = std::function<FakeReply(const HttpRequest&)>;

  explicit FakeHttp(Handler handler = {}) : handler_(std::move(handler)) {}
  void setHandler(Handler handler) { handler_ = std::move(handler); }

  Task<HttpResponse> send(HttpRequest request, std::stop_token) override {
    EventLoop& loop = EventLoop::current();
    const std::size_t index = sent.size();
    sent.push_back({request, loop.now(), 0});
    FakeReply reply = handler_ ? handler_(request) : FakeReply::json("{}", 404);
    InFlight counted(*this);
    if (reply.hang) {
      co_await loop.sleep(request.timeoutMs);
      sent[index].end = loop.now();
      throw HttpTransportError(HttpFailure::timedOut, "timed out");
    }
    co_await loop.sleep(reply.delayMs);
    sent[index].end = loop.now();
    if (reply.failure) throw HttpTransportError(*reply.failure, reply.failureText);
    HttpResponse response;
    response.status = reply.status;
    response.headers = std::move(reply.headers);
    response.body = std::move(reply.body);
    response.url = request.url;
    co_return response;
  }

  std::vector<SentRequest> sent;
  int inFlight = 0;
  int maxInFlight = 0;

 private:
  struct InFlight {
    FakeHttp& http;
    explicit InFlight(FakeHttp& h) : http(h) {
      if (++http.inFlight > http.maxInFlight) http.maxInFlight = http.inFlight;
    }
    ~InFlight() { --http.inFlight; }
  };

  Handler handler_;
};

/// Whether `text` begins with `prefix`.
inline bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace quarnel::test
