#pragma once
// The generic requests every service call goes through: a fetch with a fixed time-out, the
// translated connection messages and the back-off on rate limiting, and the JSON and text
// wrappers with their one error type.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "chains/answer.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/platform/http.h"
#include "core/task.h"

namespace quarnel {

/// An answer whose status is outside 200–299. Its message is "HTTP " + status + " from " + URL
/// + ": " + the first 200 characters of the body; not translated, callers test status().
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, std::string body, const std::string& url);
  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const std::string& body() const { return body_; }

 private:
  int status_;
  std::string body_;
};

/// Marks a failure after which a request may have reached its server although no answer came
/// back (a time-out, a cut connection). Catch it where that matters: after a broadcast.
struct NoAnswer {
  virtual ~NoAnswer() = default;
};
/// fetchWithTimeout's failure without an answer; the message is the user's.
struct NoAnswerError : UserError, NoAnswer {
  using UserError::UserError;
};
/// The same for callers whose failures carry short English texts.
struct NoAnswerFailure : std::runtime_error, NoAnswer {
  using std::runtime_error::runtime_error;
};

/// Each attempt of fetchWithTimeout is abandoned after this long.
inline constexpr int kFetchTimeoutMs = 15000;
/// The deepest nesting of lists and objects read from an answer; real answers stay far below.
inline constexpr int kMaxAnswerDepth = 64;

/// The host part of a URL (with its port, as written), for messages; the URL itself when it
/// has none.
[[nodiscard]] std::string hostOf(std::string_view url);

/// `text` for a URL's query: every byte but letters, digits and "-._~" as %XX.
[[nodiscard]] std::string encodeQueryValue(std::string_view text);

/// The user's error for an answer from `url` that cannot be used: "Неправильна відповідь від
/// {0}: {1}" with the host and `detail`.
[[nodiscard]] UserError badAnswer(std::string_view url, std::string_view detail);

/// Runs `read` over an answer from `url`; an AnswerError it raises becomes badAnswer.
template <class F>
decltype(auto) readAnswer(std::string_view url, F&& read);

/// The JSON value of an answer body; raises badAnswer when it is not exactly one JSON value or
/// nests deeper than kMaxAnswerDepth.
[[nodiscard]] Json parseAnswer(std::string_view body, std::string_view url);

/// Sends `request` (its URL, method, headers and body) with a 15000 ms time-out per attempt and
/// gives the response, whatever its status. A 429 answer is retried after 800, 1600 and 2400 ms;
/// the fourth is returned. Raises UserError "Сервер не відповідає: {0}" for an attempt that
/// timed out or was cancelled and "Немає з'єднання з {0}: {1}" for any other failure, {0} being
/// the host; both are NoAnswerError unless the URL was refused before anything was sent.
[[nodiscard]] Task<HttpResponse> fetchWithTimeout(Http& http, HttpRequest request);

/// GET through fetchWithTimeout; raises HttpError for a non-success status, badAnswer for a body
/// that is not JSON.
[[nodiscard]] Task<Json> getJson(Http& http, std::string url, HttpHeaders headers = {});
/// POST of the JSON text of `value` with "content-type: application/json" and `headers`; the
/// answer is read as by getJson.
[[nodiscard]] Task<Json> postJson(Http& http, std::string url, Json value,
                                  HttpHeaders headers = {});
/// POST of `text` with "content-type: text/plain"; gives the answer text; raises HttpError for
/// a non-success status.
[[nodiscard]] Task<std::string> postText(Http& http, std::string url, std::string text);

/// A JSON-RPC error answer; what() is the member `message` of the error.
class JsonRpcError : public std::runtime_error {
 public:
  JsonRpcError(std::int64_t code, const std::string& message, Json data)
      : std::runtime_error(message), code_(code), data_(std::move(data)) {}
  [[nodiscard]] std::int64_t code() const { return code_; }
  [[nodiscard]] const Json& data() const { return data_; }

 private:
  std::int64_t code_;
  Json data_;
};

/// The `error` member of a JSON-RPC answer as a JsonRpcError; code 0 when it has none.
[[nodiscard]] JsonRpcError jsonRpcErrorOf(const Json& error);

/// postJson of {"jsonrpc": "2.0", "id": 1, method, params} to `endpoint`; raises JsonRpcError
/// when the answer has an `error`, else gives its `result` (null when absent).
[[nodiscard]] Task<Json> jsonRpc(Http& http, std::string endpoint, std::string method, Json params);

// ---- templates ----

template <class F>
decltype(auto) readAnswer(std::string_view url, F&& read) {
  try {
    return read();
  } catch (const AnswerError& e) {
    throw badAnswer(url, e.what());
  }
}
}  // namespace quarnel
