#pragma once
// The Bitcoin vault's commands: turning it on with a recovery phrase, deposits through the shared
// review and signing of plans, withdrawals (the pre-signed unvault, then the completion after the
// delay), the sweep with the recovery phrase, deposit statuses with the alarm about withdrawals
// that this program did not start, and turning it off.

#include <memory>

#include "app/plan_store.h"
#include "app/router.h"
#include "core/json.h"
#include "core/task.h"

namespace quarnel::app {

class Engine;

/// setupVault, vaultView, createDeposit, locateVaultOutput, presignUnvaults,
/// checkDepositIntegrity, chooseUnvault, startUnvault, buildCompletion, completeWithdrawal,
/// buildSweep, sweepVault, depositStatus, refreshVaults, removeDeposit, disableVault,
/// vaultWatchAddresses; the refresh every 600000 ms and after every unlock.
void registerVaultCommands(Router& router, Engine& engine, std::shared_ptr<PlanStore> plans);

/// Up to 20 {address, label} pairs of the main network's vault and staging addresses that still
/// hold or may hold coins, for the watch registration.
[[nodiscard]] Json vaultWatchAddresses(Engine& engine);

}  // namespace quarnel::app
