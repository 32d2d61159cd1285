#pragma once
// The commands that reach the signing device.

#include "app/router.h"
#include "device/device_manager.h"

namespace quarnel::app {

/// The pairing data as a JSON object for addDeviceWallet: {fingerprint, xpubs: {evm, tron, btc,
/// btcTest}}.
[[nodiscard]] Json deviceXpubsJson(const device::DeviceXpubs& xpubs);

/// deviceSupported, connectDevice, readDeviceXpubs, deviceAddress; `supported` tells whether
/// this program has a link to the device at all.
void registerDeviceCommands(Router& router, device::DeviceManager& device, bool supported);

}  // namespace quarnel::app
