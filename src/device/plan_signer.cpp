/*
 * Adapts transfer plans to the device signer: each method copies the fields the device needs into
 * a named input, awaits the answer and converts it to the type the Signer interface promises. EVM
 * and TRON signatures pass through unchanged, while Bitcoin ones are first combined with the plan.
 */
#include "device/plan_signer.h"

#include "chains/btc/signing.h"

namespace quarnel::device {

Task<evm::EvmSignature> DevicePlanSigner::signEvm(const EvmPlan& plan) {
  // Named inputs: gcc 12 destroys braced temporaries inside co_await expressions twice.
  EvmSigningInput input{plan.path, plan.unsignedHex, plan.from};
  const DeviceSignature signature = co_await device_.signEvm(std::move(input));
  co_return evm::EvmSignature{signature.r, signature.s, signature.recovery};
}

Task<TronSignature> DevicePlanSigner::signTron(const TronPlan& plan) {
  TronSigningInput input{plan.path, plan.rawHex, plan.from};
  co_return co_await device_.signTron(std::move(input));
}

Task<Bytes> DevicePlanSigner::signBtc(const BtcPlan& plan) {
  BtcSigningInput input{plan.psbtHex};
  const std::vector<DeviceBtcSignature> answer = co_await device_.signBtc(std::move(input));
  std::vector<btc::InputSignature> signatures;
  signatures.reserve(answer.size());
  for (const DeviceBtcSignature& item : answer)
    signatures.push_back({item.index, item.publicKey, item.signature});
  // The device returns only index, key and signature per input, so the plan is needed again here.
  co_return btc::applyDeviceBtcSignatures(plan, signatures);
}

}  // namespace quarnel::device
