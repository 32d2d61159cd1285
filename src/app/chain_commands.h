#pragma once
// The commands that read the chains: balances and history of the current account.

#include "app/router.h"
#include "chains/access.h"
#include "wallet/state.h"

namespace quarnel::app {

/// loadChain, loadChains and fetchHistory. Each works on the current account of the open
/// profile (unlocked) and its `mode`, or on an `account` record ({xpubs: {...}}) and `mode`
/// given in the arguments. The Bitcoin state of the latest load of an account is kept, so that
/// its history does not rescan.
void registerChainCommands(Router& router, WalletState& wallet, ChainAccess& access);

}  // namespace quarnel::app
