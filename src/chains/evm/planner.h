#pragma once
// EVM transfers: native and token sends, contract calls, the gas-free token send that a sponsor
// pays for on BNB Smart Chain, and the broadcast.

#include <optional>
#include <string>

#include "chains/access.h"
#include "chains/network.h"
#include "chains/transfer_plan.h"
#include "core/amount.h"
#include "core/task.h"

namespace quarnel::evm {

/// A node answers sponsored transactions within this, polled every kReceiptPollMs.
inline constexpr Millis kSponsoredWaitMs = 60000;
inline constexpr Millis kReceiptPollMs = 3000;

/// The fee fields of a transaction about to be built.
struct FeeQuote {
  std::string type;  ///< "eip1559" or "legacy"
  Amount maxFeePerGas = 0;
  Amount maxPriorityFeePerGas = 0;
  Amount gasPrice = 0;
};

/// "0x" and the hex digits of a quantity without leading zeros ("0x0" for zero).
[[nodiscard]] std::string quantityHex(const Amount& value);

/// For an EIP-1559 chain: base fee = the latest block's baseFeePerGas (a block without one
/// fails), priority = eth_maxPriorityFeePerGas or, when that fails, eth_gasPrice − base fee (0
/// when negative), max fee = base × 12 / 10 + priority. Otherwise the legacy eth_gasPrice.
[[nodiscard]] Task<FeeQuote> quoteFees(ChainAccess& access, const ChainConfig& cfg);

/// The sponsor's name when the chain's paymaster agrees to pay for this call
/// (pm_isSponsorable: `sponsorable` or `Sponsorable` true; the name from sponsorName,
/// SponsorName, SponsorPolicy, else "MegaFuel"); nothing otherwise and on any failure.
[[nodiscard]] Task<std::optional<std::string>> isSponsorable(ChainAccess& access,
                                                             const ChainConfig& cfg,
                                                             std::string from, std::string to,
                                                             std::string data, Amount gas);

/// A native or token send from `from` (the account's address) to `to` as typed.
struct EvmTransfer {
  std::string from;
  std::string to;
  Amount amount = 0;  ///< ignored with `max`
  std::optional<TokenConfig> token;
  bool max = false;
};

/// The plan of a send (see the header of each check in the source): recipient, nonce and
/// balance, token balance, gas (×13/10 of the estimate, 21000 to addresses without code), fees,
/// `max`, the sponsored path only when the wallet cannot pay, the balance check.
[[nodiscard]] Task<EvmPlan> prepareEvmTransfer(ChainAccess& access, const ChainConfig& cfg,
                                               EvmTransfer transfer);

/// An arbitrary contract call.
struct ContractCall {
  std::string from;
  std::string to;
  Bytes data;
  Amount value = 0;
  std::string action;  ///< translated line shown on review
};

/// The plan of a contract call: gas ×13/10 of the estimate, fees, "Недостатньо {0} на комісію"
/// when the balance does not cover fee and value.
[[nodiscard]] Task<EvmPlan> prepareContractCall(ChainAccess& access, const ChainConfig& cfg,
                                                ContractCall call);

/// Whether eth_getCode of the address is neither empty nor "0x".
[[nodiscard]] Task<bool> isContract(ChainAccess& access, const ChainConfig& cfg,
                                    std::string address);

/// Broadcasts a signed transaction ("0x" hex) and gives its hash: to the node at once, or, when
/// sponsored, to the paymaster and then waiting for the receipt on the node ("Транзакцію
/// відхилено мережею" for a failed one; the not-in-a-block text after 60000 ms).
[[nodiscard]] Task<std::string> sendEvm(ChainAccess& access, const ChainConfig& cfg,
                                        std::string signedHex, bool sponsored);

}  // namespace quarnel::evm
