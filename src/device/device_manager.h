#pragma once
// The one shared device session of a run: opened on first use, reused while its line stays
// open, replaced by a new one after the line is gone.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "device/session.h"
#include "device/transport.h"
#include "wallet/accounts.h"

namespace quarnel::device {

/// What the device hands over when a cold wallet is paired.
struct DeviceXpubs {
  std::uint32_t fingerprint = 0;  ///< BIP32 master-key fingerprint
  AccountXpubs xpubs;
};

class DeviceManager {
 public:
  /// A manager whose sessions use transports from `opener`.
  explicit DeviceManager(TransportOpener opener) : opener_(std::move(opener)) {}
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  /// The shared open session: the existing one while its line is open, else a new one that
  /// answered PING. Transport errors and ping failures reach the caller; a session whose
  /// ping failed is closed again. Callers arriving while a connection is being made share it.
  [[nodiscard]] Task<std::shared_ptr<DeviceSession>> connectDevice();
  /// The device's master fingerprint and account keys (PING, then XPUB). Raises "Пристрій
  /// дав неповну відповідь" when a key is missing or empty, and DeviceError "proto" when a
  /// value is not a fingerprint or an account "xpub" key.
  [[nodiscard]] Task<DeviceXpubs> readDeviceXpubs();
  /// The address the device shows for `path` (a key path); compare it with the derivation
  /// without regard to letter case. Raises UserError "Bad path …" for a malformed path.
  [[nodiscard]] Task<std::string> deviceAddress(std::string path);

  /// Drops what the user no longer waits for: a readDeviceXpubs under way fails with
  /// DeviceError "cancelled" before it asks the device, and a request the device holds for
  /// confirmation is cancelled there (its call fails the same way). Whether a request was
  /// waiting on the device.
  [[nodiscard]] Task<bool> cancelPending();

  /// The shared session, when one exists (it may be closed).
  [[nodiscard]] std::shared_ptr<DeviceSession> session() const { return shared_; }

 private:
  TransportOpener opener_;
  std::shared_ptr<DeviceSession> shared_;
  bool connecting_ = false;
  std::uint64_t cancellations_ = 0;
  std::vector<Promise<std::shared_ptr<DeviceSession>>> connectWaiters_;
};

/// Reads an XPUB result: space-separated key=value items with fp, evm, tron, btc, btcTest.
/// Raises as readDeviceXpubs does.
[[nodiscard]] DeviceXpubs parseXpubResult(std::string_view result);

}  // namespace quarnel::device
