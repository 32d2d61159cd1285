/*
 * Checks the table of chains and service addresses, the values derived from it, and the allow-list
 * that has to admit those addresses, all without sending a request. Most tests fetch a record by
 * mode and key and compare it with literal expectations, so a change to the table has to be
 * repeated here. The rules are tried with a small matcher defined in this file. The last test
 * moves the addresses to one local origin, a setting held outside the tests, and removes it again
 * at its end.
 */
#include "chains/network.h"

#include <gtest/gtest.h>

#include <set>

#include "chains/endpoints.h"

namespace quarnel {
namespace {

// One expected record. The chain id is 0 for the kinds that have none, and the three flags tell
// only whether the record has that part, not what it holds.
struct ChainRow {
  std::string mode, key, kind, name, symbol;
  int decimals;
  std::int64_t chainId;
  std::vector<std::string> tokens;  // "SYMBOL:decimals"
  bool blockscout, paymaster, spenders;
};

TEST(NetworkTable, EveryModeHasTheFourChainsWithTheirRecords) {
  // The same token symbol can have different decimals: one USDT is 1000000 units on Ethereum but
  // 10^18 units on BNB Smart Chain. Copying a row without checking this would shift amounts by a
  // factor of 10^12.
  const std::vector<ChainRow> rows = {
      {"mainnet", "btc", "btc", "Bitcoin", "BTC", 8, 0, {}, false, false, false},
      {"mainnet", "eth", "evm", "Ethereum", "ETH", 18, 1, {"USDT:6", "USDC:6"}, true, false, true},
      {"mainnet",
       "bsc",
       "evm",
       "BNB Smart Chain",
       "BNB",
       18,
       56,
       {"USDT:18", "USDC:18"},
       false,
       true,
       true},
      {"mainnet", "tron", "tron", "TRON", "TRX", 6, 0, {"USDT:6"}, false, false, false},
      {"testnet", "btc", "btc", "Bitcoin Testnet4", "BTC", 8, 0, {}, false, false, false},
      {"testnet",
       "eth",
       "evm",
       "Ethereum Sepolia",
       "ETH",
       18,
       11155111,
       {"USDC:6"},
       true,
       false,
       false},
      {"testnet", "bsc", "evm", "BSC Testnet", "tBNB", 18, 97, {}, false, true, false},
      {"testnet", "tron", "tron", "TRON Nile", "TRX", 6, 0, {"USDT:6"}, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode + "/" + row.key);
    const ChainConfig& c = chainConfig(row.mode, row.key);
    EXPECT_EQ(c.key, row.key);
    EXPECT_EQ(c.kind, row.kind);
    EXPECT_EQ(c.name, row.name);
    EXPECT_EQ(c.native.symbol, row.symbol);
    EXPECT_EQ(c.native.decimals, row.decimals);
    EXPECT_EQ(c.chainId, row.chainId);
    std::vector<std::string> tokens;
    // Tokens are compared as text and in order, so swapping two of them fails as surely as a wrong
    // decimal count.
    for (const auto& t : c.tokens) tokens.push_back(t.symbol + ":" + std::to_string(t.decimals));
    EXPECT_EQ(tokens, row.tokens);
    EXPECT_EQ(c.blockscout.has_value(), row.blockscout);
    EXPECT_EQ(c.paymaster.has_value(), row.paymaster);
    EXPECT_EQ(!c.spenders.empty(), row.spenders);
    EXPECT_FALSE(c.explorer.ends_with("/"));
  }
  EXPECT_EQ(chainConfig("mainnet", "eth").eip1559, true);
  EXPECT_EQ(chainConfig("mainnet", "bsc").eip1559, false);
  EXPECT_EQ(chainConfig("testnet", "btc").testnet, true);
  EXPECT_EQ(chainConfig("mainnet", "btc").testnet, false);
  // The two lookups differ on an unknown mode or key: this one returns null, while chainConfig
  // throws and so can return a reference.
  EXPECT_EQ(findChainConfig("mainnet", "sol"), nullptr);
  EXPECT_EQ(findChainConfig("regtest", "btc"), nullptr);
  EXPECT_THROW((void)chainConfig("mainnet", "doge"), std::invalid_argument);
}

TEST(NetworkTable, ServiceBasesHaveTheRequiredBasePaths) {
  const auto& main = chainConfig("mainnet", "btc");
  // Stops the test if the count is off, since the next lines index both entries. Their order
  // matters too, because requests are tried in it.
  ASSERT_EQ(main.apis.size(), 2u);
  EXPECT_EQ(main.apis[0], "https://blockstream.info/api");
  EXPECT_EQ(main.apis[1], "https://mempool.space/api");
  EXPECT_EQ(chainConfig("testnet", "btc").apis,
            std::vector<std::string>{"https://mempool.space/testnet4/api"});
  // The TRON explorer takes its route from the URL fragment, so the "#" belongs to the base and
  // the link adds "/transaction/..." or "/address/..." after it.
  EXPECT_TRUE(chainConfig("mainnet", "tron").explorer.ends_with("/#"));
  EXPECT_TRUE(chainConfig("testnet", "tron").explorer.ends_with("/#"));
  // Callers append paths that begin with a slash, hence no base may end with one.
  for (const auto& url : serviceBaseUrls()) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(url.starts_with("https://"));
    EXPECT_FALSE(url.ends_with("/"));
  }
  EXPECT_TRUE(endpoints().apiBase.ends_with("/api"));
}

TEST(NetworkTable, ExplorerLinks) {
  struct Case {
    std::string mode, key, want;
  };
  // TRON links use "/transaction/" where the other chains use "/tx/", and the Bitcoin test network
  // is a path under the same explorer host rather than a host of its own.
  const std::vector<Case> txs = {
      {"mainnet", "btc", "https://mempool.space/tx/ab12"},
      {"testnet", "btc", "https://mempool.space/testnet4/tx/ab12"},
      {"mainnet", "eth", "https://etherscan.io/tx/ab12"},
      {"testnet", "bsc", "https://testnet.bscscan.com/tx/ab12"},
      {"mainnet", "tron", "https://tronscan.org/#/transaction/ab12"},
      {"testnet", "tron", "https://nile.tronscan.org/#/transaction/ab12"},
  };
  for (const auto& c : txs) EXPECT_EQ(explorerTxUrl(chainConfig(c.mode, c.key), "ab12"), c.want);
  EXPECT_EQ(explorerAddressUrl(chainConfig("mainnet", "tron"), "TXa"),
            "https://tronscan.org/#/address/TXa");
  EXPECT_EQ(explorerAddressUrl(chainConfig("testnet", "eth"), "0xab"),
            "https://sepolia.etherscan.io/address/0xab");
}

TEST(NetworkTable, BitcoinNetworkAndKeyByMode) {
  auto main = btcNetwork(chainConfig("mainnet", "btc"));
  EXPECT_EQ(main.hrp, "bc");
  EXPECT_EQ(main.pubkeyHash, 0);
  EXPECT_EQ(main.scriptHash, 5);
  // The main and test accounts differ in the coin type, the second step of the path: 0' against
  // 1'. Keys derived for one mode therefore never serve the other.
  EXPECT_EQ(main.accountPath, "m/84'/0'/0'");
  auto test = btcNetwork(chainConfig("testnet", "btc"));
  EXPECT_EQ(test.hrp, "tb");
  EXPECT_EQ(test.pubkeyHash, 111);
  EXPECT_EQ(test.scriptHash, 196);
  EXPECT_EQ(test.accountPath, "m/84'/1'/0'");

  Json account = {{"id", "00"}, {"xpubs", {{"btc", "xpubMain"}, {"btcTest", "xpubTest"}}}};
  EXPECT_EQ(btcXpubFor(account, "mainnet"), "xpubMain");
  EXPECT_EQ(btcXpubFor(account, "testnet"), "xpubTest");
  // A missing test key raises an error even though the main key is there; falling back to it would
  // derive addresses from the wrong account. An account that is not an object is refused in the
  // same way.
  EXPECT_THROW((void)btcXpubFor({{"xpubs", {{"btc", "x"}}}}, "testnet"), std::invalid_argument);
  EXPECT_THROW((void)btcXpubFor(Json::array(), "mainnet"), std::invalid_argument);
}

// The lookup goes by the API base, not by mode, and an unknown base gives an empty result instead
// of a default.
TEST(NetworkTable, TronScanApiByTronApi) {
  EXPECT_EQ(tronScanApiFor(chainConfig("mainnet", "tron").api), "https://apilist.tronscanapi.com");
  EXPECT_EQ(tronScanApiFor(chainConfig("testnet", "tron").api), "https://nileapi.tronscan.org");
  EXPECT_EQ(tronScanApiFor("https://example.org"), std::nullopt);
}

TEST(NetworkTable, SpendersKeepTheirOrderAndLabels) {
  const auto& eth = chainConfig("mainnet", "eth").spenders;
  ASSERT_EQ(eth.size(), 10u);
  EXPECT_EQ(eth.front().second, "Uniswap Permit2");
  EXPECT_EQ(eth.back().second, "OpenSea Conduit");
  const auto& bsc = chainConfig("mainnet", "bsc").spenders;
  ASSERT_EQ(bsc.size(), 9u);
  EXPECT_EQ(bsc.front().first, "0x10ED43C718714eb63d5aA57B78B54704E256024E");
  // The JSON object has to keep insertion order. One that sorted its keys could put another
  // address first and lose the order of the table.
  auto j = chainConfigJson(chainConfig("mainnet", "bsc"));
  EXPECT_EQ(j["spenders"].begin().key(), "0x10ED43C718714eb63d5aA57B78B54704E256024E");
}

TEST(NetworkTable, JsonHasOnlyTheFieldsOfItsKind) {
  // Collects the keys in iteration order, so the comparisons below fix the order of the fields as
  // well as their presence.
  auto keysOf = [](const Json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(keysOf(chainConfigJson(chainConfig("mainnet", "btc"))),
            (V{"kind", "key", "name", "explorer", "native", "tokens", "apis", "testnet"}));
  EXPECT_EQ(keysOf(chainConfigJson(chainConfig("mainnet", "eth"))),
            (V{"kind", "key", "name", "explorer", "native", "tokens", "chainId", "rpc", "eip1559",
               "blockscout", "spenders"}));
  // Optional parts are left out rather than written as null: this chain has a paymaster but
  // neither a "blockscout" nor a "spenders" key.
  EXPECT_EQ(keysOf(chainConfigJson(chainConfig("testnet", "bsc"))),
            (V{"kind", "key", "name", "explorer", "native", "tokens", "chainId", "rpc", "eip1559",
               "paymaster"}));
  EXPECT_EQ(keysOf(chainConfigJson(chainConfig("testnet", "tron"))),
            (V{"kind", "key", "name", "explorer", "native", "tokens", "api"}));
  EXPECT_EQ(chainConfigJson(chainConfig("mainnet", "bsc"))["tokens"][0]["decimals"], 18);
}

// A small matcher written from the allow-list rules' documented meaning, so that the test
// checks the rules against the bases independently of how the host implements them.
bool admits(const std::vector<AllowRule>& rules, const std::string& url) {
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return false;
  std::string scheme = url.substr(0, schemeEnd);
  std::string rest = url.substr(schemeEnd + 3);
  // Without a slash the whole rest is the authority, as substr accepts npos as a length, and the
  // path counts as "/".
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  std::string host = authority;
  // Port 0 stands for "none written" and has to equal the rule's port. A written port is compared
  // as it is, so ":443" on an https URL would not match a rule with port 0.
  int port = 0;
  if (auto colon = authority.find(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = std::stoi(authority.substr(colon + 1));
  }
  for (const auto& r : rules) {
    if (r.scheme != scheme || r.port != port) continue;
    // A subdomain rule needs at least one character before the dot. For "publicnode.com", 14
    // characters, "anything.publicnode.com" passes with 23, while the bare domain fails. The dot
    // in the comparison also keeps out a name such as "notpublicnode.com".
    bool hostOk = r.anySubdomain ? host.size() > r.host.size() + 1 && host.ends_with("." + r.host)
                                 : host == r.host;
    if (hostOk && path.starts_with(r.pathPrefix)) return true;
  }
  return false;
}

TEST(Endpoints, AllowListAdmitsEveryServiceAndNothingElse) {
  auto rules = httpAllowList();
  // The count is fixed on purpose at both ends of the devnet test's switch too, so adding or
  // removing a rule means changing it here and there.
  ASSERT_EQ(rules.size(), 16u);
  for (const auto& base : serviceBaseUrls()) {
    SCOPED_TRACE(base);
    EXPECT_TRUE(admits(rules, base + "/some/path?x=1"));
  }
  EXPECT_TRUE(admits(rules, endpoints().apiBase + "/info"));
  EXPECT_TRUE(admits(rules, endpoints().onramperApi + "/x"));
  EXPECT_FALSE(admits(rules, "https://api.ostrafell.app/"));
  EXPECT_FALSE(admits(rules, "https://buy.onramper.com/other"));
  // The parent domain itself is refused although names below it are admitted.
  EXPECT_FALSE(admits(rules, "https://publicnode.com/"));
  EXPECT_TRUE(admits(rules, "https://anything.publicnode.com/"));
  // The scheme is part of the match: plain http is refused for a service reached over https.
  EXPECT_FALSE(admits(rules, "http://api.coingecko.com/api/v3/ping"));
  EXPECT_FALSE(admits(rules, "https://example.org/"));
}

TEST(Endpoints, DevnetPointsEveryBaseAtOneOrigin) {
  // Four refused forms: a scheme other than http or https, user information, a port above 65535,
  // and a query. A refused base must leave the setting untouched, which the check after them
  // confirms.
  EXPECT_FALSE(setDevnetBase("ftp://127.0.0.1:1"));
  EXPECT_FALSE(setDevnetBase("http://user@127.0.0.1:1"));
  EXPECT_FALSE(setDevnetBase("http://127.0.0.1:99999"));
  EXPECT_FALSE(setDevnetBase("http://127.0.0.1:8/x?y"));
  EXPECT_TRUE(devnetBase().empty());

  ASSERT_TRUE(setDevnetBase("http://127.0.0.1:8545/"));
  // The slash at the end is accepted on input but dropped, so that appended paths do not get two.
  EXPECT_EQ(devnetBase(), "http://127.0.0.1:8545");
  for (const auto& base : serviceBaseUrls()) {
    SCOPED_TRACE(base);
    EXPECT_TRUE(base.starts_with("http://127.0.0.1:8545/"));
  }
  for (auto mode : networkModes) {
    for (auto key : chainOrder) {
      // Records are fetched again after the switch, because the addresses in them depend on the
      // base now in force.
      const auto& c = chainConfig(mode, key);
      EXPECT_TRUE(c.explorer.starts_with("http://127.0.0.1:8545/explorer/"));
      for (const auto& api : c.apis) EXPECT_TRUE(api.starts_with("http://127.0.0.1:8545/"));
    }
  }
  EXPECT_EQ(chainConfig("mainnet", "eth").rpc, "http://127.0.0.1:8545/evm/1");
  EXPECT_EQ(chainConfig("testnet", "tron").api, "http://127.0.0.1:8545/trongrid/nile");
  EXPECT_NE(chainConfig("mainnet", "tron").api.find("trongrid"), std::string::npos);
  // The TronScan lookup is keyed by the API base, so it has to recognise the devnet base as well
  // as the public ones.
  EXPECT_EQ(tronScanApiFor(chainConfig("mainnet", "tron").api),
            "http://127.0.0.1:8545/tronscan/mainnet");
  EXPECT_EQ(explorerTxUrl(chainConfig("mainnet", "tron"), "t1"),
            "http://127.0.0.1:8545/explorer/tron/#/transaction/t1");
  EXPECT_EQ(endpoints().apiBase, "http://127.0.0.1:8545/backend/api");

  // One origin needs one rule. Public services are then refused, and so is port 8546 on the same
  // host, as the rule carries port 8545.
  auto rules = httpAllowList();
  ASSERT_EQ(rules.size(), 1u);
  for (const auto& base : serviceBaseUrls()) EXPECT_TRUE(admits(rules, base + "/x"));
  EXPECT_FALSE(admits(rules, "https://api.coingecko.com/api/v3/ping"));
  EXPECT_FALSE(admits(rules, "http://127.0.0.1:8546/evm/1"));

  // Puts the public addresses back for tests that run later in the same process, and checks that
  // both the table and the rules follow.
  clearDevnetBase();
  EXPECT_EQ(chainConfig("mainnet", "eth").rpc, "https://ethereum-rpc.publicnode.com");
  EXPECT_EQ(httpAllowList().size(), 16u);
}

}  // namespace
}  // namespace quarnel
