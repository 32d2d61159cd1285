/*
 * Checks the price service against a fake HTTP client and a virtual clock. Price tables come from
 * CoinGecko with Binance as the fallback, while charts try Binance first for coins other than
 * USDT. The Prices fixture joins clock, loop, client and service; a test installs a handler that
 * picks a reply by address, calls the service, and then reads the recorded requests to see which
 * source was asked. Cache ages run on the virtual clock, so time passes only when a test or a
 * delayed reply moves it. The last tests cover the thinning of stored value points and the parsing
 * of typed prices.
 */
#include "services/prices.h"

#include <gtest/gtest.h>

#include "../chains/fake_http.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/translate.h"

namespace quarnel {
namespace {

using test::FakeHttp;
using test::FakeReply;
using test::startsWith;

// BNB has no change figure here on purpose: its absence must count as 0, not cost the coin its
// price.
const std::string kCoinGeckoPrices =
    R"({"bitcoin":{"usd":65000,"usd_24h_change":1.25},"ethereum":{"usd":3200,"usd_24h_change":-0.8},)"
    R"("binancecoin":{"usd":600},"tron":{"usd":0.25,"usd_24h_change":2.1},)"
    R"("tether":{"usd":1.0001,"usd_24h_change":0.01},"usd-coin":{"usd":0.9999,"usd_24h_change":-0.01}})";
// Binance sends numbers as text. Three of the five requested pairs are present, so a table built
// from this has those three coins and USDT.
const std::string kBinanceTickers =
    R"([{"symbol":"BTCUSDT","lastPrice":"64000.50","priceChangePercent":"-2.5"},)"
    R"({"symbol":"ETHUSDT","lastPrice":"3100.00000000","priceChangePercent":"1.000"},)"
    R"({"symbol":"USDCUSDT","lastPrice":"1.0002","priceChangePercent":"0.01"}])";

bool isCoinGecko(const HttpRequest& r) {
  return startsWith(r.url, "https://api.coingecko.com/");
}

struct Prices {
  Prices() : clock(1'766'145'600'000), loop(clock), service(http, clock) { setLanguage("uk"); }
  PriceTable get(bool force = false) { return loop.run(service.getPrices(force)); }
  std::vector<ChartPoint> chart(std::string symbol, std::string range) {
    return loop.run(service.getChartPoints(std::move(symbol), std::move(range)));
  }
  // Turns the exception into its text; a call that does not throw gives "no failure", which then
  // shows up as an ordinary mismatch.
  std::string chartFailure(std::string symbol, std::string range) {
    try {
      chart(std::move(symbol), std::move(range));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }
  int sentTo(const std::string& part) const {
    int n = 0;
    // Each comparison adds 1 or 0, so this counts the requests whose address contains the part.
    for (const auto& s : http.sent) n += s.request.url.find(part) != std::string::npos;
    return n;
  }

  // Members are built in the order of their declaration, so the clock must come before the loop
  // and the service, and the HTTP client before the service that uses it.
  VirtualClock clock;
  EventLoop loop;
  FakeHttp http;
  PriceService service;
};

TEST(Prices, CoinGeckoWithTheSixIdsThenBinanceOnAnyFailure) {
  Prices t;
  // Binance would answer with an error here, so the first table can only have come from CoinGecko.
  t.http.setHandler([](const HttpRequest& r) {
    return isCoinGecko(r) ? FakeReply::json(kCoinGeckoPrices) : FakeReply::json("[]", 500);
  });
  PriceTable table = t.get();
  ASSERT_EQ(t.http.sent.size(), 1u);
  EXPECT_EQ(t.http.sent[0].request.url,
            "https://api.coingecko.com/api/v3/simple/price?ids=bitcoin%2Cethereum%2Cbinancecoin%2C"
            "tron%2Ctether%2Cusd-coin&vs_currencies=usd&include_24hr_change=true");
  EXPECT_EQ(table.size(), 6u);
  EXPECT_EQ(table["BTC"].usd, 65000);
  EXPECT_EQ(table["BNB"].change24h, 0);  // absent change
  // In alphabetical order BNB would come first, so this shows that the JSON keeps the service's
  // own coin order.
  EXPECT_EQ(priceTableJson(table).begin().key(), "BTC");

  // Every way CoinGecko can fail leads to Binance, whose USDT is exactly 1 with no change.
  const std::vector<std::pair<const char*, FakeReply>> failures = {
      {"no Bitcoin entry", FakeReply::json(R"({"ethereum":{"usd":3200}})")},
      {"status 500", FakeReply::json("{}", 500)},
      {"cut JSON", FakeReply::json(R"({"bitcoin":{"usd":650)")},
      {"NaN", FakeReply::json(R"({"bitcoin":{"usd":NaN}})")},
      {"numbers as text", FakeReply::json(R"({"bitcoin":{"usd":"65000"}})")},
      {"a negative price", FakeReply::json(R"({"bitcoin":{"usd":-65000}})")},
      {"a fall of 100 %", FakeReply::json(R"({"bitcoin":{"usd":65000,"usd_24h_change":-100}})")},
      {"an enormous list", FakeReply::json(R"({"bitcoin":{"usd":[1,2,3,4,5,6,7,8,9]}})")},
      {"no connection", FakeReply::fail(HttpFailure::failed)},
  };
  // Bitcoin decides whether the whole CoinGecko answer is usable: in the first case Ethereum has a
  // good price, yet the service still turns to Binance. The other cases spoil Bitcoin's figures,
  // the JSON, the status or the connection.
  for (const auto& failure : failures) {
    const char* what = failure.first;
    const FakeReply& reply = failure.second;
    t.http.sent.clear();
    t.http.setHandler([&reply](const HttpRequest& r) {
      return isCoinGecko(r) ? reply : FakeReply::json(kBinanceTickers);
    });
    // The previous table is still fresh on the virtual clock, so without forcing there would be no
    // request to look at.
    PriceTable fallback = t.get(true);
    ASSERT_EQ(t.http.sent.size(), 2u) << what;
    EXPECT_EQ(t.http.sent[1].request.url,
              "https://api.binance.com/api/v3/ticker/24hr?symbols=%5B%22BTCUSDT%22%2C%22ETHUSDT%22"
              "%2C%22BNBUSDT%22%2C%22TRXUSDT%22%2C%22USDCUSDT%22%5D")
        << what;
    // BTC, ETH and USDC from the reply, and USDT at its fixed value. The pairs that were asked for
    // but not answered are simply left out.
    EXPECT_EQ(fallback.size(), 4u) << what;
    EXPECT_EQ(fallback["BTC"].usd, 64000.5) << what;
    EXPECT_EQ(fallback["BTC"].change24h, -2.5) << what;
    EXPECT_EQ(fallback["USDT"].usd, 1) << what;
    EXPECT_EQ(fallback["USDT"].change24h, 0) << what;
    EXPECT_EQ(fallback["USDC"].usd, 1.0002) << what;
  }
}

TEST(Prices, HostileValuesCostOnlyTheirOwnPriceAndBothFailingIsBinancesError) {
  Prices t;
  // CoinGecko is fine for Bitcoin; each other coin is broken in its own way.
  t.http.setHandler([](const HttpRequest& r) {
    if (isCoinGecko(r))
      return FakeReply::json(
          R"({"bitcoin":{"usd":65000},"ethereum":{"usd":"3200"},"binancecoin":{"usd":-600},)"
          R"("tron":{"usd":0.25,"usd_24h_change":"2.1"},"tether":{"usd":1e300},"usd-coin":{}})");
    return FakeReply::json("[]", 500);
  });
  // Tron is dropped although its price is good, because its change is text; Bitcoin has no change
  // at all and gets 0. A malformed field costs the coin, an absent change does not. 1e300 is a
  // valid number but is refused as a price.
  EXPECT_EQ(priceTableJson(t.get()), (Json{{"BTC", {{"usd", 65000.0}, {"change24h", 0.0}}}}));

  // "NaN" and "0x10" are accepted by common C number parsers, the latter as 16, so the text must
  // be checked as a plain decimal. A reply with no usable pair is an error even though USDT has a
  // fixed value: that entry alone does not make a table.
  const std::vector<std::pair<const char*, std::string>> binance = {
      {"not a list", R"({"symbol":"BTCUSDT"})"},
      {"texts that are no numbers", R"([{"symbol":"BTCUSDT","lastPrice":"n/a"}])"},
      {"NaN as text", R"([{"symbol":"BTCUSDT","lastPrice":"NaN"}])"},
      {"hex", R"([{"symbol":"BTCUSDT","lastPrice":"0x10"}])"},
      {"negative", R"([{"symbol":"BTCUSDT","lastPrice":"-64000"}])"},
      {"missing", R"([{"symbol":"BTCUSDT"}])"},
      {"a pair not asked for only", R"([{"symbol":"FOOUSDT","lastPrice":"1"}])"},
  };
  for (const auto& answer : binance) {
    const char* what = answer.first;
    const std::string& body = answer.second;
    t.http.setHandler([&body](const HttpRequest& r) {
      return isCoinGecko(r) ? FakeReply::json("{}", 503) : FakeReply::json(body);
    });
    try {
      t.get(true);
      // Reached only if the call returned, which means that the broken answer was accepted.
      ADD_FAILURE() << what << ": no failure";
    } catch (const UserError& e) {
      // Both sources fail here; the message must name the one that was asked last.
      EXPECT_TRUE(std::string(e.what()).starts_with("Неправильна відповідь від api.binance.com"))
          << what << ": " << e.what();
    }
  }
  // A broken answer of one pair leaves the others.
  t.http.setHandler([](const HttpRequest& r) {
    return isCoinGecko(r) ? FakeReply::json("{}", 503)
                          : FakeReply::json(R"([{"symbol":"BTCUSDT","lastPrice":"64000"},)"
                                            R"({"symbol":"ETHUSDT","lastPrice":"abc"}])");
  });
  PriceTable table = t.get(true);
  // Ethereum's unreadable price removes that coin alone, since Bitcoin gives the table a usable
  // pair.
  EXPECT_EQ(table.size(), 2u);  // BTC and the fixed USDT
  EXPECT_FALSE(priceOf(table, "ETH"));
  // The last good table is kept by the cache only after a success.
  EXPECT_EQ(t.service.fetchedAt(), t.clock.now());
}

TEST(Prices, OneFetchPerMinuteUnlessForcedAndConcurrentCallsShareIt) {
  Prices t;
  t.http.setHandler([](const HttpRequest&) {
    FakeReply reply = FakeReply::json(kCoinGeckoPrices);
    // The delay keeps the first request in flight when the second concurrent call arrives later in
    // this test; an instant reply could turn that case into a plain cache hit.
    reply.delayMs = 300;
    return reply;
  });
  t.get();
  t.clock.advance(59000);
  t.get();
  EXPECT_EQ(t.http.sent.size(), 1u);
  // 59 seconds after the fetch the table is reused; one more second makes it too old and causes
  // the second request. The forced call then asks again although the table is new.
  t.clock.advance(1000);
  t.get();
  EXPECT_EQ(t.http.sent.size(), 2u);
  t.get(true);
  EXPECT_EQ(t.http.sent.size(), 3u);

  t.clock.advance(60000);
  // The lambda's captures live in the lambda object, not in the coroutine frame, so it is a named
  // variable that outlasts the run.
  auto both = [&]() -> Task<std::size_t> {
    std::vector<Task<PriceTable>> calls;
    calls.push_back(t.service.getPrices(false));
    calls.push_back(t.service.getPrices(false));
    auto tables = co_await whenAll(std::move(calls));
    co_return tables[0].size() + tables[1].size();
  };
  // Two tables of six coins each, but only one more request, so the second caller waited for the
  // first one's answer.
  EXPECT_EQ(t.loop.run(both()), 12u);
  EXPECT_EQ(t.http.sent.size(), 4u);
}

// Each candle is a list in which item 0 is the time and item 4 the closing price as text; these
// are the two items that become a chart point. Times start at 0 and step by 1000, and prices rise
// by 1.
std::string candles(int count, double close) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i)
    list.push_back(Json::array({1000 * i, "1", "1", "1", std::to_string(close + i), "5"}));
  return list.dump();
}

TEST(Prices, ChartsFromBinanceCandlesElseCoinGeckoAndUsdtAlwaysFromCoinGecko) {
  Prices t;
  t.http.setHandler([](const HttpRequest& r) {
    if (r.url.find("/klines") != std::string::npos) {
      if (r.url.find("symbol=BTCUSDT") != std::string::npos)
        return FakeReply::json(
            R"([[1000,"1","1","1","0","5"],[2000,"1","1","1","64000.5","5"],[3000,"1","1","1","65000","5"]])");
      // One candle more than the 168 requested, which must make the service reject the reply.
      if (r.url.find("symbol=ETHUSDT") != std::string::npos)
        return FakeReply::json(candles(169, 3000));
      return FakeReply::json(R"({"code":-1121,"msg":"Invalid symbol."})", 400);
    }
    if (r.url.find("/coins/tether/market_chart") != std::string::npos)
      return FakeReply::json(R"({"prices":[[1000,1.0],[2000,0],[3000,0.999]]})");
    if (r.url.find("/coins/ethereum/market_chart") != std::string::npos)
      return FakeReply::json(R"({"prices":[[1000,3000],[2000,3100]]})");
    if (r.url.find("/coins/binancecoin/market_chart") != std::string::npos)
      return FakeReply::json(R"({"prices":[[1000,600]]})");
    return FakeReply::json("{}", 404);
  });
  // Bitcoin: 7 days of hourly candles, the closing price of each, zero prices dropped.
  std::vector<ChartPoint> btc = t.chart("BTC", "7d");
  // Seven days of 24 hourly candles make the limit of 168.
  EXPECT_EQ(t.http.sent.back().request.url,
            "https://api.binance.com/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=168");
  ASSERT_EQ(btc.size(), 2u);
  // The candle at 1000 closes at 0 and is dropped, so the first point is the one at 2000.
  EXPECT_EQ(btc[0].t, 2000);
  EXPECT_EQ(btc[0].v, 64000.5);

  // Counting from here shows that USDT goes straight to CoinGecko: Binance's charts are priced in
  // USDT itself, so it has no pair of its own to ask for.
  const std::size_t before = t.http.sent.size();
  EXPECT_EQ(t.chart("USDT", "1y").size(), 2u);
  ASSERT_EQ(t.http.sent.size(), before + 1);  // no Binance request
  EXPECT_EQ(t.http.sent.back().request.url,
            "https://api.coingecko.com/api/v3/coins/tether/market_chart?vs_currency=usd&days=365");

  // More candles than asked for is a broken answer: CoinGecko instead.
  EXPECT_EQ(t.chart("tETH", "7d").back().v, 3100);
  // Three different failures: a coin that has no chart, a coin whose sources yield too little, and
  // an unknown range. For BNB Binance answers 400 and CoinGecko gives a single point, whereas two
  // points were enough for USDT above. The unknown range is a caller's mistake and throws another
  // type.
  EXPECT_EQ(t.chartFailure("DOGE", "1d"), "Графік для DOGE недоступний");
  EXPECT_EQ(t.chartFailure("BNB", "30d"), "Немає даних для графіка");
  EXPECT_THROW((void)t.chart("BTC", "2w"), std::invalid_argument);

  // Kept 300000 ms for the long ranges, 60000 ms for a day.
  const std::size_t cached = t.http.sent.size();
  // The clock has not moved since Bitcoin's 7-day chart was fetched, so these 299 seconds are its
  // whole age. One second more reaches the limit and brings exactly one new request.
  t.clock.advance(299000);
  t.chart("BTC", "7d");
  EXPECT_EQ(t.http.sent.size(), cached);
  t.clock.advance(1000);
  t.chart("BTC", "7d");
  EXPECT_EQ(t.http.sent.size(), cached + 1);
  t.chart("BTC", "1d");
  t.clock.advance(60000);
  t.chart("BTC", "1d");
  // One request for the first daily chart and one after its 60 seconds ran out; the 15-minute
  // interval tells them apart from the 7-day requests.
  EXPECT_EQ(t.sentTo("symbol=BTCUSDT&interval=15m"), 2);

  EXPECT_TRUE(hasChart("tBNB"));
  EXPECT_TRUE(hasChart("usdc"));
  EXPECT_FALSE(hasChart("DOGE"));
  EXPECT_TRUE(priceOf(PriceTable{{"BNB", {600, 0}}}, "tBNB"));
  // A lower-case t in front is dropped to find the price, so tBNB uses BNB's; a capital T is part
  // of the name and finds nothing. hasChart accepts lower-case symbols as well.
  EXPECT_FALSE(priceOf(PriceTable{{"BNB", {600, 0}}}, "TBNB"));
}

TEST(Prices, ValuePointsMergeWithinHalfAnHourAndThinOutAfterNinetyDays) {
  const Millis day = 86400000;
  // The extra 5 seconds put the moment just past a day boundary, so points up to 5 seconds earlier
  // still fall on the same day. The three points of 91 days ago therefore share one day.
  const Millis now = 200 * day + 5000;
  Json points = Json::array();
  // Three points on one day 91 days ago, two on the day before, then a recent one.
  for (Millis t :
       {now - 92 * day + 100, now - 92 * day + 200, now - 91 * day - 3000, now - 91 * day - 2000,
        now - 91 * day - 1000, now - 40 * day, now - 40 * day + 1})
    points.push_back(Json{{"t", t}, {"v", 1}});
  addValuePoint(points, now, 10);
  std::vector<Millis> times;
  for (const Json& p : points) times.push_back(p["t"].get<Millis>());
  // Past ninety days the first point of each day stays. The two points of 40 days ago are 1 ms
  // apart and both stay, because merging concerns the newly added value and the last stored one.
  EXPECT_EQ(times, (std::vector<Millis>{now - 92 * day + 100, now - 91 * day - 3000, now - 40 * day,
                                        now - 40 * day + 1, now}));
  addValuePoint(points, now + 1799999, 12);
  EXPECT_EQ(points.size(), 5u);
  // The value is replaced but the time stays that of the first entry. If the time moved too,
  // frequent updates would keep postponing the next point and the series would never grow.
  EXPECT_EQ(points.back(), (Json{{"t", now}, {"v", 12}}));
  // Exactly half an hour after the last stored time counts as a new point.
  addValuePoint(points, now + 1800000, 13);
  EXPECT_EQ(points.size(), 6u);
}

TEST(Prices, TypedAlertPrices) {
  setLanguage("uk");
  EXPECT_EQ(typedPrice(" 1,5 "), 1.5);
  EXPECT_EQ(typedPrice("50000"), 50000);
  // Zero and negative prices are refused along with text. Hex, "inf" and "NaN" are forms that
  // lenient number parsers accept, "1e400" is larger than a double can hold, and a second comma
  // makes the number unreadable.
  for (const char* bad : {"", "0", "-1", "abc", "1,5,0", "0x10", "inf", "NaN", "1e400"})
    EXPECT_THROW((void)typedPrice(bad), UserError) << bad;
}

}  // namespace
}  // namespace quarnel
