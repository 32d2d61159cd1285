#pragma once
// Bitcoin from the command line: addresses at a chosen index and branch, and PSBTs of plans
// exported to another signer and broadcast once it has signed them.

#include <memory>

#include "app/engine.h"
#include "app/plan_store.h"
#include "app/router.h"

namespace quarnel::app {

/// btcAddress, exportPsbt, broadcastPsbt, over the plans of prepareTransfer.
void registerBtcCommands(Router& router, Engine& engine, std::shared_ptr<PlanStore> plans);

}  // namespace quarnel::app
