#pragma once
// The commands behind the settings dialog that the state, wallet and backend commands do not
// already cover: what the dialog shows, its two switches, the Telegram link's end points and
// removing a wallet with everything that belongs to it.

#include "app/engine.h"
#include "app/router.h"

namespace quarnel::app {

/// The automatic lock's choices in minutes, in the order the selector lists them; 0 is never.
inline constexpr int kAutoLockChoices[] = {5, 10, 30, 60, 0};

/// settingsView, saveSwitch, tgConfirm, tgDisconnect and removeWalletFromApp.
void registerSettingsCommands(Router& router, Engine& engine);

}  // namespace quarnel::app
