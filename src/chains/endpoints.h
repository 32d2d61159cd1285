#pragma once
// The one source of every outside service base the wallet reaches. The network table, the
// service backend client, prices, swaps and the host's HTTP allow-list all read these values,
// so a base changed here changes everywhere at once.
//
// Every base is a plain URL without a trailing slash: request URLs are formed by appending a
// path that begins with "/".
//
// Devnet: `setDevnetBase` points every base at one local origin, each service under its own
// path prefix so that one server can tell the services apart:
//
//   <devnet>/esplora/btc            Blockstream Esplora (Bitcoin)
//   <devnet>/mempool/btc            Mempool API (Bitcoin)
//   <devnet>/mempool/testnet4       Mempool API (Testnet4)
//   <devnet>/evm/<chain id>         EVM JSON-RPC nodes: /evm/1, /evm/56, /evm/11155111, /evm/97
//   <devnet>/blockscout/<chain id>  Blockscout: /blockscout/1, /blockscout/11155111
//   <devnet>/megafuel/<chain id>    NodeReal MegaFuel: /megafuel/56, /megafuel/97
//   <devnet>/trongrid/mainnet       TronGrid (the URL keeps "trongrid", as TRON key routing needs)
//   <devnet>/trongrid/nile          TronGrid Nile
//   <devnet>/tronscan/mainnet       TronScan API
//   <devnet>/tronscan/nile          TronScan API, Nile
//   <devnet>/etherscan              Etherscan API v2
//   <devnet>/coingecko              CoinGecko API
//   <devnet>/binance                Binance market data
//   <devnet>/kyberswap              KyberSwap aggregator
//   <devnet>/onramper/wallet/api    on-ramp partner API; purchase pages under <devnet>/onramper/
//   <devnet>/backend/api            service backend (`apiBase`); site base <devnet>/backend
//   <devnet>/explorer/<key>         block explorers: /explorer/btc, /explorer/btc-testnet4,
//                                   /explorer/eth, /explorer/sepolia, /explorer/bsc,
//                                   /explorer/bsc-testnet, /explorer/tron/#, /explorer/nile/#
//
// The Telegram link service is a link, not a service the wallet calls; it is never redirected.

#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

struct ServiceEndpoints {
  // Bitcoin, Esplora-compatible REST APIs.
  std::string blockstreamBtc;   ///< main network, Blockstream Esplora ("/api")
  std::string mempoolBtc;       ///< main network, Mempool ("/api")
  std::string mempoolTestnet4;  ///< Testnet4, Mempool ("/testnet4/api")
  // EVM JSON-RPC nodes.
  std::string ethRpc;
  std::string sepoliaRpc;
  std::string bscRpc;
  std::string bscTestnetRpc;
  // Blockscout instances (history and approvals).
  std::string ethBlockscout;
  std::string sepoliaBlockscout;
  // Gas sponsoring (NodeReal MegaFuel).
  std::string bscMegaFuel;
  std::string bscTestnetMegaFuel;
  // TRON.
  std::string tronGrid;
  std::string tronGridNile;
  std::string tronScanApi;
  std::string tronScanApiNile;
  // Indexers, prices, swaps.
  std::string etherscanApi;  ///< Etherscan API v2, one base for every chain
  std::string coinGecko;
  std::string binance;
  std::string kyberSwap;  ///< the aggregator; requests go to base + "/" + chain name + "/api/v1"
  // The on-ramp partner and the service backend.
  std::string onramperApi;         ///< the partner's API, reached below "/wallet/api/" only
  std::string onramperPagePrefix;  ///< every purchase URL from the backend must begin with this
  std::string apiBase;             ///< the service backend; ends in "/api"
  // Web block explorers (links only, opened in the system's browser).
  std::string btcExplorer;
  std::string btcTestnet4Explorer;
  std::string ethExplorer;
  std::string sepoliaExplorer;
  std::string bscExplorer;
  std::string bscTestnetExplorer;
  std::string tronExplorer;  ///< ends in "/#"
  std::string nileExplorer;  ///< ends in "/#"
  // Links.
  std::string telegramLinks;  ///< Telegram's link service (check links, the bot link)
};

/// The public service bases the program is built with.
[[nodiscard]] const ServiceEndpoints& publicEndpoints();
/// The bases in force: the public ones, or all on the devnet after `setDevnetBase`.
[[nodiscard]] const ServiceEndpoints& endpoints();

/// Points every service base (and explorer) at `base`, an "http://" or "https://" origin with an
/// optional path and no query; trailing slashes are dropped. Call once at start-up, before any
/// other use of the table. Returns false (and changes nothing) for a malformed base.
[[nodiscard]] bool setDevnetBase(std::string_view base);
/// The devnet base in force, or empty text on the public networks.
[[nodiscard]] const std::string& devnetBase();
/// Returns to the public bases (tests).
void clearDevnetBase();

/// One entry of the HTTP allow-list: the request's scheme must equal `scheme`; its host must
/// equal `host` or, with `anySubdomain`, end in "." + `host` with at least one label in front
/// (never the bare domain); its port must equal `port` (0: the scheme's default port); its path
/// must begin with `pathPrefix` ("/" admits every path and query).
struct AllowRule {
  std::string service;  ///< what the entry reaches, for logs and tests
  std::string scheme;
  std::string host;
  bool anySubdomain = false;
  int port = 0;
  std::string pathPrefix = "/";
};

/// The host's HTTP allow-list for the bases in force: the sixteen entries of the public
/// services, or, on the devnet, one entry admitting only the devnet origin.
[[nodiscard]] std::vector<AllowRule> httpAllowList();

/// Every base URL the wallet sends HTTP requests to (not explorers or links), without repeats.
[[nodiscard]] std::vector<std::string> serviceBaseUrls();

}  // namespace quarnel
