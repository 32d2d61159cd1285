#pragma once
// SLIP-39 backup shares: the general splitter and combiner, and the backup of a hot wallet's
// phrase and its restoring. Shares and phrases are answered for the user to write down or to
// save; nothing of them is stored.

#include "app/engine.h"
#include "app/router.h"

namespace quarnel::app {

/// slip39Split, slip39Combine, seedBackupInfo, splitSeed, restoreSeed.
void registerShamirCommands(Router& router, Engine& engine);

}  // namespace quarnel::app
