// Prices, charts and price alerts over real loopback HTTP: the engine with its native HTTP client
// against the devnet's CoinGecko and Binance stand-ins, their scenarios and faults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/engine.h"
#include "app/price_commands.h"
#include "chains/endpoints.h"
#include "chains/http_access.h"
#include "core/translate.h"
#include "engine_on_devnet.h"
#include "host/services/curl_http.h"
#include "host/services/http_scope.h"
#include "wallet/accounts.h"

namespace quarnel {
namespace {

// Stands in for the desktop's notifications: permission is granted at once and each message is
// kept in memory, so a test can read exactly what the engine would have shown.
class ShownNotifier final : public Notifier {
 public:
  bool permissionGranted() override { return true; }
  Task<bool> requestPermission() override { co_return true; }
  void show(const std::string& title, const std::string& body) override {
    shown.push_back(title + " | " + body);
  }
  // Oldest first, as "title | body". Nothing clears it, so counts and indexes cover the whole
  // test.
  std::vector<std::string> shown;
};

class PricesOnDevnet : public test::EngineOnDevnet {
 protected:
  // Puts an unlocked hot wallet straight into the engine's state, with no password and no stored
  // profile. currentId has to be the id of an account in the list, because the balance loads below
  // name no wallet and rely on the current one.
  void SetUp() override {
    startEngine("uk");
    // A skip or failure inside startEngine returns from that function alone, so this check is what
    // keeps the lines below from using a null engine.
    if (!engine) return;
    // The engine holds a pointer to the fixture's member. TearDown destroys the engine before the
    // members go, so the pointer stays valid for as long as it can be used.
    engine->setNotifier(&notifier);
    AppState& state = engine->wallet().state();
    account = makeHotAccount("Гаманець 1",
                             "abandon abandon abandon abandon abandon abandon abandon abandon "
                             "abandon abandon abandon about",
                             "", 0);
    state.accounts = Json::array({account});
    state.settings["currentId"] = account["id"];
    state.unlocked = true;
  }

  // The paths asked since the last clear of the devnet's log.
  std::vector<std::string> asked() {
    Json log = engine->loop().run(getJson(engine->http(), devnet()->url() + "/__control/log"));
    std::vector<std::string> paths;
    for (const Json& entry : log["entries"]) paths.push_back(entry["path"].get<std::string>());
    return paths;
  }

