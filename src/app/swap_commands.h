#pragma once
// Swaps from the page and the command line: the swap tokens and fee, quotes kept in the engine
// by id (the route is passed back to the aggregator as it came, and the page cannot alter it),
// the approvals, the swap plan, and the whole sequence under one plan id: the approvals signed
// and mined first, then a fresh quote checked against the first and the swap itself.

#include <memory>

#include "app/plan_store.h"
#include "app/router.h"

namespace quarnel::app {

class Engine;

/// swapTokens, swapFeeSetting, getSwapQuote, minimumOut, approvalPlans, buildSwapPlan,
/// prepareSwap, waitForSuccess, over the plans of the transfer commands.
void registerSwapCommands(Router& router, Engine& engine, std::shared_ptr<PlanStore> plans);

}  // namespace quarnel::app
