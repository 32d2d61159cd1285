#pragma once
// The TRON energy page's engine side: the current wallet's TRON resources kept for the page,
// read again after 30000 ms or on request, one read at a time, with the figures it draws.

#include "app/router.h"

namespace quarnel::app {

class Engine;

/// energySnapshot and loadEnergyPage.
void registerEnergyCommands(Router& router, Engine& engine);

}  // namespace quarnel::app
