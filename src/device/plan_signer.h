#pragma once
// The device as the Signer of transfer plans: a cold wallet's plans go to the device, and the
// Bitcoin signatures it returns are checked against the plan before they are used.

#include "chains/signer.h"
#include "device/device_signer.h"

namespace quarnel::device {

class DevicePlanSigner final : public Signer {
 public:
  /// A Signer over `device`, which must outlive it.
  explicit DevicePlanSigner(DeviceSigner& device) : device_(device) {}

  /// SIGNEVM of the plan's path and unsigned transaction; raises as DeviceSigner::signEvm.
  [[nodiscard]] Task<evm::EvmSignature> signEvm(const EvmPlan& plan) override;
  /// SIGNTRON of the plan's path and raw transaction; raises as DeviceSigner::signTron.
  [[nodiscard]] Task<TronSignature> signTron(const TronPlan& plan) override;
  /// SIGNBTC of the plan's PSBT (refused above 15000 hex characters before anything is sent),
  /// then btc::applyDeviceBtcSignatures.
  [[nodiscard]] Task<Bytes> signBtc(const BtcPlan& plan) override;

 private:
  DeviceSigner& device_;
};

}  // namespace quarnel::device
