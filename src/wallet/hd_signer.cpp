/*
 * Signs digests with keys derived from a held seed. Only the seed is kept: each call rebuilds the
 * root, walks the path and drops the node afterwards, so wiping the seed is enough to disable
 * every later derivation.
 */
#include "wallet/hd_signer.h"

#include <stdexcept>

namespace quarnel {

HdSigner::HdSigner(ByteView seed) {
  if (seed.size() != 64) throw std::invalid_argument("a BIP39 seed has 64 bytes");
  seed_ = crypto::GuardedBytes(seed);
}

crypto::ExtendedKey HdSigner::root() const {
  // All derivations pass through here, so this one test makes key, both signing methods and
  // fingerprint throw after wipe().
  if (seed_.empty()) throw std::logic_error("signer already wiped");
  return crypto::ExtendedKey::fromSeed(seed_.view());
}

crypto::ExtendedKey HdSigner::key(std::string_view path) const {
  auto numbers = crypto::parsePath(path);
  auto node = root().derivePath(numbers);
  if (!node || !node->isPrivate()) throw std::runtime_error("no private key");
  return std::move(*node);
}

crypto::RecoverableSignature HdSigner::signDigest(std::string_view path, ByteView digest) const {
  // Checked before key(), so a digest of the wrong size costs no derivation.
  if (digest.size() != 32) throw std::invalid_argument("a digest has 32 bytes");
  const crypto::ExtendedKey node = key(path);
  return crypto::signRecoverable(digest, node.privateKey());
}

Bytes HdSigner::signDigestDer(std::string_view path, ByteView digest) const {
  if (digest.size() != 32) throw std::invalid_argument("a digest has 32 bytes");
  const crypto::ExtendedKey node = key(path);
  Bytes signature = crypto::signDerLowR(digest, node.privateKey());
  signature.push_back(0x01);
  return signature;
}

std::uint32_t HdSigner::fingerprint() const {
  return root().fingerprint();
}

}  // namespace quarnel
