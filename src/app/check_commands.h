#pragma once
// The commands of USDT checks: the code and link operations, the check records of the open
// profile, creating and funding a check through the shared review step, showing its link,
// taking it back, and claiming a check from its code (which needs no password).

#include <memory>

#include "app/plan_store.h"
#include "app/router.h"

namespace quarnel::app {

class Engine;

/// newCheckKey, checkAddress, encodeCheckCode, parseCheckCode, checkLink, checkBalance,
/// claimCheck, checkForm, listChecks, checkStatus, prepareCheck, fundCheck, checkShare,
/// revokeCheck, claimPrefill. Plans go into `plans`, signed by signAndSend.
void registerCheckCommands(Router& router, Engine& engine, std::shared_ptr<PlanStore> plans);

}  // namespace quarnel::app
