#pragma once
// The commands of the poisoning analysis and of the history loader that applies it.

#include <memory>

#include "app/history_loader.h"
#include "app/router.h"

namespace quarnel::app {

class Engine;

/// sameAddress, lookalikeKey, isLookalike, knownAddressesFor, annotateHistory, checkRecipient,
/// loadHistory and historyCache. Gives the history loader, which the engine keeps.
std::shared_ptr<HistoryLoader> registerProtectCommands(Router& router, Engine& engine);

}  // namespace quarnel::app
