#pragma once
// The commands of transfers. Plans stay in the engine: a prepare command answers the plan for
// review together with an id, and signing names that id, so what is signed is exactly what was
// reviewed. A plan is kept after a failed attempt and dropped after its broadcast.

#include <memory>
#include <optional>
#include <string>

#include "app/plan_store.h"
#include "app/router.h"
#include "core/task.h"

namespace quarnel::app {

class Engine;

/// prepareTransfer, prepareContractCall, prepareRevoke, prepareTronResourceTx, signAndSend,
/// dropPlan, isEvmAddress, isTronAddress, isBtcAddress, isContract, btcFeeRates, tronResources,
/// and the Bitcoin commands over the same plans (btc_commands.h).
/// Gives the plans under review, which other features' prepare commands add to.
[[nodiscard]] std::shared_ptr<PlanStore> registerTransferCommands(Router& router, Engine& engine);

/// After a broadcast of `plan` (the stored plan or the one a step before signing made): a
/// hot wallet's payment enters the sent log that the daily limit counts, and the recipient goes
/// into the address book under `bookName` when given. Never raises: the transaction is out.
[[nodiscard]] Task<void> recordSent(Engine& engine, const StoredPlan& stored,
                                    const TransferPlan& plan, const std::string& txid, bool hot,
                                    std::optional<std::string> bookName);

}  // namespace quarnel::app
