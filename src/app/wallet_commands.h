#pragma once
// The commands of the passwords, accounts, duress profile and daily limit. No answer carries a
// secret except a phrase the user must see: a new phrase to write down, a new decoy, and the
// seed that the settings screen shows on request with the password.

#include "app/engine.h"
#include "app/router.h"

namespace quarnel::app {

/// setAppPassword, checkAppPassword, verifySecret, unlockWithPassword, lockWallet,
/// changeAppPassword, decryptSeed; generateMnemonic, normalizeMnemonic, isValidMnemonic,
/// seedRoot, accountXpubs, makeHotAccount, newAccountId, childPublicKey, evmAddress,
/// tronAddress, keyPath, evmSigningPath, tronSigningPath, parsePath; addHotWallet,
/// addDeviceWallet, renameWallet, removeWallet, walletAddresses; setupDuress, removeDuress,
/// setDailyLimit, checkLimitCode, spentLast24h, limitCheckNeeded.
void registerWalletCommands(Router& router, Engine& engine);

}  // namespace quarnel::app
