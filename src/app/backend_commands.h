#pragma once

#include "app/router.h"
#include "core/json.h"
#include "core/task.h"

namespace quarnel::app {

class Engine;

/// The watched addresses of the main profile (every wallet's Ethereum, BNB Smart Chain and TRON
/// addresses; the current wallet's Bitcoin outputs and next receive address on the main
/// network, at most 10) sent to the service backend for the Telegram bot. Only with
/// settings.tgCode in the main profile; a 404 means the bot link is gone: tgCode is cleared and
/// saved. Gives {registered: count} or {skipped: reason}; other failures raise.
[[nodiscard]] Task<Json> registerWatchedAddresses(Engine& engine);

/// serviceInfo, energyQuote, energyOrder, onrampUrl, checkQuote, checkRegister, checkEnergy,
/// exchangeData, tgLink, tgStatus, tgUnlink, watchSet, watchOwn, legacyCreate, legacyPing,
/// legacyDelete, legacyClaim and registerWatchedAddresses; and the registration's triggers:
/// unlock, a wallet added, removed or renamed, and every 1800000 ms while unlocked.
void registerBackendCommands(Router& router, Engine& engine);

}  // namespace quarnel::app
