/*
 * Bridges router commands to the device manager: a handler awaits the manager and turns its result
 * into JSON. The session and a waiting request live in the manager, not in the handlers, so
 * cancelDeviceRequest can end a request that another command started. The manager is captured by
 * reference and has to outlive the router's handlers.
 */
#include "app/device_commands.h"

#include "core/json.h"
#include "wallet/accounts.h"

namespace quarnel::app {

Json deviceXpubsJson(const device::DeviceXpubs& xpubs) {
  Json out = Json::object();
  out["fingerprint"] = xpubs.fingerprint;
  out["xpubs"] = xpubsToJson(xpubs.xpubs);
  return out;
}

void registerDeviceCommands(Router& router, device::DeviceManager& device, bool supported) {
  // The flag is copied at registration, so the answer stays the same for as long as the handler
  // exists.
  router.add("deviceSupported", "{}", "whether this program can reach a signing device",
             [supported](const Json&) -> Task<Json> { co_return supported; });
  router.add("connectDevice", "{}",
             "opens the session with the signing device (or reuses it): {version, state}",
             [&device](const Json&) -> Task<Json> {
               auto session = co_await device.connectDevice();
               Json out = Json::object();
               out["version"] = session->version();
               out["state"] = session->state();
               co_return out;
             });
  router.add("readDeviceXpubs", "{}",
             "the device's fingerprint and account keys, for addDeviceWallet",
             [&device](const Json&) -> Task<Json> {
               co_return deviceXpubsJson(co_await device.readDeviceXpubs());
             });
  router.add("cancelDeviceRequest", "{}",
             "drops the pairing under way: the request waiting for confirmation on the device is "
             "cancelled and fails with «Скасовано»: {cancelled} (false when nothing waited there)",
             [&device](const Json&) -> Task<Json> {
               Json out = Json::object();
               out["cancelled"] = co_await device.cancelPending();
               co_return out;
             });
  router.add("deviceAddress", "{path}",
             "the address the device shows for a key path, e.g. m/44'/60'/0'/0/0",
             [&device](const Json& args) -> Task<Json> {
               // The argument is evaluated before the call, so a missing path fails before the
               // device is asked.
               co_return co_await device.deviceAddress(requireString(args, "path"));
             });
}

}  // namespace quarnel::app
