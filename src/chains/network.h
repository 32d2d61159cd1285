#pragma once
// The static network table: the four chains in each of the two network modes, the services that
// serve them, the coins and tokens they carry and how explorer links are made. A chain module is
// always handed the ChainConfig of the current mode, never a mode flag of its own.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "wallet/chain_keys.h"

namespace quarnel {

struct NativeCoin {
  std::string symbol;
  int decimals = 0;
};

struct TokenConfig {
  std::string symbol;
  std::string address;  ///< checksummed hex on EVM chains, base58 on TRON
  int decimals = 0;
};

struct ChainConfig {
  // Common to every kind.
  std::string kind;  ///< "btc", "evm" or "tron"
  std::string key;   ///< the chain key
  std::string name;  ///< shown to the user; for Bitcoin also keys the remembered API base
  std::string explorer;
  NativeCoin native;
  std::vector<TokenConfig> tokens;
  // Kind "btc".
  std::vector<std::string> apis;  ///< Esplora-compatible bases, in order of preference
  bool testnet = false;
  // Kind "evm".
  std::int64_t chainId = 0;
  std::string rpc;
  bool eip1559 = false;
  std::optional<std::string> blockscout;
  std::optional<std::string> paymaster;
  /// Well-known spender contracts (checksummed address, label), in table order; main networks.
  std::vector<std::pair<std::string, std::string>> spenders;
  // Kind "tron".
  std::string api;
};

/// Bitcoin address parameters of a network.
struct BtcNetwork {
  std::string hrp;              ///< bech32 prefix: "bc" or "tb"
  std::uint8_t pubkeyHash = 0;  ///< base58 version of key-hash addresses: 0 or 111
  std::uint8_t scriptHash = 0;  ///< base58 version of script-hash addresses: 5 or 196
  std::string accountPath;      ///< "m/84'/0'/0'" or "m/84'/1'/0'"
};

/// The three single addresses of an account on the account-based chains.
struct ChainAddresses {
  std::string eth;
  std::string bsc;  ///< always equal to `eth`
  std::string tron;
};

/// The ChainConfig of that mode and chain, or null for an unknown mode or key.
[[nodiscard]] const ChainConfig* findChainConfig(std::string_view mode, std::string_view key);
/// The ChainConfig of that mode and chain; raises std::invalid_argument for an unknown one.
/// The reference stays valid until the devnet base is changed (only at start-up).
[[nodiscard]] const ChainConfig& chainConfig(std::string_view mode, std::string_view key);

/// explorer + "/transaction/" + id for TRON, explorer + "/tx/" + id for the other kinds.
[[nodiscard]] std::string explorerTxUrl(const ChainConfig& cfg, std::string_view txid);
/// explorer + "/address/" + address.
[[nodiscard]] std::string explorerAddressUrl(const ChainConfig& cfg, std::string_view address);

/// The Bitcoin address parameters for `cfg.testnet`.
[[nodiscard]] BtcNetwork btcNetwork(const ChainConfig& cfg);

/// The base of the TronScan API of the network served by the TRON API base `tronApi`, or none.
[[nodiscard]] std::optional<std::string> tronScanApiFor(std::string_view tronApi);

/// The account's single addresses: `eth` and `bsc` the same EVM address of `xpubs.evm`, `tron`
/// the TRON address of `xpubs.tron`, each at 0/0. Raises std::invalid_argument when the record
/// lacks a key or a key does not parse.
[[nodiscard]] ChainAddresses chainAddresses(const Json& account);

/// The account's Bitcoin extended public key for `mode`: `xpubs.btc` on the main networks,
/// `xpubs.btcTest` on the test networks. Raises std::invalid_argument when the account record
/// lacks it.
[[nodiscard]] std::string btcXpubFor(const Json& account, std::string_view mode);

/// The record of `cfg` as JSON, fields in table order; optional fields appear only when set,
/// and only the fields of the record's kind.
[[nodiscard]] Json chainConfigJson(const ChainConfig& cfg);

}  // namespace quarnel
