#pragma once
// The commands over the open profile's state and the network table.

#include "app/router.h"
#include "core/json.h"
#include "wallet/state.h"

namespace quarnel::app {

/// What the page may see of AppState: the flags, the settings and the devnet base (null on
/// the public networks) always; accounts, the current account's id and the address book only
/// while unlocked. Vaults, checks and other records
/// that hold encrypted secrets never leave the engine.
[[nodiscard]] Json stateView(const WalletState& wallet);

/// Raises UserError "Гаманець заблоковано" unless the wallet is unlocked.
void requireUnlocked(const WalletState& wallet);

/// loadStartupState, appState, saveSettings, currentAccount, saveBookEntry, removeBookEntry.
void registerStateCommands(Router& router, WalletState& wallet);

/// chainOrder, chainConfig, networkTable, chainAddresses, explorerTxUrl, explorerAddressUrl;
/// `mode` defaults to the open profile's setting.
void registerNetworkCommands(Router& router, const WalletState& wallet);

}  // namespace quarnel::app
