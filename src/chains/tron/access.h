#pragma once
// The TRON API: every request passes one queue (one in flight, starts 120 ms apart, as the
// public API's rate limit wants) and then the route that picks the proxy or the API itself.

#include <string>

#include "chains/access.h"
#include "chains/network.h"
#include "core/json.h"
#include "core/task.h"

namespace quarnel {

/// One TRON request before its base is chosen: a GET, or a POST of `body`.
struct TronRequest {
  bool post = false;
  Json body;
};

/// The header TRON-PRO-API-KEY with the key when the key is set and `base` is a TronGrid base
/// (its URL contains "trongrid"); else no header.
[[nodiscard]] HttpHeaders tronKeyHeaders(const ChainAccess& access, const std::string& base);

/// Sends `request` to base + path. Only the direct request is made when a TRON API key is set,
/// no proxy is configured or `base` is not the main-network TronGrid base. Otherwise it goes to
/// the proxy first (without the key); a proxy's HttpError below 500 and not 429 is the result,
/// any other proxy failure falls back to the direct request.
[[nodiscard]] Task<Json> tronRoute(ChainAccess& access, std::string base, std::string path,
                                   TronRequest request);

/// POST of `body` to the chain's API + `path`, through the TRON queue and tronRoute.
[[nodiscard]] Task<Json> tronPost(ChainAccess& access, const ChainConfig& cfg, std::string path,
                                  Json body);
/// GET of the chain's API + `path`, through the TRON queue and tronRoute.
[[nodiscard]] Task<Json> tronGet(ChainAccess& access, const ChainConfig& cfg, std::string path);

}  // namespace quarnel
