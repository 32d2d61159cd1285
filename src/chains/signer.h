#pragma once
// The signers of plans: the in-memory signer of a hot wallet and the device of a cold one
// implement the same three operations, so signing and broadcasting never care which it is.

#include <array>
#include <cstdint>

#include "chains/evm/transaction.h"
#include "chains/transfer_plan.h"
#include "core/hex.h"
#include "core/task.h"
#include "wallet/hd_signer.h"

namespace quarnel {

/// The 65-byte TRON signature: r ‖ s ‖ (27 + recovery id).
using TronSignature = std::array<std::uint8_t, 65>;

class Signer {
 public:
  virtual ~Signer() = default;
  /// The signature of the plan's `sighash`.
  [[nodiscard]] virtual Task<evm::EvmSignature> signEvm(const EvmPlan& plan) = 0;
  /// The signature of the plan's `txid`.
  [[nodiscard]] virtual Task<TronSignature> signTron(const TronPlan& plan) = 0;
  /// The plan's PSBT with a signature on every input.
  [[nodiscard]] virtual Task<Bytes> signBtc(const BtcPlan& plan) = 0;
};

/// A hot wallet's HdSigner as a Signer; the HdSigner must outlive it and is wiped by its owner.
class HdPlanSigner final : public Signer {
 public:
  explicit HdPlanSigner(const HdSigner& signer) : signer_(signer) {}

  /// ECDSA of the 32 bytes of `sighash` (not hashed again) by the key at `path`, low-S.
  /// Throws std::logic_error when the plan's digest is not that of its transaction or the key
  /// is not the plan's sender.
  [[nodiscard]] Task<evm::EvmSignature> signEvm(const EvmPlan& plan) override;
  /// ECDSA of the 32 bytes of `txid` by the key at `path`, low-S, packed as the 65-byte form.
  /// Throws std::logic_error as signEvm.
  [[nodiscard]] Task<TronSignature> signTron(const TronPlan& plan) override;
  /// btc::signPsbt of the plan.
  [[nodiscard]] Task<Bytes> signBtc(const BtcPlan& plan) override;

 private:
  const HdSigner& signer_;
};

/// Packs r, s and a recovery id of 0 or 1 as the 65-byte TRON signature.
[[nodiscard]] TronSignature packTronSignature(const std::array<std::uint8_t, 32>& r,
                                              const std::array<std::uint8_t, 32>& s, int recovery);

}  // namespace quarnel
