/*
 * Holds the base URLs of the services the wallet uses and switches them between the public set and
 * one devnet server. A single State keeps the public bases, the bases in force and the parsed
 * devnet origin. setDevnetBase validates its text through parseOrigin, replaces the bases in force
 * and then has the network table rebuilt; clearDevnetBase restores the public ones in the same
 * order. httpAllowList and serviceBaseUrls are computed from that state on each call, so a list
 * fetched before a switch is out of date.
 */
#include "chains/endpoints.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>

namespace quarnel {

namespace detail {
// network.cpp rebuilds its table from the bases in force when they change.
void rebuildNetworkTable();
}  // namespace detail

namespace {

// Bases carry no trailing slash, except onramperPagePrefix. Many of them also supply the host of
// their rule in httpAllowList, but the PublicNode and TronGrid domains are written out there by
// hand.
ServiceEndpoints makePublic() {
  ServiceEndpoints e;
  e.blockstreamBtc = "https://blockstream.info/api";
  e.mempoolBtc = "https://mempool.space/api";
  e.mempoolTestnet4 = "https://mempool.space/testnet4/api";
  e.ethRpc = "https://ethereum-rpc.publicnode.com";
  e.sepoliaRpc = "https://ethereum-sepolia-rpc.publicnode.com";
  e.bscRpc = "https://bsc-rpc.publicnode.com";
  e.bscTestnetRpc = "https://bsc-testnet-rpc.publicnode.com";
  e.ethBlockscout = "https://eth.blockscout.com";
  e.sepoliaBlockscout = "https://eth-sepolia.blockscout.com";
  e.bscMegaFuel = "https://bsc-megafuel.nodereal.io";
  e.bscTestnetMegaFuel = "https://bsc-megafuel-testnet.nodereal.io";
  e.tronGrid = "https://api.trongrid.io";
  e.tronGridNile = "https://nile.trongrid.io";
  e.tronScanApi = "https://apilist.tronscanapi.com";
  e.tronScanApiNile = "https://nileapi.tronscan.org";
  e.etherscanApi = "https://api.etherscan.io";
  e.coinGecko = "https://api.coingecko.com";
  e.binance = "https://api.binance.com";
  e.kyberSwap = "https://aggregator-api.kyberswap.com";
  e.onramperApi = "https://buy.onramper.com/wallet/api";
  e.onramperPagePrefix = "https://buy.onramper.com/";
  // siteBase() in earnings.cpp cuts a trailing "/api" off this base, and the allow rule for its
  // host is given the path "/api/", so the suffix must stay.
  e.apiBase = "https://api.ostrafell.app/api";
  e.btcExplorer = "https://mempool.space";
  e.btcTestnet4Explorer = "https://mempool.space/testnet4";
  e.ethExplorer = "https://etherscan.io";
  e.sepoliaExplorer = "https://sepolia.etherscan.io";
  e.bscExplorer = "https://bscscan.com";
  e.bscTestnetExplorer = "https://testnet.bscscan.com";
  e.tronExplorer = "https://tronscan.org/#";
  e.nileExplorer = "https://nile.tronscan.org/#";
  e.telegramLinks = "https://t.me";
  return e;
}

ServiceEndpoints makeDevnet(const std::string& d) {
  ServiceEndpoints e;
  e.blockstreamBtc = d + "/esplora/btc";
  e.mempoolBtc = d + "/mempool/btc";
  e.mempoolTestnet4 = d + "/mempool/testnet4";
  e.ethRpc = d + "/evm/1";
  e.sepoliaRpc = d + "/evm/11155111";
  e.bscRpc = d + "/evm/56";
  e.bscTestnetRpc = d + "/evm/97";
  e.ethBlockscout = d + "/blockscout/1";
  e.sepoliaBlockscout = d + "/blockscout/11155111";
  e.bscMegaFuel = d + "/megafuel/56";
  e.bscTestnetMegaFuel = d + "/megafuel/97";
  e.tronGrid = d + "/trongrid/mainnet";
  e.tronGridNile = d + "/trongrid/nile";
  e.tronScanApi = d + "/tronscan/mainnet";
  e.tronScanApiNile = d + "/tronscan/nile";
  e.etherscanApi = d + "/etherscan";
  e.coinGecko = d + "/coingecko";
  e.binance = d + "/binance";
  e.kyberSwap = d + "/kyberswap";
  e.onramperApi = d + "/onramper/wallet/api";
  e.onramperPagePrefix = d + "/onramper/";
  e.apiBase = d + "/backend/api";
  e.btcExplorer = d + "/explorer/btc";
  e.btcTestnet4Explorer = d + "/explorer/btc-testnet4";
  e.ethExplorer = d + "/explorer/eth";
  e.sepoliaExplorer = d + "/explorer/sepolia";
  e.bscExplorer = d + "/explorer/bsc";
  e.bscTestnetExplorer = d + "/explorer/bsc-testnet";
  e.tronExplorer = d + "/explorer/tron/#";
  e.nileExplorer = d + "/explorer/nile/#";
  // Telegram links stay public on a devnet. The call reaches state(), so makeDevnet must not run
  // while State is still being constructed.
  e.telegramLinks = publicEndpoints().telegramLinks;
  return e;
}

struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;
  std::string path;  ///< empty or beginning with "/", no trailing slash
};

// Accepts "http(s)://host[:port][/path]" with a plain host name or IPv4 address; no user
// information, query or fragment, which could make the devnet base say something else than
// where requests really go.
std::optional<Origin> parseOrigin(std::string_view text) {
  Origin o;
  if (text.starts_with("http://")) {
    o.scheme = "http";
    text.remove_prefix(7);
  } else if (text.starts_with("https://")) {
    o.scheme = "https";
    text.remove_prefix(8);
  } else {
    return std::nullopt;
  }
  const size_t slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
  const size_t colon = authority.find(':');
  std::string_view host = authority.substr(0, colon);
  if (host.empty() || host.size() > 253) return std::nullopt;
  // "user@host" fails here on the "@", and "user:pw@host" fails below as a port. The cast is
  // needed because isalnum is undefined for negative char values.
  for (char c : host) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return std::nullopt;
  }
  if (host.front() == '.' || host.front() == '-' || host.back() == '.') return std::nullopt;
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    int value = 0;
    // from_chars stops at the first non-digit without an error, so the end pointer is compared as
    // well: "8080x" reads as 8080 but is refused.
    auto [end, err] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || err != std::errc() || end != port.data() + port.size() || value < 1 ||
        value > 65535) {
      return std::nullopt;
    }
    o.port = value;
  }
  for (char c : path) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '_' ||
          c == '.' || c == '~')) {
      return std::nullopt;
    }
  }
  while (path.ends_with('/')) path.remove_suffix(1);
  o.host.reserve(host.size());
  for (char c : host)
    o.host.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  o.path = std::string(path);
  return o;
}

