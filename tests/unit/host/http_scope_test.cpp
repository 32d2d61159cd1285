#include "host/services/http_scope.h"

#include <gtest/gtest.h>

namespace quarnel::host {
namespace {

class PublicScope : public ::testing::Test {
 protected:
  void SetUp() override { clearDevnetBase(); }
  void TearDown() override { clearDevnetBase(); }
};

TEST_F(PublicScope, AdmitsTheConfiguredServices) {
  const HttpScope scope = HttpScope::configured();
  const char* admitted[] = {
      "https://ethereum-rpc.publicnode.com",
      "https://bsc-testnet-rpc.publicnode.com/",
      "https://a.b.publicnode.com/any/path?x=1&y=%20z",
      "https://api.trongrid.io/wallet/getnowblock",
      "https://nile.trongrid.io/v1/accounts/TXYZ/transactions?limit=40",
      "https://mempool.space/testnet4/api/address/tb1q/utxo",
      "https://api.coingecko.com/api/v3/simple/price?ids=bitcoin,ethereum",
      "https://api.binance.com/api/v3/klines?symbol=BTCUSDT",
      "https://blockstream.info/api/fee-estimates",
      "https://eth.blockscout.com/api/v2/addresses/0xabc/token-transfers?type=ERC-20",
      "https://eth-sepolia.blockscout.com/api?module=logs&action=getLogs",
      "https://api.etherscan.io/v2/api?chainid=1&apikey=K&module=account",
      "https://apilist.tronscanapi.com/api/account/approve/list?address=T&limit=50",
      "https://nileapi.tronscan.org/api/account/approve/list",
      "https://aggregator-api.kyberswap.com/ethereum/api/v1/routes",
      "https://bsc-megafuel.nodereal.io",
      "https://bsc-megafuel-testnet.nodereal.io/",
      "https://buy.onramper.com/wallet/api/quotes",
      "https://api.ostrafell.app/api/",
      "https://api.ostrafell.app/api/energy/quote",
      "HTTPS://API.Binance.COM/api/v3/time",          // scheme and host are case-blind
      "https://api.binance.com:443/api/v3/time",      // the default port, spelled out
      "https://api.binance.com/api/v3/time#ignored",  // a fragment is never sent
  };
  for (const char* url : admitted) EXPECT_TRUE(scope.admit(url)) << url;
}

TEST_F(PublicScope, RefusesEverythingElse) {
  const HttpScope scope = HttpScope::configured();
  const char* refused[] = {
      // The service backend only below "/api/", the partner only below "/wallet/api/".
      "https://api.ostrafell.app/",
      "https://api.ostrafell.app",
      "https://api.ostrafell.app/api",
      "https://api.ostrafell.app/apix/info",
      "https://api.ostrafell.app/?next=/api/info",
      "https://api.ostrafell.app/Api/info",
      "https://buy.onramper.com/",
      "https://buy.onramper.com/wallet/x",
      "https://buy.onramper.com/api/wallet/api/",
      // Paths a server could read as leaving the prefix.
      "https://api.ostrafell.app/api/../admin",
      "https://api.ostrafell.app/api/./info",
      "https://api.ostrafell.app/api/%2e%2e/admin",
      "https://api.ostrafell.app/api/%2E./admin",
      "https://api.ostrafell.app/api/..%2fadmin",
      "https://api.ostrafell.app/api/..%5Cadmin",
      "https://api.ostrafell.app/api/x%00",
      "https://api.ostrafell.app/api/x%zz",
      // Plain http, other schemes, no scheme.
      "http://api.binance.com/api/v3/time",
      "http://ethereum-rpc.publicnode.com",
      "ftp://api.binance.com/",
      "wss://ethereum-rpc.publicnode.com",
      "//api.binance.com/api",
      "https:/api.binance.com/api",
      "https:api.binance.com",
      // Sub-domain wild cards never match the bare domain or a look-alike.
      "https://publicnode.com/",
      "https://.publicnode.com/",
      "https://evilpublicnode.com/",
      "https://publicnode.com.evil.com/",
      "https://trongrid.io/",
      "https://api.binance.com.evil.com/",
      "https://x.api.binance.com/",
      // User information and other authority tricks.
      "https://api.binance.com@evil.com/",
      "https://evil.com@api.binance.com/",
      "https://user:pass@api.binance.com/",
      "https://ethereum-rpc.publicnode.com:443@evil.com/",
      "https://evil.com\\@api.binance.com/",
      "https://evil.com#@api.binance.com/",
      "https://evil.com?@api.binance.com/",
      // Ports, host spellings.
      "https://api.binance.com:8443/",
      "https://api.binance.com:/",
      "https://api.binance.com:0443/",
      "https://api.binance.com:99999/",
      "https://api.binance.com./",
      "https://api..binance.com/",
      "https://api%2ebinance.com/",
      "https://\xD0\xB0pi.binance.com/",  // a Cyrillic "а"
      "https://127.0.0.1/",
      "https://[::1]/",
      // Spaces and control characters anywhere.
      "https://api.binance.com /",
      "https://api.binance.com/api v3",
      "https://api.binance.com/\t",
      "https://api.binance.com/?q=\r\nHost: evil.com",
      "",
  };
  for (const char* url : refused) EXPECT_FALSE(scope.admit(url)) << url;
}

TEST_F(PublicScope, RefusalNamesTheUrl) {
  EXPECT_EQ(scopeRefusal("https://evil.com/x"),
            "url not allowed on the configured scope: https://evil.com/x");
}

TEST_F(PublicScope, DevnetAdmitsExactlyItsOrigin) {
  ASSERT_TRUE(setDevnetBase("http://127.0.0.1:8545"));
  const HttpScope scope = HttpScope::configured();
  EXPECT_TRUE(scope.admit("http://127.0.0.1:8545/evm/1"));
  EXPECT_TRUE(scope.admit("http://127.0.0.1:8545/backend/api/info?x=1"));
  EXPECT_FALSE(scope.admit("http://127.0.0.1:8546/evm/1"));
  EXPECT_FALSE(scope.admit("http://127.0.0.1/evm/1"));
  EXPECT_FALSE(scope.admit("http://localhost:8545/evm/1"));
  EXPECT_FALSE(scope.admit("https://127.0.0.1:8545/evm/1"));
  EXPECT_FALSE(scope.admit("https://api.binance.com/api/v3/time"));
  EXPECT_FALSE(scope.admit("https://ethereum-rpc.publicnode.com"));
}

TEST_F(PublicScope, PlainHttpOnlyReachesThisMachine) {
  ASSERT_TRUE(setDevnetBase("http://devnet.example:8080"));
  EXPECT_FALSE(HttpScope::configured().admit("http://devnet.example:8080/evm/1"));
  ASSERT_TRUE(setDevnetBase("https://devnet.example"));
  EXPECT_TRUE(HttpScope::configured().admit("https://devnet.example/evm/1"));

  HttpScope ipv6({AllowRule{"devnet", "http", "::1", false, 9000, "/"}});
  EXPECT_TRUE(ipv6.admit("http://[::1]:9000/x"));
  EXPECT_FALSE(ipv6.admit("http://[::1]/x"));
  EXPECT_FALSE(ipv6.admit("http://[::1%25eth0]:9000/x"));
}

TEST(Url, CanonicalForm) {
  auto url = parseUrl("HTTPS://Api.Binance.com:443/api/v3/time?x=1#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->text(), "https://api.binance.com/api/v3/time?x=1");
  EXPECT_EQ(url->port, 443);
  EXPECT_EQ(parseUrl("http://127.0.0.1:8545")->text(), "http://127.0.0.1:8545/");
  EXPECT_EQ(parseUrl("http://[::1]:80/a?")->text(), "http://[::1]/a?");
}

TEST(Url, ResolvesRedirectTargets) {
  auto base = *parseUrl("https://api.ostrafell.app/api/a/b?q=1");
  struct Case {
    const char* location;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"c", "https://api.ostrafell.app/api/a/c"},
      {"../c?x", "https://api.ostrafell.app/api/c?x"},
      {"../../../../c", "https://api.ostrafell.app/c"},
      {"/api/x", "https://api.ostrafell.app/api/x"},
      {"?r=2", "https://api.ostrafell.app/api/a/b?r=2"},
      {"//mempool.space/api", "https://mempool.space/api"},
      {"http://127.0.0.1:1/x", "http://127.0.0.1:1/x"},
      {"https://x.publicnode.com/#frag", "https://x.publicnode.com/"},
      {"javascript:alert(1)", nullptr},
      {"file:///etc/passwd", nullptr},
      {"https://evil.com@api.binance.com/", nullptr},
      {"/a b", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto resolved = resolveUrl(base, c.location);
    if (c.expected) {
      ASSERT_TRUE(resolved) << c.location;
      EXPECT_EQ(resolved->text(), c.expected) << c.location;
    } else {
      EXPECT_FALSE(resolved) << c.location;
    }
  }
}

}  // namespace
}  // namespace quarnel::host
