#pragma once
// The commands of the approvals list, the outside-transfer monitor and the security log.

#include <memory>

#include "app/history_loader.h"
#include "app/monitor.h"
#include "app/router.h"

namespace quarnel::app {

class Engine;

/// approvalsFor, loadApprovals, approvalsView, reloadApprovalsLater, runMonitor,
/// recordOwnTransaction and securityLog. Installs recordOwnTransaction as the sent hook, the
/// monitor's pass every 180000 ms while unlocked and once after every unlock.
std::shared_ptr<Monitor> registerMonitorCommands(Router& router, Engine& engine,
                                                 std::shared_ptr<HistoryLoader> history);

}  // namespace quarnel::app
