/*
 * Signs a plan only once its parts agree: the stored digest must be the hash of the plan's own
 * transaction bytes, and the key at its path must give the plan's sender. The digest is then
 * signed as it stands. EVM and TRON plans take this course with different hashes, while a Bitcoin
 * plan goes whole to the PSBT signer.
 */
#include "chains/signer.h"

#include <algorithm>
#include <stdexcept>

#include "chains/btc/signing.h"
#include "chains/tron/address.h"
#include "crypto/eip55.h"
#include "crypto/hash.h"
#include "crypto/keccak.h"

namespace quarnel {

namespace {

crypto::Hash256 digestOf(std::string_view hex) {
  auto bytes = tryFromHex(hex);
  if (!bytes || bytes->size() != 32) throw std::logic_error("plan digest is not 32 bytes");
  crypto::Hash256 out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

Bytes payloadOf(std::string_view hex) {
  auto bytes = tryFromHex(hex);
  if (!bytes) throw std::logic_error("plan payload is not hex");
  return std::move(*bytes);
}

}  // namespace

TronSignature packTronSignature(const std::array<std::uint8_t, 32>& r,
                                const std::array<std::uint8_t, 32>& s, int recovery) {
  if (recovery != 0 && recovery != 1) throw std::invalid_argument("recovery id must be 0 or 1");
  TronSignature out{};
  std::copy(r.begin(), r.end(), out.begin());
  std::copy(s.begin(), s.end(), out.begin() + 32);
  // Bytes 0 to 31 hold r and 32 to 63 hold s, so a recovery id of 1 ends up as 28 at index 64.
  out[64] = static_cast<std::uint8_t>(27 + recovery);
  return out;
}

Task<evm::EvmSignature> HdPlanSigner::signEvm(const EvmPlan& plan) {
  const crypto::Hash256 digest = digestOf(plan.sighash);
  // The hash is recomputed from the payload, so a digest that belongs to other bytes is refused
  // before the key is derived.
  if (crypto::keccak256(payloadOf(plan.unsignedHex)) != digest)
    throw std::logic_error("plan sighash is not its transaction's");
  const auto key = signer_.key(plan.path);
  const auto uncompressed = key.publicKey().uncompressed();
  // The comparison is of text, so the plan must carry the checksummed spelling; the same address
  // in another letter case is refused.
  if (crypto::toChecksumAddress(crypto::evmAddressFromPublicKey(uncompressed)) != plan.from)
    throw std::logic_error("the signing key is not the plan's sender");
  const auto signature = signer_.signDigest(plan.path, digest);
  co_return evm::EvmSignature{signature.r, signature.s, signature.recid};
}

Task<TronSignature> HdPlanSigner::signTron(const TronPlan& plan) {
  const crypto::Hash256 digest = digestOf(plan.txid);
  if (crypto::sha256(payloadOf(plan.rawHex)) != digest)
    throw std::logic_error("plan txid is not its transaction's");
  const auto key = signer_.key(plan.path);
  if (tron::encodeTronAddress(tron::tronAddressOf(key.publicKey())) != plan.from)
    throw std::logic_error("the signing key is not the plan's sender");
  const auto signature = signer_.signDigest(plan.path, digest);
  co_return packTronSignature(signature.r, signature.s, signature.recid);
}

Task<Bytes> HdPlanSigner::signBtc(const BtcPlan& plan) {
  co_return btc::signPsbt(plan, signer_);
}

}  // namespace quarnel
