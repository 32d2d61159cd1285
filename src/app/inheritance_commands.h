#pragma once
// Inheritance arrangements: the owner's setup, renewal, period change and turning off, and the
// heir's claim. The code and the shares are answered once for the user to print or write
// down; only the `legacy` record (id, token, period, times) is stored.

#include "app/router.h"
#include "core/json.h"
#include "core/task.h"
#include "wallet/state.h"

namespace quarnel::app {

class Engine;

/// Renews every arrangement of the main profile with the service (legacyPing), in order; a
/// failure is kept as the record's pingError and the others are still renewed; a cancelled heir
/// request goes to the security log, a desktop notification and an error toast. Skipped while
/// locked, in the duress profile, and without records. Gives {renewed, failed} or {skipped}.
[[nodiscard]] Task<Json> renewInheritances(Engine& engine);

/// Whether the open profile holds an inheritance record for `accountId`.
[[nodiscard]] bool hasInheritance(const WalletState& wallet, const std::string& accountId);

/// Removes the arrangement of `accountId` at the service (an unknown one counts as removed) and
/// its record; nothing when the wallet has none. Raises the service's failure, record kept.
[[nodiscard]] Task<void> removeInheritanceOf(Engine& engine, std::string accountId);

/// createInheritanceKit, parseInheritanceCode, openInheritance, setupInheritance,
/// inheritanceStatus, renewInheritances, changeInheritancePeriod, turnOffInheritance and
/// claimInheritance; the renewal after every unlock and every 21600000 ms while unlocked.
void registerInheritanceCommands(Router& router, Engine& engine);

}  // namespace quarnel::app
