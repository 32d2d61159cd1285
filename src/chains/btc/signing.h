#pragma once
// Signing a Bitcoin plan's PSBT in memory or with the device's signatures, and turning the
// signed PSBT into the transaction that is broadcast, after checking it against the plan.

#include <cstdint>
#include <string>
#include <vector>

#include "chains/transfer_plan.h"
#include "core/hex.h"
#include "wallet/hd_signer.h"

namespace quarnel::btc {

/// One signed input as the device answers it.
struct InputSignature {
  std::uint32_t index = 0;
  Bytes publicKey;
  Bytes signature;  ///< DER and the sighash byte, as it goes into the PSBT
};

/// "m/" and the indices joined by "/", hardened ones as index − 2^31 followed by "'".
[[nodiscard]] std::string pathText(const std::vector<std::uint32_t>& path);

/// The plan's PSBT signed by `signer`: every input by the key of its first key origin (BIP143,
/// SIGHASH_ALL, low-S). Raises UserError "Вхід {0} без шляху ключа" for an input without a key
/// origin and "Вхід {0} належить іншому гаманцю" when its fingerprint is not the signer's or
/// the key at its path does not own the output it spends.
[[nodiscard]] Bytes signPsbt(const BtcPlan& plan, const HdSigner& signer);

/// The plan's PSBT with the device's signatures as partial signatures. Raises "Пристрій
/// підписав не всі входи транзакції" unless there is exactly one signature for every input, and
/// "Підпис пристрою не для цього гаманця" for a public key that is not among the key origins of
/// its input (or an index without an input).
[[nodiscard]] Bytes applyDeviceBtcSignatures(const BtcPlan& plan,
                                             const std::vector<InputSignature>& signatures);

/// The plan's own PSBT with the signatures of `signedPsbt`, the plan's PSBT as another wallet or an
/// offline signer gives it back: only its partial signatures, or a finalised input's P2WPKH
/// witness, are taken; everything else comes from the plan. Raises UserError "Не вдалося
/// прочитати PSBT" for bytes that are no PSBT, "Підписана транзакція не збігається з
/// підготовленою" when its transaction is not the plan's (inputs, outputs, amounts), "Вхід {0} не
/// підписано" for an input without a signature, and "Вхід {0} підписано ключем не цього
/// гаманця" for a signature by a key that is not among the input's key origins. finalizeBtc then
/// verifies each signature against the plan's keys and digests.
[[nodiscard]] Bytes applyForeignBtcSignatures(const BtcPlan& plan, ByteView signedPsbt);

/// The raw transaction hex of a signed PSBT, each input finalised as P2WPKH (signature, key).
/// Before anything is given out: every input must carry a valid signature of its own key over
/// its BIP143 digest and the id must be the plan's ("Підписана транзакція не збігається з
/// підготовленою"), and the fee must be the plan's ("Комісія підписаної транзакції змінилась").
[[nodiscard]] std::string finalizeBtc(const BtcPlan& plan, ByteView signedPsbt);

}  // namespace quarnel::btc
