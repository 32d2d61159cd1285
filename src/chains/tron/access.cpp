/*
 * Sends TRON API requests through the shared queue and then along a route chosen per request. With
 * no API key and a proxy configured, main-network requests try the proxy first and may fall back
 * to the API; others go direct.
 */
#include "chains/tron/access.h"

#include <exception>

#include "chains/endpoints.h"
#include "chains/http_access.h"

namespace quarnel {

namespace {

Task<Json> send(Http& http, std::string url, const TronRequest& request, HttpHeaders headers) {
  if (request.post)
    co_return co_await postJson(http, std::move(url), request.body, std::move(headers));
  co_return co_await getJson(http, std::move(url), std::move(headers));
}

}  // namespace

HttpHeaders tronKeyHeaders(const ChainAccess& access, const std::string& base) {
  if (access.tronApiKey().empty() || base.find("trongrid") == std::string::npos) return {};
  return {{"TRON-PRO-API-KEY", access.tronApiKey()}};
}

Task<Json> tronRoute(ChainAccess& access, std::string base, std::string path, TronRequest request) {
  const std::string proxy = access.tronProxyBase();
  if (!access.tronApiKey().empty() || proxy.empty() || base != endpoints().tronGrid) {
    co_return co_await send(access.http(), base + path, request, tronKeyHeaders(access, base));
  }
  try {
    co_return co_await send(access.http(), proxy + path, request, {});
  } catch (const HttpError& e) {
    // A definite client error from the proxy is the answer; the API itself would say the same.
    if (e.status() < 500 && e.status() != 429) throw;
  } catch (const std::exception&) {
    // The proxy is a best-effort path: anything else falls back to the API.
  }
  // Placed after the handlers because co_await is not allowed inside a catch block.
  co_return co_await send(access.http(), base + path, request, tronKeyHeaders(access, base));
}

// The whole route takes one turn in the queue, so a proxy attempt and its fallback are not spaced
// from each other.
Task<Json> tronPost(ChainAccess& access, const ChainConfig& cfg, std::string path, Json body) {
  return access.tronQueue().run(tronRoute(access, cfg.api, std::move(path),
                                          TronRequest{.post = true, .body = std::move(body)}));
}

Task<Json> tronGet(ChainAccess& access, const ChainConfig& cfg, std::string path) {
  return access.tronQueue().run(tronRoute(access, cfg.api, std::move(path), TronRequest{}));
}

}  // namespace quarnel