struct State {
  // Must stay declared before current, whose initialiser copies it; members are initialised in
  // declaration order.
  ServiceEndpoints publicBases = makePublic();
  ServiceEndpoints current = publicBases;
  std::string devnet;
  std::optional<Origin> devnetOrigin;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

const ServiceEndpoints& publicEndpoints() {
  return state().publicBases;
}
const ServiceEndpoints& endpoints() {
  // The reference stays valid across a switch, but the strings behind it change; copy a base that
  // has to survive one, as earningsConfig() does.
  return state().current;
}
const std::string& devnetBase() {
  return state().devnet;
}

bool setDevnetBase(std::string_view base) {
  auto origin = parseOrigin(base);
  // Nothing has been touched yet, so a refused text leaves the previous bases in force.
  if (!origin) return false;
  std::string normalised = origin->scheme + "://" + origin->host;
  if (origin->port) normalised += ":" + std::to_string(origin->port);
  normalised += origin->path;
  State& s = state();
  s.devnet = normalised;
  s.devnetOrigin = origin;
  s.current = makeDevnet(normalised);
  // Comes last because the table is built from the bases in force; any earlier it would pick up
  // the old ones.
  detail::rebuildNetworkTable();
  return true;
}

void clearDevnetBase() {
  State& s = state();
  s.devnet.clear();
  s.devnetOrigin.reset();
  s.current = s.publicBases;
  detail::rebuildNetworkTable();
}

std::vector<AllowRule> httpAllowList() {
  const State& s = state();
  // A devnet replaces the whole list with one rule, so the public hosts are not on it. The added
  // slash turns an empty path into "/" and "/dev" into "/dev/"; port 0 means that the base named
  // none.
  if (s.devnetOrigin) {
    return {AllowRule{"devnet", s.devnetOrigin->scheme, s.devnetOrigin->host, false,
                      s.devnetOrigin->port, s.devnetOrigin->path + "/"}};
  }
  // Host names come from the bases themselves so that the list cannot drift from them.
  auto hostOf = [](const std::string& url) {
    auto o = parseOrigin(url);
    return o ? o->host : std::string();
  };
  const ServiceEndpoints& e = s.publicBases;
  // PublicNode and TronGrid are listed by parent domain because their bases use several hosts
  // under it; one Mempool rule serves mainnet and testnet4, which share a host. The on-ramp and
  // backend rules carry the paths of their API bases instead of "/".
  return {
      {"PublicNode", "https", "publicnode.com", true, 0, "/"},
      {"TronGrid", "https", "trongrid.io", true, 0, "/"},
      {"Mempool", "https", hostOf(e.mempoolBtc), false, 0, "/"},
      {"CoinGecko", "https", hostOf(e.coinGecko), false, 0, "/"},
      {"Binance", "https", hostOf(e.binance), false, 0, "/"},
      {"Blockstream Esplora", "https", hostOf(e.blockstreamBtc), false, 0, "/"},
      {"Blockscout Ethereum", "https", hostOf(e.ethBlockscout), false, 0, "/"},
      {"Blockscout Sepolia", "https", hostOf(e.sepoliaBlockscout), false, 0, "/"},
      {"Etherscan", "https", hostOf(e.etherscanApi), false, 0, "/"},
      {"TronScan", "https", hostOf(e.tronScanApi), false, 0, "/"},
      {"TronScan Nile", "https", hostOf(e.tronScanApiNile), false, 0, "/"},
      {"KyberSwap", "https", hostOf(e.kyberSwap), false, 0, "/"},
      {"MegaFuel BSC", "https", hostOf(e.bscMegaFuel), false, 0, "/"},
      {"MegaFuel BSC testnet", "https", hostOf(e.bscTestnetMegaFuel), false, 0, "/"},
      {"on-ramp partner", "https", hostOf(e.onramperApi), false, 0, "/wallet/api/"},
      {"service backend", "https", hostOf(e.apiBase), false, 0, "/api/"},
  };
}

std::vector<std::string> serviceBaseUrls() {
  const ServiceEndpoints& e = endpoints();
  // Explorer, Telegram and on-ramp page bases are not in this list, and a new service field has to
  // be added by hand.
  std::vector<std::string> all = {
      e.blockstreamBtc,    e.mempoolBtc,  e.mempoolTestnet4,    e.ethRpc,
      e.sepoliaRpc,        e.bscRpc,      e.bscTestnetRpc,      e.ethBlockscout,
      e.sepoliaBlockscout, e.bscMegaFuel, e.bscTestnetMegaFuel, e.tronGrid,
      e.tronGridNile,      e.tronScanApi, e.tronScanApiNile,    e.etherscanApi,
      e.coinGecko,         e.binance,     e.kyberSwap,          e.onramperApi,
      e.apiBase,
  };
  std::vector<std::string> unique;
  for (auto& url : all) {
    if (std::find(unique.begin(), unique.end(), url) == unique.end()) unique.push_back(url);
  }
  return unique;
}

}  // namespace quarnel
