/*
 * Runs the chain commands against a fake network on virtual time, to check what a caller gets when
 * nodes fail, when no wallet is unlocked and when a devnet is set. Requests from the engine's
 * client are passed to one FakeHttp, where a test sets the replies and reads what was sent.
 * Account records are passed in as arguments, so most loads need no stored profile. The devnet
 * address and the language are shared by the whole process, so the helper puts them back when it
 * is destroyed.
 */
#include "app/chain_commands.h"

#include <gtest/gtest.h>

#include "../chains/fake_http.h"
#include "app/engine.h"
#include "chains/endpoints.h"
#include "chains/http_access.h"
#include "core/errors.h"
#include "core/translate.h"
#include "wallet/accounts.h"

namespace quarnel::app {
namespace {

using test::FakeHttp;
using test::FakeReply;

// The engine on virtual time with a fake network that `http` answers.
struct ChainEngine {
  explicit ChainEngine(std::string devnet = {}) : clock(1'700'000'000'000), loop(clock) {
    EngineOptions options;
    options.memoryStore = true;
    options.devnet = std::move(devnet);
    options.lang = "en";
    // The engine owns the client it is given, so it gets a thin forwarder while the FakeHttp stays
    // with the test. The lambda keeps `this`, so the object must not move while the engine lives.
    options.makeHttp = [this] {
      struct Forward final : Http {
        FakeHttp& to;
        explicit Forward(FakeHttp& t) : to(t) {}
        Task<HttpResponse> send(HttpRequest request, std::stop_token stop) override {
          return to.send(std::move(request), stop);
        }
      };
      return std::make_unique<Forward>(http);
    };
    engine = std::make_unique<Engine>(std::move(options), loop);
  }
  // The engine goes first, while the settings it was started with still hold; then the shared ones
  // are reset for the next test.
  ~ChainEngine() {
    engine.reset();
    clearDevnetBase();
    setLanguage("uk");
  }
  Json call(const std::string& name, Json args = Json::object()) {
    return loop.run(engine->call(name, args));
  }

  VirtualClock clock;
  EventLoop loop;
  FakeHttp http;
  std::unique_ptr<Engine> engine;
};

// A record with public keys and nothing else: enough to derive addresses and load balances, with
// no id, name or secret.
Json walletAccount() {
  return Json{{"xpubs", xpubsToJson(accountXpubs(seedRoot(
                            "abandon abandon abandon abandon abandon abandon abandon abandon "
                            "abandon abandon abandon about")))}};
}

TEST(ChainCommands, TheStateNamesTheDevnetForTheBanner) {
  {
    // Lives in its own block, so its destructor has cleared the shared settings before the second
    // engine sets a devnet.
    ChainEngine t;
    EXPECT_TRUE(t.call("appState")["devnet"].is_null());
  }
  ChainEngine t("http://127.0.0.1:4000/");
  // The slash at the end of the given address is dropped.
  EXPECT_EQ(t.call("appState")["devnet"], "http://127.0.0.1:4000");
}

TEST(ChainCommands, LoadsNeverRaiseAndOneChainsFailureStaysOnIt) {
  ChainEngine t;
  // Only the EVM node of Ethereum answers; everything else refuses.
  t.http.setHandler([](const HttpRequest& request) {
    // The result is 64 hex zeros, one 32-byte word, which reads as zero both for a coin balance
    // and for a token contract's answer, so one reply serves all of Ethereum's calls.
    if (request.url.starts_with(chainConfig("mainnet", "eth").rpc))
      return FakeReply::json(R"({"jsonrpc":"2.0","id":1,"result":"0x)" + std::string(64, '0') +
                             "\"}");
    return FakeReply::fail(HttpFailure::failed, "Connection refused");
  });
  Json snapshots = t.call("loadChains", Json{{"mode", "mainnet"}, {"account", walletAccount()}});
  ASSERT_EQ(snapshots.size(), 4u);
  // Snapshots come in the order btc, eth, bsc, tron, whatever failed among them.
  EXPECT_EQ(snapshots[0]["chain"], "btc");
  EXPECT_EQ(snapshots[0]["receive"], "");
  EXPECT_EQ(snapshots[0]["balances"], Json::array());
  // Both Bitcoin APIs were tried; the last failure is the message.
  EXPECT_EQ(
      snapshots[0]["error"],
      "No connection to " + hostOf(chainConfig("mainnet", "btc").apis[1]) + ": Connection refused");
  EXPECT_FALSE(snapshots[1].contains("error"));
  EXPECT_EQ(snapshots[1]["balances"].size(), 3u);
  // An EVM or TRON failure keeps the receive address: it needs no network.
  EXPECT_EQ(snapshots[3]["receive"], "TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH");
  EXPECT_TRUE(snapshots[3].contains("error"));
  EXPECT_EQ(snapshots[3]["balances"], Json::array());

  // A broken account record is the snapshot's error too.
  Json broken =
      t.call("loadChain", Json{{"chain", "eth"}, {"account", Json{{"xpubs", Json::object()}}}});
  EXPECT_TRUE(broken.contains("error"));
}

TEST(ChainCommands, WithoutAnAccountTheyNeedTheUnlockedProfile) {
  ChainEngine t;
  // Caught by hand because the text matters too: translate gives it in the engine's language,
  // English here.
  try {
    (void)t.call("loadChain", Json{{"chain", "btc"}});
    FAIL();
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), translate("Гаманець заблоковано"));
  }
  // An unknown chain does raise, even with a valid account, unlike a node that fails.
  EXPECT_THROW((void)t.call("fetchHistory", Json{{"chain", "doge"}, {"account", walletAccount()}}),
               std::invalid_argument);
  // Both calls were refused before any request went out.
  EXPECT_TRUE(t.http.sent.empty());
}

}  // namespace
}  // namespace quarnel::app
