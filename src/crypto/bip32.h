#pragma once
// BIP32 hierarchical deterministic keys.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/secp256k1.h"
#include "crypto/secure_buffer.h"

namespace quarnel::crypto {

/// Child numbers from this one up are hardened.
inline constexpr std::uint32_t kHardened = 0x80000000u;

/// Version bytes of the 78-byte serialisation.
struct ExtKeyVersions {
  std::uint32_t pub;
  std::uint32_t priv;
};
/// "xpub" / "xprv": the main-network versions, used for every account key of the wallet.
inline constexpr ExtKeyVersions kMainnetVersions{0x0488B21Eu, 0x0488ADE4u};

/// Why an extended key text was refused.
enum class ExtKeyError {
  kEncoding,    // not base58, or the checksum does not match
  kLength,      // the payload is not 78 bytes
  kVersion,     // neither of the expected version bytes
  kZeroParent,  // depth 0 with a non-zero parent fingerprint
  kZeroIndex,   // depth 0 with a non-zero child number
  kKeyPrefix,   // private key not led by 0x00, or public key not led by 0x02/0x03
  kPrivateKey,  // private key zero or not below the group order
  kPublicKey,   // public key not a point on the curve
};

/// A BIP32 node: a private or public key with its chain code and position. Private keys and
/// their chain codes sit in wiping buffers; copies are wiped too.
class ExtendedKey {
 public:
  /// The master node of a 16..64-byte seed (HMAC-SHA512 keyed with "Bitcoin seed").
  /// Throws std::invalid_argument for a seed of another length or, with odds of 2^-127, a
  /// master key that is not valid (BIP32 says to discard such a seed).
  [[nodiscard]] static ExtendedKey fromSeed(ByteView seed);
  /// Parses a base58check extended key with the given versions, validating length, version,
  /// depth-0 rules, key prefix and key validity; on failure returns nothing and, when
  /// `error` is given, stores the reason there.
  [[nodiscard]] static std::optional<ExtendedKey> parse(std::string_view text,
                                                        ExtKeyVersions versions = kMainnetVersions,
                                                        ExtKeyError* error = nullptr);

  /// Whether the node holds a private key.
  bool isPrivate() const noexcept { return !privateKey_.empty(); }
  /// The same node without its private key.
  [[nodiscard]] ExtendedKey neuter() const;
  /// Child `index` (hardened when index ≥ kHardened). Nothing when a public node is asked for
  /// a hardened child, or in the 2^-127 case of an invalid child (BIP32: skip to the next).
  [[nodiscard]] std::optional<ExtendedKey> derive(std::uint32_t index) const;
  /// The descendant along `path` (child numbers as from parsePath); nothing as for derive.
  [[nodiscard]] std::optional<ExtendedKey> derivePath(std::span<const std::uint32_t> path) const;

  std::uint8_t depth() const noexcept { return depth_; }
  std::uint32_t parentFingerprint() const noexcept { return parentFingerprint_; }
  std::uint32_t childNumber() const noexcept { return childNumber_; }
  /// This node's fingerprint: the first 4 bytes, big-endian, of HASH160 of its compressed key.
  [[nodiscard]] std::uint32_t fingerprint() const;
  /// The node's public key.
  const PublicKey& publicKey() const noexcept { return publicKey_; }
  /// The 32-byte chain code.
  ByteView chainCode() const noexcept { return chainCode_.view(); }
  /// The 32-byte private key; empty for a public node.
  ByteView privateKey() const noexcept { return privateKey_.view(); }

  /// The 78-byte serialisation of the public form (version `versions.pub`).
  [[nodiscard]] std::array<std::uint8_t, 78> serializePublic(
      ExtKeyVersions versions = kMainnetVersions) const;
  /// The 78-byte serialisation of the private form; throws std::logic_error for a public node.
  [[nodiscard]] SecretBytes serializePrivate(ExtKeyVersions versions = kMainnetVersions) const;
  /// Base58check text of the public form ("xpub…" with the main versions).
  [[nodiscard]] std::string toBase58Public(ExtKeyVersions versions = kMainnetVersions) const;
  /// Base58check text of the private form ("xprv…"); throws std::logic_error for a public node.
  [[nodiscard]] SecretString toBase58Private(ExtKeyVersions versions = kMainnetVersions) const;

 private:
  ExtendedKey(const PublicKey& publicKey) : publicKey_(publicKey) {}

  std::uint8_t depth_ = 0;
  std::uint32_t parentFingerprint_ = 0;
  std::uint32_t childNumber_ = 0;
  SecretBytes chainCode_;
  SecretBytes privateKey_;  // empty for a public node
  PublicKey publicKey_;
};

/// The most levels a key path can have: a node's depth is one byte.
inline constexpr std::size_t kMaxPathDepth = 255;

/// Child numbers of a key path such as "m/84'/0'/0'/1/5": "m", then "/"-separated decimal
/// segments 0..2147483647, each optionally followed by "'" or "h" (hardened). Throws
/// UserError "Bad path " followed by the text for anything else, and a UserError that says so
/// for more than kMaxPathDepth levels.
[[nodiscard]] std::vector<std::uint32_t> parsePath(std::string_view text);

}  // namespace quarnel::crypto
