#pragma once
// Commands over src/crypto that need no wallet state: seed phrases.

#include "app/router.h"

namespace quarnel::app {

/// generateMnemonic and isValidMnemonic.
void registerCryptoCommands(Router& router);

}  // namespace quarnel::app
