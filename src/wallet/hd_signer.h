#pragma once
// The in-memory signer of a hot wallet. It lives for one operation: opened with the password,
// used, then wiped, whether the operation succeeded or failed.

#include <string_view>

#include "core/hex.h"
#include "crypto/bip32.h"
#include "crypto/secp256k1.h"
#include "crypto/secure_buffer.h"

namespace quarnel {

class HdSigner {
 public:
  /// A signer over the BIP32 root of a 64-byte BIP39 seed, which it copies into locked memory;
  /// the caller wipes its own copy. Throws std::invalid_argument for another length.
  explicit HdSigner(ByteView seed);
  HdSigner(HdSigner&&) noexcept = default;
  HdSigner& operator=(HdSigner&&) noexcept = default;
  HdSigner(const HdSigner&) = delete;
  HdSigner& operator=(const HdSigner&) = delete;
  ~HdSigner() = default;  // the locked buffer wipes itself

  /// The private node at `path` below the root. Throws UserError "Bad path …" for a malformed
  /// path, std::runtime_error("no private key") when the derivation yields none, and
  /// std::logic_error once wiped.
  [[nodiscard]] crypto::ExtendedKey key(std::string_view path) const;
  /// secp256k1 ECDSA signature, low-S and with its recovery id, of a 32-byte digest (signed as
  /// it is, not hashed again) by the key at `path`. Throws as key(), and std::invalid_argument
  /// for a digest of another size.
  [[nodiscard]] crypto::RecoverableSignature signDigest(std::string_view path,
                                                        ByteView digest) const;
  /// The low-S, low-R DER signature (crypto::signDerLowR) of a 32-byte digest by the key at
  /// `path`, followed by the byte 1 (SIGHASH_ALL): at most 71 bytes, as the fee of a hot wallet's
  /// Bitcoin plan counts it. Throws as signDigest.
  [[nodiscard]] Bytes signDigestDer(std::string_view path, ByteView digest) const;
  /// The root's BIP32 fingerprint (to check the signer against its account record).
  [[nodiscard]] std::uint32_t fingerprint() const;
  /// Erases the root; every later use throws.
  void wipe() noexcept { seed_.reset(); }
  /// Whether wipe() has run.
  [[nodiscard]] bool wiped() const noexcept { return seed_.empty(); }

 private:
  [[nodiscard]] crypto::ExtendedKey root() const;

  crypto::GuardedBytes seed_;
};

}  // namespace quarnel
