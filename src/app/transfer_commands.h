#pragma once
// The commands of transfers. Plans stay in the engine: a prepare command answers the plan for
// review together with an id, and signing names that id, so what is signed is exactly what was
// reviewed. A plan is kept after a failed attempt and dropped after its broadcast.

#include "app/router.h"

namespace quarnel::app {

class Engine;

/// prepareTransfer, prepareContractCall, prepareRevoke, prepareTronResourceTx, signAndSend,
/// dropPlan, isEvmAddress, isTronAddress, isBtcAddress, isContract, btcFeeRates, tronResources,
/// and the Bitcoin commands over the same plans (btc_commands.h).
void registerTransferCommands(Router& router, Engine& engine);

}  // namespace quarnel::app
