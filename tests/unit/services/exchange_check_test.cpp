/*
 * Checks the texts that tell a user whether an exchange accepts a coin over a network. One JSON
 * fixture feeds three functions: exchangeWarning returns a problem or nothing, exchangeBlock
 * builds the form's list of networks, and exchangeReviewLine gives one closing sentence. The
 * language is shared state, so each test switches to English before comparing texts and back to
 * Ukrainian at its end.
 */
#include "services/exchange_check.h"

#include <gtest/gtest.h>

#include "core/translate.h"

namespace quarnel::services {
namespace {

// Binance has an open, a closed and a higher-minimum network for USDT. OKX has no display name and
// its one network is closed. Kraken and Bybit do not appear, so they exercise the answers for an
// exchange without data.
Json data() {
  return *parseJson(R"({"exchanges":{
    "binance":{"name":"Binance","coins":{
      "USDT":{"tron":{"deposit":true,"min":1},"bsc":{"deposit":false,"min":1},"eth":{"deposit":true,"min":10}},
      "BTC":{"btc":{"deposit":true,"min":0.0001}}}},
    "okx":{"coins":{"USDT":{"eth":{"deposit":false}}}}},
    "stale":true})");
}

TEST(ExchangeCheck, WarningsNameTheExchangeTheCoinAndTheNetworks) {
  setLanguage("en");
  struct Case {
    const char* exchange;
    const char* symbol;
    const char* chain;
    // No value means that no amount has been entered yet, in which case the minimum is not
    // applied.
    std::optional<double> amount;
    std::optional<std::string> expect;
  };
  // A network listed as closed is reported as suspended, together with the open ones; a network
  // that is not listed at all is reported as not accepted. The minimum counts only on an open
  // network: 0.5 is under 1 and warns, while 5 passes. Small minimums must print as 0.0001, not in
  // exponent form.
  const std::vector<Case> cases = {
      {"binance", "USDT", "tron", 5, std::nullopt},
      {"binance", "USDT", "tron", std::nullopt, std::nullopt},
      {"binance", "USDT", "tron", 0.5,
       "The minimum USDT deposit on Binance via TRC20 is 1. The exchange will not credit a smaller "
       "amount."},
      {"binance", "USDT", "bsc", 5,
       "Binance has suspended USDT deposits via BEP20 right now (network maintenance). Don't send. "
       "Accepts: TRC20, ERC20."},
      {"binance", "ETH", "eth", 1, "Binance does not accept ETH on any network of this wallet"},
      {"binance", "BTC", "btc", 0.00005,
       "The minimum BTC deposit on Binance via Bitcoin is 0.0001. The exchange will not credit a "
       "smaller amount."},
      // No name in the data: the table's; closed everywhere else: no "Accepts".
      {"okx", "USDT", "tron", 5, "OKX does not accept USDT via TRC20 — the coins would be lost."},
      {"kraken", "USDT", "tron", 5, std::nullopt},  // absent from the data
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exchange) + " " + c.symbol + " " + c.chain);
    EXPECT_EQ(exchangeWarning(data(), c.exchange, c.symbol, c.chain, c.amount), c.expect);
  }
  setLanguage("uk");
}

TEST(ExchangeCheck, TheFormBlockAndTheReviewLine) {
  setLanguage("en");
  const Json d = data();
  // The data is passed by pointer so that null can mean "could not be fetched", which gets another
  // text than data that lacks the exchange. The callback supplies the fee text for each network
  // line.
  const Json block = exchangeBlock(&d, "binance", "USDT", "eth", [](std::string_view chain) {
    return feeEstimateText(chain, "USDT");
  });
  // Ethereum is open in the fixture, so selecting it leaves the block without a warning.
  EXPECT_FALSE(block.contains("warning"));
  EXPECT_EQ(block["header"], "Binance accepts USDT:");
  ASSERT_EQ(block["lines"].size(), 3u);  // tron, bsc, eth: the form's order
  EXPECT_EQ(block["lines"][0]["text"],
            "✓ TRC20 · min. 1 USDT · ≈ 13–27 TRX without energy (≈ $3–7)");
  EXPECT_EQ(block["lines"][1]["open"], false);
  // The arrow marks the network selected in the form.
  EXPECT_EQ(block["lines"][2]["text"], "✓ ERC20 · min. 10 USDT · ≈ $0.5–5 ← this network");
  EXPECT_EQ(block["stale"], "Exchange data was updated more than 3 hours ago.");
  const Json closed = exchangeBlock(&d, "binance", "USDT", "bsc",
                                    [](std::string_view) { return std::string("fee"); });
  EXPECT_TRUE(closed["warning"].get<std::string>().starts_with("⚠ Binance has suspended"));
  // The name still comes out as Bybit, so it does not depend on the fetched data.
  EXPECT_EQ(exchangeBlock(nullptr, "bybit", "USDT", "tron", {})["text"],
            "Couldn't get exchange data. Check on Bybit that USDT deposits via TRC20 are open, and "
            "send a small test amount first.");
  EXPECT_EQ(exchangeBlock(&d, "kraken", "USDT", "tron", {})["text"],
            "No data for Kraken — check the network on the exchange website.");
  EXPECT_EQ(exchangeReviewLine(&d, "binance", "USDT", "tron"),
            "✓ Binance accepts USDT via TRC20, minimum 1.");
  // The line confirms a deposit only when the data shows the network open; OKX has no entry for
  // this one, so it advises a small test amount.
  EXPECT_EQ(exchangeReviewLine(&d, "okx", "USDT", "tron"),
            "Couldn't check OKX: send a small test amount first.");
  setLanguage("uk");
}

}  // namespace
}  // namespace quarnel::services
