#pragma once
// EVM history and approval logs for chains without a Blockscout instance: the Etherscan API v2
// when the profile has an Etherscan key, else the service backend's indexer.

#include <optional>
#include <string>

#include "chains/access.h"
#include "chains/network.h"
#include "core/json.h"
#include "core/task.h"

namespace quarnel {

/// The keccak-256 topic of the ERC-20 Approval event.
inline constexpr const char* kApprovalTopic =
    "0x8c5be1e5ebec7d5bd14f71427d1e84f3dd0314c0f7b2291e5b200ac8c7c3b925";

/// "0x" + the address's 40 hex digits in lower case, left-padded with zeros to 64 digits.
[[nodiscard]] std::string addressTopic(const std::string& address);

/// `kind` "history" gives {txs, tokens}, "approvals" gives {logs}, for `address` on `cfg`.
/// With an Etherscan key: the Etherscan API v2 (history: txlist and tokentx at once, 50 newest
/// each; an error answer of txlist raises its text as UserError). Else, with a backend base:
/// the backend's /evm/{kind}, whose success clears evmIndexerDown and whose 503 or 400 sets it
/// and gives nothing. With neither, nothing.
[[nodiscard]] Task<std::optional<Json>> evmIndexer(ChainAccess& access, std::string kind,
                                                   const ChainConfig& cfg, std::string address);

}  // namespace quarnel
