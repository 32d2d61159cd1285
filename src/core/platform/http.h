#pragma once
// The HTTP client the engine sends every outside request through. The desktop host implements
// it over libcurl and refuses any URL outside its allow-list before a byte is sent.

#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/task.h"

namespace quarnel {

/// Header fields in order; names are compared without regard to case.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// The value of the first header called `name` (any case), or nothing.
[[nodiscard]] inline std::optional<std::string> findHeader(const HttpHeaders& headers,
                                                           std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) {
      auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
      same = lower(key[i]) == lower(name[i]);
    }
    if (same) return value;
  }
  return std::nullopt;
}

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  /// The whole attempt (connect, redirects, body) must end within this; 0 means no limit.
  int timeoutMs = 15000;
};

struct HttpResponse {
  int status = 0;
  /// Header names in lower case, in arrival order (of the last hop when redirected).
  HttpHeaders headers;
  std::string body;
  /// The URL that answered (differs from the request's after a redirect).
  std::string url;

  /// The first header called `name` (any case), or nothing.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
    return findHeader(headers, name);
  }
};

/// Why no response came back. An HTTP status, whatever it is, is a response, never this.
enum class HttpFailure {
  timedOut,   ///< the request's time-out passed
  cancelled,  ///< the caller's stop token was triggered
  refused,    ///< the URL (or a redirect target) is outside the allowed scope
  failed,     ///< no connection, TLS failure, malformed answer, body too large, ...
};

/// Raised by `Http::send` when there is no response; what() is the underlying failure's text
/// (for `refused`: "url not allowed on the configured scope: " followed by the URL).
class HttpTransportError : public std::runtime_error {
 public:
  HttpTransportError(HttpFailure failure, const std::string& message)
      : std::runtime_error(message), failure_(failure) {}
  [[nodiscard]] HttpFailure failure() const { return failure_; }
  /// True for a time-out or a cancellation: the engine reports both as "not responding".
  [[nodiscard]] bool aborted() const {
    return failure_ == HttpFailure::timedOut || failure_ == HttpFailure::cancelled;
  }

 private:
  HttpFailure failure_;
};

class Http {
 public:
  virtual ~Http() = default;
  /// Sends the request and completes on the calling loop with the response (any status);
  /// raises HttpTransportError when no response came. Triggering `cancel` ends the request
  /// promptly with HttpFailure::cancelled.
  virtual Task<HttpResponse> send(HttpRequest request, std::stop_token cancel = {}) = 0;
};

}  // namespace quarnel