  ShownNotifier notifier;
  Json account;
};

TEST_F(PricesOnDevnet, PricesAndChangeFromCoinGeckoElseBinanceAndAlertsFireOnTheTick) {
  // The alert has to fire by half a dollar: the devnet quotes 50000 and the limit is 50000.5,
  // typed with a decimal comma. A parser that stopped at the comma would give 50000, and the price
  // would not be below it.
  control("markets/prices", {{"prices", {{"BTC", {{"usd", 50000}, {"change24h", -3}}}}}});
  call("addPriceAlert", {{"symbol", "BTC"}, {"op", "below"}, {"price", "50000,5"}});
  Json view = call("refreshPrices");
  EXPECT_EQ(view["error"], "");
  EXPECT_EQ(view["prices"]["BTC"], (Json{{"usd", 50000.0}, {"change24h", -3.0}}));
  // The control call set BTC alone; this change comes from the devnet's own table and marks
  // CoinGecko as the source.
  EXPECT_EQ(view["prices"]["USDT"]["change24h"], 0.01);
  EXPECT_EQ(view["prices"].size(), 6u);
  ASSERT_EQ(notifier.shown.size(), 2u);
  EXPECT_EQ(notifier.shown[1], "BTC нижче $50,000.50 | Зараз $50,000.00");
  // An alert fires once: after its notification it is gone from the list.
  EXPECT_EQ(call("priceAlerts"), Json::array());

  control("markets/scenario", {{"coingecko", "error"}});
  // Forced, because a refresh has just succeeded; the request count at the end shows that this one
  // did reach the network.
  view = call("refreshPrices", {{"force", true}});
  EXPECT_EQ(view["error"], "");
  EXPECT_EQ(view["prices"]["BTC"]["usd"], 50000.0);
  // The change is now 0.0 where CoinGecko gave 0.01, which tells a table built from Binance from
  // the earlier one merely being kept.
  EXPECT_EQ(view["prices"]["USDT"], (Json{{"usd", 1.0}, {"change24h", 0.0}}));
  const auto paths = asked();
  // The log is not cleared in this test, so a single ticker request covers both refreshes: the
  // first one did not ask Binance.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/binance/api/v3/ticker/24hr"), 1);
}

TEST_F(PricesOnDevnet, HostileAnswersEndAsAnErrorOnThePriceOnlyAndBalancesStillLoad) {
  // A good refresh has to come first. It fills the table, with BTC at 65000, that must survive
  // each fault below.
  ASSERT_EQ(call("refreshPrices")["error"], "");
  for (const char* mode : {"error", "malformed", "nan", "negative", "strings", "missing", "huge"}) {
    // Both sources get the same fault, since one that still worked would hide the other's failure.
    control("markets/scenario", {{"coingecko", mode}, {"binance", mode}});
    Json view = call("refreshPrices", {{"force", true}});
    EXPECT_NE(view["error"], "") << mode;
    EXPECT_EQ(view["prices"]["BTC"]["usd"], 65000.0) << mode << ": the last table stays";
    Json tron = call("loadChain", {{"chain", "tron"}});
    EXPECT_FALSE(tron.contains("error")) << mode << ": " << tron.dump();
    EXPECT_EQ(tron["balances"].size(), 2u) << mode;
    // A chart failure reaches the caller as an exception, while refreshPrices returns its failure
    // in the error field beside the last prices.
    EXPECT_THROW(call("getChartPoints", {{"symbol", "ETH"}, {"range", "30d"}}), std::exception)
        << mode;
  }
}

TEST_F(PricesOnDevnet, ChartsFromCandlesOrTheMarketChart) {
  // Four points an hour apart (3600000 ms), the third with a price of 0. That one must be dropped,
  // so three come back, as objects with t and v instead of pairs.
  const Json points =
      Json::array({Json::array({1766000000000, 60000.5}), Json::array({1766003600000, 61000}),
                   Json::array({1766007200000, 0}), Json::array({1766010800000, 62000.25})});
  control("markets/chart", {{"symbol", "BTC"}, {"points", points}});
  control("log/clear", Json::object());
  Json btc = call("getChartPoints", {{"symbol", "BTC"}, {"range", "7d"}});
  EXPECT_EQ(btc, (Json::array({{{"t", 1766000000000}, {"v", 60000.5}},
                               {{"t", 1766003600000}, {"v", 61000.0}},
                               {{"t", 1766010800000}, {"v", 62000.25}}})));
  // The list is compared whole: the candles were enough, and CoinGecko was not asked as well.
  EXPECT_EQ(asked(), std::vector<std::string>{"/binance/api/v3/klines"});

  control("log/clear", Json::object());
  EXPECT_GE(call("getChartPoints", {{"symbol", "USDT"}, {"range", "1d"}}).size(), 2u);
  // USDT goes straight to the market chart, without trying candles first.
  EXPECT_EQ(asked(), std::vector<std::string>{"/coingecko/api/v3/coins/tether/market_chart"});

  // Broken candles go to CoinGecko quietly; a broken market chart is the error shown.
  control("markets/scenario", {{"binance", "huge"}});
  EXPECT_GE(call("getChartPoints", {{"symbol", "TRX"}, {"range", "1y"}}).size(), 2u);
  // Names CoinGecko alone and counts on Binance staying broken from the step above; otherwise BNB
  // would still get its chart from candles.
  control("markets/scenario", {{"coingecko", "missing"}});
  try {
    call("getChartPoints", {{"symbol", "BNB"}, {"range", "1y"}});
    ADD_FAILURE() << "no failure";
  } catch (const UserError& e) {
    // The text is Ukrainian because SetUp started the engine in "uk".
    EXPECT_STREQ(e.what(), "Немає даних для графіка");
  }
}

}  // namespace
}  // namespace quarnel
