// Answers of the price services: any bytes, as the body of any of the four price paths, give a
// table of usable prices or chart points, or a clear error; never a NaN, a negative price or a
// fall of 100 % or more. The first byte picks the path, the rest is the body.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/event_loop.h"
#include "core/platform/http.h"
#include "services/prices.h"

namespace {

using namespace quarnel;

class OneAnswer final : public Http {
 public:
  OneAnswer(std::string path, std::string body) : path_(std::move(path)), body_(std::move(body)) {}
  Task<HttpResponse> send(HttpRequest request, std::stop_token) override {
    HttpResponse response;
    response.url = request.url;
    response.status = request.url.find(path_) != std::string::npos ? 200 : 503;
    response.body = response.status == 200 ? body_ : "{}";
    co_return response;
  }

 private:
  std::string path_;
  std::string body_;
};

void checkTable(const PriceTable& table) {
  for (const auto& [symbol, price] : table) {
    if (!std::isfinite(price.usd) || price.usd <= 0) std::abort();
    if (!std::isfinite(price.change24h) || price.change24h <= -100) std::abort();
  }
  if (!table.count("BTC")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const paths[] = {"/simple/price", "/ticker/24hr", "/klines", "/market_chart"};
  const int pick = data[0] % 4;
  VirtualClock clock(1766145600000);
  EventLoop loop(clock);
  OneAnswer http(paths[pick], std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  PriceService service(http, clock);
  try {
    if (pick < 2) {
      checkTable(loop.run(service.getPrices(true)));
    } else {
      auto points = loop.run(service.getChartPoints(pick == 2 ? "BTC" : "USDT", "7d"));
      if (points.size() < 2) std::abort();
      for (const ChartPoint& p : points)
        if (!std::isfinite(p.v) || p.v <= 0) std::abort();
    }
  } catch (const std::exception&) {
    // a clear error is a fine answer to broken bytes
  }
  return 0;
}
