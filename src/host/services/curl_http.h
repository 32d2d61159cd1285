#pragma once
// The engine's HTTP client on libcurl: one helper thread drives a curl multi handle (so
// connections are reused), every URL and redirect target is checked against the scope first,
// and each result is handed back to the loop of the coroutine that awaits it.

#include <cstddef>
#include <memory>
#include <stop_token>

#include "core/platform/http.h"
#include "host/services/http_scope.h"

namespace quarnel::host {

struct CurlHttpOptions {
  /// A larger body fails the request, so a hostile server cannot exhaust memory.
  std::size_t maxBodyBytes = 16 * 1024 * 1024;
  /// Redirects followed per request; one more fails it.
  int maxRedirects = 5;
};

class CurlHttp final : public Http {
 public:
  /// Starts the helper thread.
  explicit CurlHttp(HttpScope scope, CurlHttpOptions options = {});
  /// Fails the requests still in flight ("http client closed") and stops the helper thread.
  ~CurlHttp() override;
  CurlHttp(const CurlHttp&) = delete;
  CurlHttp& operator=(const CurlHttp&) = delete;

  /// Sends the request (see Http::send). A URL outside the scope, or a redirect to one, fails
  /// with HttpFailure::refused before any byte goes to that URL; 301, 302, 303, 307 and 308
  /// are followed here, the others are answers.
  Task<HttpResponse> send(HttpRequest request, std::stop_token cancel = {}) override;

 private:
  struct Engine;
  std::shared_ptr<Engine> engine_;  // requests hold it weakly, so the client may go first
};

}  // namespace quarnel::host
