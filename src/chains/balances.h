#pragma once
// What the portfolio shows of a chain: the receive address and the balances of the native coin
// and the configured tokens, read afresh from the public services.

#include <optional>
#include <string>
#include <vector>

#include "chains/access.h"
#include "chains/btc/scan.h"
#include "chains/network.h"
#include "core/amount.h"
#include "core/json.h"
#include "core/task.h"

namespace quarnel {

struct Balance {
  std::string chain;
  std::string symbol;
  int decimals = 0;
  Amount amount = 0;
  std::optional<std::string> token;  ///< the contract; absent for the native coin
};

struct ChainSnapshot {
  std::string chain;
  std::string receive;            ///< empty for Bitcoin when loading failed
  std::vector<Balance> balances;  ///< native first, then tokens in table order; empty on failure
  std::optional<BtcWalletState> btc;
  std::optional<std::string> error;  ///< the failure's message
};

/// The account's single address on an account-based chain: the EVM address of `xpubs.evm` for
/// kind "evm", the TRON address of `xpubs.tron` for kind "tron", both at 0/0. Raises
/// std::invalid_argument for a record without valid keys or a Bitcoin chain.
[[nodiscard]] std::string singleAddress(const Json& account, const ChainConfig& cfg);

/// At once: eth_getBalance of `address` and ERC-20 balanceOf on each configured token. Any
/// failing request fails the whole call.
[[nodiscard]] Task<std::vector<Balance>> evmBalances(ChainAccess& access, const ChainConfig& cfg,
                                                     std::string address);

/// /wallet/getaccount (TRX, 0 for an account never activated), then balanceOf on each token,
/// one after the other through the TRON queue. Any failure fails the whole call.
[[nodiscard]] Task<std::vector<Balance>> tronBalances(ChainAccess& access, const ChainConfig& cfg,
                                                      std::string address);

/// The snapshot of `chainKey` for `account` (an account record with its `xpubs`) in `mode`.
/// Never raises: any failure becomes a snapshot with `error` and no balances.
[[nodiscard]] Task<ChainSnapshot> loadChain(ChainAccess& access, Json account, std::string mode,
                                            std::string chainKey);

/// The records as JSON: amounts as decimal text; optional fields only when present.
[[nodiscard]] Json balanceJson(const Balance& balance);
[[nodiscard]] Json chainSnapshotJson(const ChainSnapshot& snapshot);

}  // namespace quarnel
