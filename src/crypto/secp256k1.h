#pragma once
// ECDSA over secp256k1 (libsecp256k1). One process-wide context, randomised at creation
// against side channels. Signatures are deterministic (RFC 6979) and always low-S.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/bytes.h"
#include "crypto/secure_buffer.h"

namespace quarnel::crypto {

/// A valid point on secp256k1 (never the point at infinity).
class PublicKey {
 public:
  /// Parses a 33-byte compressed or 65-byte uncompressed key; nothing for anything else or
  /// a point not on the curve.
  [[nodiscard]] static std::optional<PublicKey> parse(ByteView bytes);
  /// The public key of a 32-byte private key; nothing when the key is not valid.
  [[nodiscard]] static std::optional<PublicKey> fromPrivateKey(ByteView privateKey);

  /// 33 bytes: 0x02 or 0x03, then X.
  [[nodiscard]] std::array<std::uint8_t, 33> compressed() const;
  /// 65 bytes: 0x04, then X and Y.
  [[nodiscard]] std::array<std::uint8_t, 65> uncompressed() const;
  /// This key plus `tweak`·G (BIP32 public derivation); nothing when `tweak` is not 32 bytes,
  /// not below the group order, or the sum is infinity.
  [[nodiscard]] std::optional<PublicKey> tweakAdd(ByteView tweak) const;

  friend bool operator==(const PublicKey& a, const PublicKey& b) {
    return a.compressed() == b.compressed();
  }

 private:
  friend bool verify(ByteView, ByteView, const PublicKey&);
  friend bool verifyDer(ByteView, ByteView, const PublicKey&);
  friend std::optional<PublicKey> recoverPublicKey(ByteView, ByteView, int);

  PublicKey() = default;
  std::array<std::uint8_t, 64> raw_{};  // libsecp256k1's opaque secp256k1_pubkey
};

/// An ECDSA signature with its recovery id.
struct RecoverableSignature {
  std::array<std::uint8_t, 32> r{};
  std::array<std::uint8_t, 32> s{};
  int recid = 0;  // 0..3

  /// r followed by s (64 bytes).
  [[nodiscard]] std::array<std::uint8_t, 64> compact() const;
};

/// Whether 32 bytes form a valid private key (non-zero and below the group order).
[[nodiscard]] bool isValidPrivateKey(ByteView privateKey);
/// Signs a 32-byte digest with a 32-byte private key, low-S, with the recovery id.
/// Throws std::invalid_argument for a wrong digest size or an invalid key (never says which
/// key).
[[nodiscard]] RecoverableSignature signRecoverable(ByteView digest, ByteView privateKey);
/// Signs a 32-byte digest and returns the strict DER encoding (low-S), as Bitcoin scripts need.
/// Throws std::invalid_argument like signRecoverable.
[[nodiscard]] Bytes signDer(ByteView digest, ByteView privateKey);
/// As signDer, with R below 2^255 so that the DER form is at most 70 bytes: the RFC 6979 nonce
/// is made again with a 32-byte little-endian counter (1, 2, …) as extra data until R is low, as
/// Bitcoin Core signs. Deterministic; the first try is signDer's own signature.
[[nodiscard]] Bytes signDerLowR(ByteView digest, ByteView privateKey);
/// Whether a 64-byte r‖s signature over a 32-byte digest is valid for `key`; high-S fails.
[[nodiscard]] bool verify(ByteView digest, ByteView compactSignature, const PublicKey& key);
/// Whether a strict-DER signature over a 32-byte digest is valid for `key`; high-S fails.
[[nodiscard]] bool verifyDer(ByteView digest, ByteView derSignature, const PublicKey& key);
/// The public key that made a 64-byte r‖s signature with recovery id `recid` over a 32-byte
/// digest; nothing when no key does.
[[nodiscard]] std::optional<PublicKey> recoverPublicKey(ByteView digest, ByteView compactSignature,
                                                        int recid);
/// Adds `tweak` to a 32-byte private key in place, modulo the group order (BIP32 private
/// derivation). Returns false, leaving `privateKey` unusable, when the tweak is not below the
/// order or the result is zero; the caller discards the key then.
[[nodiscard]] bool privateKeyTweakAdd(std::span<std::uint8_t> privateKey, ByteView tweak);

}  // namespace quarnel::crypto
