// The service backend's requests over real loopback HTTP against the devnet's stand-in: the
// engine's own client, the allow-list and the commands the page and quarnel-cli call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/backend_commands.h"
#include "app/engine.h"
#include "chains/earnings.h"
#include "chains/endpoints.h"
#include "chains/http_access.h"
#include "core/translate.h"
#include "engine_on_devnet.h"
#include "host/services/curl_http.h"
#include "host/services/http_scope.h"
#include "wallet/accounts.h"

namespace quarnel {
namespace {

// This is the BIP39 phrase of all-zero entropy, its last word carrying the checksum. No passphrase
// goes with it in addWallet(), so the derived addresses are the same on every run.
const char* const kWalletPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

class BackendOnDevnet : public test::EngineOnDevnet {
 protected:
  void SetUp() override { startEngine("en"); }

  // A wallet of the published test phrase in the open profile, as onboarding leaves it.
  void addWallet() {
    Json account = makeHotAccount("Main", kWalletPhrase, "", 1700000000000);
    // The list takes a copy, so the id can still be read from account on the next line. It is
    // chosen in makeHotAccount(), so it is read back instead of being written as a constant.
    engine->wallet().state().accounts.push_back(account);
    engine->wallet().state().settings["currentId"] = account["id"];
    engine->wallet().state().unlocked = true;
  }
};

TEST_F(BackendOnDevnet, TheRequestsOfTheSendAndEnergyPagesAnswer) {
  EXPECT_EQ(earningsConfig().apiBase, devnet()->url() + "/backend/api");
  const Json info = call("serviceInfo");
  EXPECT_EQ(info["energy"], true);
  EXPECT_EQ(info["checksTron"], true);
  EXPECT_EQ(info["payTo"], earningsConfig().feeAddressTron);

  addWallet();
  const Json quote = call("energyQuote", Json{{"energy", 31895}});
  ASSERT_TRUE(quote.is_object()) << quote;
  EXPECT_EQ(quote["payTo"], earningsConfig().feeAddressTron);
  // Prices are decimal text in sun and have to be compared as numbers: as text, "9" would come
  // after "10". Renting has to cost less than burning.
  EXPECT_LT(std::stoll(quote["priceSun"].get<std::string>()),
            std::stoll(quote["burnSun"].get<std::string>()));

  const Json exchanges = call("exchangeData");
  EXPECT_EQ(exchanges["exchanges"]["binance"]["coins"]["USDT"]["tron"]["min"], 1);
  EXPECT_EQ(exchanges["stale"], false);

  const Json onramp = call("onrampUrl", Json{{"crypto", "usdt_trc20"}});
  EXPECT_TRUE(onramp["url"].get<std::string>().starts_with(endpoints().onramperPagePrefix));
}

TEST_F(BackendOnDevnet, AQuoteForAnotherPayToIsNeverTaken) {
  addWallet();
  control("backend/config", Json{{"payTo", "TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7"}});
  try {
    (void)call("energyQuote", Json{{"energy", 31895}});
    ADD_FAILURE() << "a quote naming another pay-to address was accepted";
  } catch (const std::runtime_error& e) {
    // The exact text is compared so that another runtime_error, such as a failed request, does not
    // pass for the refusal.
    EXPECT_STREQ(e.what(), "energy payTo mismatch");
  }
}

TEST_F(BackendOnDevnet, WatchedAddressesFollowTheTelegramLink) {
  addWallet();
  // Without a link the command returns a reason and does not throw.
  EXPECT_EQ(call("registerWatchedAddresses")["skipped"], "Telegram is not linked");
  const Json link = call("tgLink");
  const std::string code = link["code"];
  // This plays the bot's side of the link; the engine learns of it through tgStatus.
  control("backend/tg", Json{{"code", code}, {"linked", true}});
  EXPECT_EQ(call("tgStatus", Json{{"code", code}})["linked"], true);
  engine->wallet().state().settings["tgCode"] = code;

  EXPECT_EQ(call("registerWatchedAddresses")["registered"], 3);
  const Json state = control("backend/state", Json::object());
  const Json items = state["watch"][code];
  ASSERT_EQ(items.size(), 3u);
  const ChainAddresses addresses = chainAddresses(engine->wallet().state().accounts[0]);
  // Whole objects are compared, so an extra field would fail too. The order counts: Ethereum is
  // first and TRON last of the three.
  EXPECT_EQ(items[0], Json({{"chain", "eth"}, {"address", addresses.eth}, {"label", "Main"}}));
  EXPECT_EQ(items[2]["address"], addresses.tron);

  // The bot forgot the link: the next registration clears it from the settings.
  control("backend/tg", Json{{"code", code}, {"linked", false}});
  const Json gone = call("registerWatchedAddresses");
  EXPECT_EQ(gone["unlinked"], true);
  EXPECT_FALSE(engine->wallet().state().settings.contains("tgCode"));
}

}  // namespace
}  // namespace quarnel
