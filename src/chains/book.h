#pragma once
// The address book with its addresses checked: an entry holds an address of its own chain on the
// network the wallet uses, so a payment to a saved name never goes to something else.

#include <string_view>

#include "chains/network.h"
#include "core/json.h"
#include "core/task.h"
#include "wallet/state.h"

namespace quarnel {

/// Whether the trimmed text is an address of the chain: an EVM address (isEvmAddress), a TRON
/// address, or a Bitcoin address of the chain's network.
[[nodiscard]] bool isAddressOf(const ChainConfig& cfg, std::string_view text);

/// WalletState::saveBookEntry after checking the entry's address against its chain in the open
/// profile's mode; raises UserError "Це не адреса мережі {0}" with the network's name, and then
/// stores nothing.
[[nodiscard]] Task<Json> saveCheckedBookEntry(WalletState& wallet, Json entry);

}  // namespace quarnel
