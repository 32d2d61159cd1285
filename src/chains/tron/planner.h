#pragma once
// TRON transfers and resources: TRX and TRC20 sends with their bandwidth and energy estimate,
// staking for energy, unstaking, withdrawing, revoking TRC20 approvals, and the broadcast.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chains/access.h"
#include "chains/network.h"
#include "chains/signer.h"
#include "chains/transfer_plan.h"
#include "chains/tron/transaction.h"
#include "core/amount.h"
#include "core/json.h"
#include "core/task.h"

namespace quarnel::tron {

/// Staked TRX on its way back: `amount` sun, withdrawable from `at` (milliseconds).
struct TronUnfreezing {
  Amount amount = 0;
  std::int64_t at = 0;
};

/// An account's resources and the chain's prices.
struct TronResources {
  Amount trx = 0;
  std::int64_t energyLimit = 0;
  std::int64_t energyUsed = 0;
  std::int64_t netLimit = 0;  ///< free plus staked bandwidth
  std::int64_t netUsed = 0;
  Amount stakedEnergy = 0;
  Amount stakedBandwidth = 0;
  std::vector<TronUnfreezing> unfreezing;  ///< still in the future
  Amount withdrawable = 0;                 ///< expired unfreezes
  double energyPerTrx = 0;                 ///< TotalEnergyLimit / TotalEnergyWeight
  std::int64_t energyFeeSun = 100;         ///< getEnergyFee
  std::int64_t netFeeSun = 1000;           ///< getTransactionFee
};

/// The record as JSON: amounts as decimal text.
[[nodiscard]] Json tronResourcesJson(const TronResources& resources);

/// POST /wallet/getaccount, /wallet/getaccountresource and /wallet/getchainparameters one after
/// the other; unfreezes are split by the loop's clock.
[[nodiscard]] Task<TronResources> tronResources(ChainAccess& access, const ChainConfig& cfg,
                                                std::string address);

/// The block a new transaction refers to (POST /wallet/getnowblock).
[[nodiscard]] Task<TronBlockRef> blockReference(ChainAccess& access, const ChainConfig& cfg);

/// A TRX or TRC20 send from the account's address.
struct TronTransfer {
  std::string from;
  std::string to;     ///< as typed
  Amount amount = 0;  ///< ignored with `max`
  std::optional<TokenConfig> token;
  bool max = false;
  bool allowLowTrx = false;
};

/// The plan of a send: recipient and owner-permission checks, the account's resources,
/// bandwidth and energy, the TRC20 simulation, the fee limit (capped at 150 TRX), the
/// activation fee, the balance checks.
[[nodiscard]] Task<TronPlan> prepareTronTransfer(ChainAccess& access, const ChainConfig& cfg,
                                                 TronTransfer transfer);

/// A staking or revocation request: type "stake" or "unstake" with `amount`, "withdraw", or
/// "revoke" with `token`, `spender` and `symbol`.
struct TronResourceRequest {
  std::string type;
  Amount amount = 0;
  std::string token;
  std::string spender;
  std::string symbol;
};

/// The plan of a staking transaction or a revocation.
[[nodiscard]] Task<TronPlan> prepareTronResourceTx(ChainAccess& access, const ChainConfig& cfg,
                                                   std::string owner, TronResourceRequest request);

/// Broadcasts the raw transaction with its signature (POST /wallet/broadcasthex) and gives the
/// transaction id. A refusal raises "TRON відхилив транзакцію: {0}" with the node's reason
/// (decoded when it comes as hex).
[[nodiscard]] Task<std::string> broadcastTron(ChainAccess& access, const ChainConfig& cfg,
                                              std::string rawHex, TronSignature signature);

/// The reason of a refused broadcast: `message`, else `code`, else "невідома помилка"; text
/// of hexadecimal digits decoded to UTF-8.
[[nodiscard]] std::string rejectionReason(const Json& answer);

/// An integer grouped by thousands as the Ukrainian number format writes it (no-break spaces).
[[nodiscard]] std::string groupedUk(const Amount& value);

}  // namespace quarnel::tron
