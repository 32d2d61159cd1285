#pragma once
// Token spending approvals of a wallet: ERC-20 allowances on Ethereum and BNB Smart Chain, found
// from the owner's Approval logs and the configured token × spender pairs and read back from the
// node; TRC20 approvals on TRON as TronScan lists them.

#include <optional>
#include <string>
#include <vector>

#include "chains/access.h"
#include "chains/network.h"
#include "core/amount.h"
#include "core/json.h"
#include "core/task.h"

namespace quarnel {

/// Most (token, spender) pairs read per EVM chain.
inline constexpr std::size_t kMaxApprovalPairs = 300;
/// TronScan's page size for the approvals list.
inline constexpr int kTronScanApprovalPage = 50;

/// One approval of the list.
struct ApprovalRecord {
  std::string chain;  ///< "eth", "bsc" or "tron"
  std::string token;  ///< EIP-55 on EVM chains, base58 on TRON
  std::string symbol;
  int decimals = 0;
  std::string spender;
  std::optional<std::string> spenderName;
  Amount amount = 0;  ///< above zero
  bool unlimited = false;
};

/// The approvals of one chain. `complete` is false when a source could not be read (the logs
/// indexer failed or is down, an allowance read failed in transport), so that an approval the
/// list lacks may still exist.
struct ApprovalList {
  std::vector<ApprovalRecord> records;
  bool complete = true;
};

/// Whether an EVM allowance counts as unlimited: at or above 2^96.
[[nodiscard]] bool isUnlimitedAllowance(const Amount& allowance);

/// The record as JSON: {chain, token, symbol, decimals, spender, spenderName?, amount (decimal
/// text), unlimited}.
[[nodiscard]] Json approvalRecordJson(const ApprovalRecord& record);
/// The approval key the monitor compares: chain, token and spender joined by colons, lower-cased.
[[nodiscard]] std::string approvalKey(const ApprovalRecord& record);

/// The allowances of `owner` on `cfg` (an EVM chain) above zero, in pair order: the pairs of
/// the Approval logs (Blockscout when the chain has one, else evmIndexer), then every configured
/// token with every listed spender, the first 300 of them. Never raises for a failing source.
[[nodiscard]] Task<ApprovalList> evmApprovals(ChainAccess& access, const ChainConfig& cfg,
                                              std::string owner);
/// TronScan's project approvals of `owner` with an amount other than "0"; an empty list on a
/// network without a TronScan API. Raises the request's error.
[[nodiscard]] Task<ApprovalList> tronApprovals(ChainAccess& access, const ChainConfig& cfg,
                                               std::string owner);
/// The approvals of `account` on `chain` in `mode`: evmApprovals, tronApprovals, or an empty
/// list for Bitcoin. Raises std::invalid_argument for an unknown chain.
[[nodiscard]] Task<ApprovalList> approvalsFor(ChainAccess& access, Json account, std::string mode,
                                              std::string chain);

}  // namespace quarnel
