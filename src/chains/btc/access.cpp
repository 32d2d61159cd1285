/*
 * Fetches JSON from a chain's Bitcoin API by handing withBtcApi one request to repeat per base.
 */
#include "chains/btc/access.h"

#include "chains/http_access.h"

namespace quarnel {

namespace {
Task<Json> getFrom(Http& http, std::string base, std::string path) {
  co_return co_await getJson(http, base + path);
}
}  // namespace

Task<Json> btcGet(ChainAccess& access, const ChainConfig& cfg, std::string path) {
  Http& http = access.http();
  return withBtcApi(access, cfg, [&http, path = std::move(path)](std::string base) {
    // The path is copied, not moved, because the next base needs it again.
    return getFrom(http, std::move(base), path);
  });
}

}  // namespace quarnel
