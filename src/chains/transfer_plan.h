#pragma once
// The transfer plan: everything a transaction needs to be reviewed, signed and broadcast.
// A plan is complete: signing needs nothing but the plan, and the review shows nothing that
// is not in it. One kind per chain family.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "chains/evm/transaction.h"
#include "chains/network.h"
#include "core/amount.h"
#include "core/json.h"

namespace quarnel {

struct EvmPlan {
  std::string chain;
  std::int64_t chainId = 0;
  std::string path;  ///< signing key path: the EVM account path + "/0/0"
  std::string from;  ///< checksummed
  std::string to;    ///< the recipient (also for token sends), or the called contract
  std::string symbol;
  int decimals = 18;
  Amount amount = 0;  ///< sent amount; for contract calls the attached native value
  std::optional<TokenConfig> token;
  Amount maxFee = 0;  ///< gas × max fee per gas (or gas price); 0 when sponsored
  std::string feeSymbol;
  evm::EvmTx tx;
  std::string unsignedHex;  ///< "0x" + hex of the unsigned serialisation
  std::string sighash;      ///< "0x" + hex of its keccak-256
  std::optional<std::string> sponsor;
  std::optional<std::string> action;  ///< for contract calls: the line shown instead of an amount
};

struct TronPlan {
  std::string chain = "tron";
  std::string path;  ///< the TRON account path + "/0/0"
  std::string from;
  std::string to;  ///< recipient; for staking the sender; for a revocation the token contract
  std::string symbol = "TRX";
  int decimals = 6;
  Amount amount = 0;
  std::optional<TokenConfig> token;
  Amount estFee = 0;  ///< expected TRX burn, sun
  Amount maxFee = 0;  ///< the most that can be burned, sun
  std::string feeSymbol = "TRX";
  std::string rawHex;
  std::string txid;
  std::vector<std::string> notes;
  std::optional<Amount> trxBalance;        ///< transfers only
  std::optional<std::int64_t> energyNeed;  ///< TRC20 transfers only
  std::optional<std::int64_t> energyHave;  ///< TRC20 transfers only
  std::optional<bool> feeShort;            ///< TRC20 transfers only
  std::optional<std::string> action;       ///< staking and revocation only
};

struct BtcChange {
  std::string address;
  std::string path;
  Amount amount = 0;
};

struct BtcPlan {
  std::string chain = "btc";
  std::string to;  ///< as typed, trimmed
  std::string symbol = "BTC";
  int decimals = 8;
  Amount amount = 0;  ///< paid to the recipient, satoshi
  Amount fee = 0;
  Amount maxFee = 0;  ///< equal to fee
  std::string feeSymbol = "BTC";
  std::int64_t feeRate = 0;  ///< satoshi per virtual byte
  std::int64_t inputs = 0;
  std::optional<BtcChange> change;
  std::string psbtHex;
  std::string txid;
};

using TransferPlan = std::variant<EvmPlan, TronPlan, BtcPlan>;

/// "evm", "tron" or "btc".
[[nodiscard]] std::string planKind(const TransferPlan& plan);
/// The plan's chain key.
[[nodiscard]] const std::string& planChain(const TransferPlan& plan);

/// The record a review shows: `kind` first, then the fields of the kind in table order;
/// amounts as decimal text; optional fields only when present.
[[nodiscard]] Json planJson(const TransferPlan& plan);

/// The record of a token as the network table writes it: symbol, address, decimals.
[[nodiscard]] Json tokenJson(const TokenConfig& token);

}  // namespace quarnel
