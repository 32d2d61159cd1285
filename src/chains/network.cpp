/*
 * Builds the settings of four chains for mainnet and testnet from the service endpoints and hands
 * them out by mode and key. The table is made on first use and then shared by all callers;
 * rebuildNetworkTable overwrites it in place. A chain is found by its position, so the order in
 * which build fills a row must match chainOrder. The remaining functions derive links, Bitcoin
 * address parameters and JSON from an entry, or addresses and keys from an account record.
 */
#include "chains/network.h"

#include <stdexcept>

#include "chains/endpoints.h"
#include "wallet/accounts.h"

namespace quarnel {

namespace {

using Spenders = std::vector<std::pair<std::string, std::string>>;

// chainConfigJson uses the address as an object key, so an address listed twice would keep only
// one label there.
const Spenders& ethSpenders() {
  static const Spenders list = {
      {"0x000000000022D473030F116dDEE9F6B43aC78BA3", "Uniswap Permit2"},
      {"0x7a250d5630B4cF539739dF2C5dAcb4c659F2488D", "Uniswap V2 Router"},
      {"0xE592427A0AEce92De3Edee1F18E0157C05861564", "Uniswap V3 Router"},
      {"0x68b3465833fb72A70ecDF485E0e4C7bD8665Fc45", "Uniswap SwapRouter02"},
      {"0x3fC91A3afd70395Cd496C647d5a6CC9D4B2b7FAD", "Uniswap Universal Router"},
      {"0x66a9893cC07D91D95644AEDD05D03f95e1dBA8Af", "Uniswap Universal Router v4"},
      {"0x1111111254EEB25477B68fb85Ed929f73A960582", "1inch v5"},
      {"0x111111125421cA6dc452d289314280a0f8842A65", "1inch v6"},
      {"0xDef1C0ded9bec7F1a1670819833240f027b25EfF", "0x Exchange Proxy"},
      {"0x1E0049783F008A0085193E00003D00cd54003c71", "OpenSea Conduit"},
  };
  return list;
}

// Kept apart from the Ethereum list because deployments differ: the 1inch and 0x addresses are the
// same on both chains, but the Uniswap Universal Router has another one here.
const Spenders& bscSpenders() {
  static const Spenders list = {
      {"0x10ED43C718714eb63d5aA57B78B54704E256024E", "PancakeSwap V2 Router"},
      {"0x13f4EA83D0bd40E75C8222255bc855a974568Dd4", "PancakeSwap Smart Router"},
      {"0x1b81D678ffb9C0263b24A97847620C99d213eB14", "PancakeSwap V3 Router"},
      {"0x31c2F6fcFf4F8759b3Bd5Bf0e1084A055615c768", "PancakeSwap Permit2"},
      {"0x000000000022D473030F116dDEE9F6B43aC78BA3", "Uniswap Permit2"},
      {"0x1906c1d672b88cD1B9aC7593301cA990F94Eae07", "Uniswap Universal Router"},
      {"0x1111111254EEB25477B68fb85Ed929f73A960582", "1inch v5"},
      {"0x111111125421cA6dc452d289314280a0f8842A65", "1inch v6"},
      {"0xDef1C0ded9bec7F1a1670819833240f027b25EfF", "0x Exchange Proxy"},
  };
  return list;
}

// The key is "btc" in both modes; `testnet` is what later selects the address parameters in
// btcNetwork.
ChainConfig btcChain(std::string name, std::string explorer, std::vector<std::string> apis,
                     bool testnet) {
  ChainConfig c;
  c.kind = "btc";
  c.key = "btc";
  c.name = std::move(name);
  c.explorer = std::move(explorer);
  c.native = {"BTC", 8};
  c.apis = std::move(apis);
  c.testnet = testnet;
  return c;
}

// `rpc` and `explorer` are neighbouring strings, so swapping them still compiles. Tokens,
// spenders, blockscout and paymaster start out empty, and build sets them where a chain has them.
ChainConfig evmChain(std::string key, std::string name, std::int64_t chainId, NativeCoin native,
                     bool eip1559, std::string rpc, std::string explorer) {
  ChainConfig c;
  c.kind = "evm";
  c.key = std::move(key);
  c.name = std::move(name);
  c.explorer = std::move(explorer);
  c.native = std::move(native);
  c.chainId = chainId;
  c.rpc = std::move(rpc);
  c.eip1559 = eip1559;
  return c;
}

// Six decimals mean that 1 TRX is 1000000 of the smallest units. `api` comes before `explorer`,
// both plain strings.
ChainConfig tronChain(std::string name, std::string api, std::string explorer) {
  ChainConfig c;
  c.kind = "tron";
  c.key = "tron";
  c.name = std::move(name);
  c.explorer = std::move(explorer);
  c.native = {"TRX", 6};
  c.api = std::move(api);
  return c;
}

// Index i in either array belongs to the chain chainOrder[i].
struct Table {
  std::array<ChainConfig, 4> mainnet;
  std::array<ChainConfig, 4> testnet;
};

// Slots are fixed: 0 Bitcoin, 1 Ethereum, 2 BNB, 3 TRON, in both rows. Moving one without changing
// chainOrder would hand out another chain's settings under a valid key.
Table build(const ServiceEndpoints& e) {
  Table t;
  t.mainnet[0] = btcChain("Bitcoin", e.btcExplorer, {e.blockstreamBtc, e.mempoolBtc}, false);

  ChainConfig eth = evmChain("eth", "Ethereum", 1, {"ETH", 18}, true, e.ethRpc, e.ethExplorer);
  eth.blockscout = e.ethBlockscout;
  eth.tokens = {{"USDT", "0xdAC17F958D2ee523a2206206994597C13D831ec7", 6},
                {"USDC", "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48", 6}};
  eth.spenders = ethSpenders();
  t.mainnet[1] = std::move(eth);

  // No blockscout is set for this chain, so evmHistory takes its records from the indexer.
  ChainConfig bsc =
      evmChain("bsc", "BNB Smart Chain", 56, {"BNB", 18}, false, e.bscRpc, e.bscExplorer);
  bsc.paymaster = e.bscMegaFuel;
  // Decimals belong to the contract, not the symbol: 1 USDT is 10^18 units here but 10^6 on
  // Ethereum. Copying the value from one chain to the other would put amounts off by a factor of
  // 10^12.
  bsc.tokens = {{"USDT", "0x55d398326f99059fF775485246999027B3197955", 18},
                {"USDC", "0x8AC76a51cc950d9822D68b83fE1Ad97B32Cd580d", 18}};
  bsc.spenders = bscSpenders();
  t.mainnet[2] = std::move(bsc);

  ChainConfig tron = tronChain("TRON", e.tronGrid, e.tronExplorer);
  tron.tokens = {{"USDT", "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t", 6}};
  t.mainnet[3] = std::move(tron);

  t.testnet[0] = btcChain("Bitcoin Testnet4", e.btcTestnet4Explorer, {e.mempoolTestnet4}, true);

  // Test networks reuse the main network's key, so callers look up "eth" in either mode; the chain
  // id tells the two apart.
  ChainConfig sepolia = evmChain("eth", "Ethereum Sepolia", 11155111, {"ETH", 18}, true,
                                 e.sepoliaRpc, e.sepoliaExplorer);
  sepolia.blockscout = e.sepoliaBlockscout;
  sepolia.tokens = {{"USDC", "0x1c7D4B196Cb0C7B01d743Fbc6116a902379C7238", 6}};
  t.testnet[1] = std::move(sepolia);

  ChainConfig bscTest = evmChain("bsc", "BSC Testnet", 97, {"tBNB", 18}, false, e.bscTestnetRpc,
                                 e.bscTestnetExplorer);
  bscTest.paymaster = e.bscTestnetMegaFuel;
  t.testnet[2] = std::move(bscTest);

  ChainConfig nile = tronChain("TRON Nile", e.tronGridNile, e.nileExplorer);
  nile.tokens = {{"USDT", "TXYZopYRdj2D9XRtbG411XZZ3kM5VkAeBf", 6}};
  t.testnet[3] = std::move(nile);
  return t;
}

// The endpoints are read at the first call. A later change to them shows up only after
// rebuildNetworkTable.
Table& table() {
  static Table t = build(endpoints());
  return t;
}

}  // namespace

namespace detail {
// Assigns into the existing table, so pointers from findChainConfig still point at an entry, but
// with new contents. Iterators and views into its strings and lists taken earlier no longer hold.
void rebuildNetworkTable() {
  table() = build(endpoints());
}
}  // namespace detail

const ChainConfig* findChainConfig(std::string_view mode, std::string_view key) {
  std::array<ChainConfig, 4>* row = nullptr;
  if (mode == "mainnet") {
    row = &table().mainnet;
  } else if (mode == "testnet") {
    row = &table().testnet;
  } else {
    return nullptr;
  }
  // `i` indexes a row of four unchecked, so chainOrder must not grow beyond four keys unless the
  // arrays in Table grow too.
  for (size_t i = 0; i < chainOrder.size(); ++i) {
    if (chainOrder[i] == key) return &(*row)[i];
  }
  return nullptr;
}

// For callers that take the mode and key as already valid. The exception is not a UserError, and
// its text, such as "unknown network mainnet/xyz", is not translated.
const ChainConfig& chainConfig(std::string_view mode, std::string_view key) {
  const ChainConfig* cfg = findChainConfig(mode, key);
  if (!cfg) {
    throw std::invalid_argument("unknown network " + std::string(mode) + "/" + std::string(key));
  }
  return *cfg;
}

// The explorer base must not end in a slash, as the path brings its own. The id is inserted
// without encoding.
std::string explorerTxUrl(const ChainConfig& cfg, std::string_view txid) {
  return cfg.explorer + (cfg.kind == "tron" ? "/transaction/" : "/tx/") + std::string(txid);
}

std::string explorerAddressUrl(const ChainConfig& cfg, std::string_view address) {
  return cfg.explorer + "/address/" + std::string(address);
}

// Looks only at `testnet`, which is set just for Bitcoin entries. The Sepolia entry has it false
// too, so passing an entry of another kind would give main network parameters.
BtcNetwork btcNetwork(const ChainConfig& cfg) {
  if (cfg.testnet) return {"tb", 111, 196, "m/84'/1'/0'"};
  return {"bc", 0, 5, "m/84'/0'/0'"};
}

// Compares whole strings, so a base with an extra trailing slash finds nothing. If both bases were
// configured alike, the main network's would win.
std::optional<std::string> tronScanApiFor(std::string_view tronApi) {
  const ServiceEndpoints& e = endpoints();
  if (tronApi == e.tronGrid) return e.tronScanApi;
  if (tronApi == e.tronGridNile) return e.tronScanApiNile;
  return std::nullopt;
}

namespace {
// Tests each level before reading it, so a malformed record raises std::invalid_argument naming
// the absent part, not an error of the JSON library. The key text itself is not parsed here.
std::string accountXpub(const Json& account, const char* field) {
  if (!account.is_object()) throw std::invalid_argument("account record is not an object");
  auto xpubs = account.find("xpubs");
  if (xpubs == account.end() || !xpubs->is_object()) {
    throw std::invalid_argument("account record has no xpubs");
  }
  auto key = xpubs->find(field);
  if (key == xpubs->end() || !key->is_string()) {
    throw std::invalid_argument(std::string("account record has no xpubs.") + field);
  }
  return key->get<std::string>();
}
}  // namespace

// Takes no mode: the same addresses serve main and test networks, unlike Bitcoin, which has a
// separate key for each.
ChainAddresses chainAddresses(const Json& account) {
  ChainAddresses out;
  out.eth = evmAddress(accountXpub(account, "evm"));
  out.bsc = out.eth;
  out.tron = tronAddress(accountXpub(account, "tron"));
  return out;
}

std::string btcXpubFor(const Json& account, std::string_view mode) {
  // Needed before the choice below, which would otherwise treat any unknown mode as mainnet.
  if (!isNetworkMode(mode))
    throw std::invalid_argument("unknown network mode " + std::string(mode));
  return accountXpub(account, mode == "testnet" ? "btcTest" : "btc");
}

Json chainConfigJson(const ChainConfig& cfg) {
  Json j;
  j["kind"] = cfg.kind;
  j["key"] = cfg.key;
  j["name"] = cfg.name;
  j["explorer"] = cfg.explorer;
  j["native"] = {{"symbol", cfg.native.symbol}, {"decimals", cfg.native.decimals}};
  // Set explicitly so that a chain without tokens, such as BSC Testnet, gives an empty list and
  // not a missing field.
  j["tokens"] = Json::array();
  for (const auto& t : cfg.tokens) {
    j["tokens"].push_back({{"symbol", t.symbol}, {"address", t.address}, {"decimals", t.decimals}});
  }
  if (cfg.kind == "btc") {
    j["apis"] = cfg.apis;
    j["testnet"] = cfg.testnet;
  } else if (cfg.kind == "evm") {
    j["chainId"] = cfg.chainId;
    j["rpc"] = cfg.rpc;
    j["eip1559"] = cfg.eip1559;
    if (cfg.blockscout) j["blockscout"] = *cfg.blockscout;
    if (cfg.paymaster) j["paymaster"] = *cfg.paymaster;
    // Left out when empty, as on the test networks, so readers must allow for its absence.
    if (!cfg.spenders.empty()) {
      Json spenders = Json::object();
      for (const auto& [address, label] : cfg.spenders) spenders[address] = label;
      j["spenders"] = std::move(spenders);
    }
  } else if (cfg.kind == "tron") {
    j["api"] = cfg.api;
  }
  return j;
}

}  // namespace quarnel
