/*
 * Builds BIP32 nodes and moves through their key tree. A node comes from fromSeed or parse, derive
 * computes a child from its parent's key and chain code, and derivePath repeats that along the
 * numbers parsePath produces. A node counts as private when privateKey_ is not empty, and its
 * public key is stored beside it in either case. These operations return new nodes and leave the
 * existing one unchanged.
 */
#include "crypto/bip32.h"

#include <stdexcept>
#include <string>

#include "core/amount.h"
#include "core/errors.h"
#include "core/translate.h"
#include "crypto/base58.h"
#include "crypto/hash.h"
#include "crypto/ripemd160.h"

namespace quarnel::crypto {
namespace {

void putBigEndian(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t getBigEndian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Writes the 78-byte serialisation into `out` (a wiping buffer when the key is private).
void serializeInto(std::uint8_t* out, std::uint32_t version, std::uint8_t depth,
                   std::uint32_t parent, std::uint32_t child, ByteView chainCode, ByteView key33) {
  // Layout: version at 0, depth at 4, parent fingerprint at 5, child number at 9, chain code at
  // 13, key at 45. parse reads the same offsets. Lengths are not checked here, so the chain code
  // must have 32 bytes and the key 33.
  putBigEndian(out, version);
  out[4] = depth;
  putBigEndian(out + 5, parent);
  putBigEndian(out + 9, child);
  std::copy(chainCode.begin(), chainCode.end(), out + 13);
  std::copy(key33.begin(), key33.end(), out + 45);
}

}  // namespace

ExtendedKey ExtendedKey::fromSeed(ByteView seed) {
  if (seed.size() < 16 || seed.size() > 64) throw std::invalid_argument("BIP32 seed size");
  // The left half of the 64-byte HMAC becomes the master key and the right half its chain code, so
  // the whole result is kept in a wiping buffer.
  SecretBytes i(64);
  hmacSha512(asBytes("Bitcoin seed"), seed, i.span().first<64>());
  const ByteView il = i.view().first(32);
  std::optional<PublicKey> pub = PublicKey::fromPrivateKey(il);
  if (!pub) throw std::invalid_argument("BIP32 seed gives an invalid master key");
  ExtendedKey out(*pub);
  out.privateKey_ = SecretBytes(il);
  out.chainCode_ = SecretBytes(i.view().subspan(32));
  return out;
}

std::optional<ExtendedKey> ExtendedKey::parse(std::string_view text, ExtKeyVersions versions,
                                              ExtKeyError* error) {
  // Stores the reason if the caller asked for one. On success `error` is not written, so its old
  // value means nothing then.
  auto fail = [error](ExtKeyError why) -> std::optional<ExtendedKey> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  std::optional<SecretBytes> data = base58CheckDecodeSecret(text);
  if (!data) return fail(ExtKeyError::kEncoding);
  // The fixed offsets read below depend on this exact length.
  if (data->size() != 78) return fail(ExtKeyError::kLength);
  const SecretBytes& d = *data;
  const std::uint32_t version = getBigEndian(d.data());
  const bool isPrivateVersion = version == versions.priv;
  if (!isPrivateVersion && version != versions.pub) return fail(ExtKeyError::kVersion);
  const std::uint8_t depth = d[4];
  const std::uint32_t parent = getBigEndian(d.data() + 5);
  const std::uint32_t child = getBigEndian(d.data() + 9);
  // A master node has no parent and no child number, so both fields must be zero at depth 0.
  if (depth == 0 && parent != 0) return fail(ExtKeyError::kZeroParent);
  if (depth == 0 && child != 0) return fail(ExtKeyError::kZeroIndex);
  const ByteView key = d.view().subspan(45, 33);

  std::optional<PublicKey> pub;
  if (isPrivateVersion) {
    if (key[0] != 0x00) return fail(ExtKeyError::kKeyPrefix);
    pub = PublicKey::fromPrivateKey(key.subspan(1));
    if (!pub) return fail(ExtKeyError::kPrivateKey);
  } else {
    // Tested before parsing so that a wrong prefix is reported apart from a point that is not on
    // the curve.
    if (key[0] != 0x02 && key[0] != 0x03) return fail(ExtKeyError::kKeyPrefix);
    pub = PublicKey::parse(key);
    if (!pub) return fail(ExtKeyError::kPublicKey);
  }
  ExtendedKey out(*pub);
  out.depth_ = depth;
  out.parentFingerprint_ = parent;
  out.childNumber_ = child;
  out.chainCode_ = SecretBytes(d.view().subspan(13, 32));
  if (isPrivateVersion) out.privateKey_ = SecretBytes(key.subspan(1));
  return out;
}

ExtendedKey ExtendedKey::neuter() const {
  // privateKey_ stays empty, which is what makes the copy public. The chain code is kept, so the
  // copy can still derive children that are not hardened.
  ExtendedKey out(publicKey_);
  out.depth_ = depth_;
  out.parentFingerprint_ = parentFingerprint_;
  out.childNumber_ = childNumber_;
  out.chainCode_ = chainCode_;
  return out;
}

std::optional<ExtendedKey> ExtendedKey::derive(std::uint32_t index) const {
  const bool hardened = index >= kHardened;
  // Hardened children hash the private key, which a public node lacks. At depth 255 the child's
  // one-byte depth would wrap to 0.
  if ((hardened && !isPrivate()) || depth_ == 255) return std::nullopt;

  // The HMAC input is 33 key bytes and a 4-byte index. For a hardened child the private key starts
  // at offset 1, and byte 0 must be zero.
  SecretBytes data(37);
  if (hardened) {
    std::copy(privateKey_.begin(), privateKey_.end(), data.data() + 1);
  } else {
    const std::array<std::uint8_t, 33> pub = publicKey_.compressed();
    std::copy(pub.begin(), pub.end(), data.data());
  }
  putBigEndian(data.data() + 33, index);
  SecretBytes i(64);
  hmacSha512(chainCode_, data, i.span().first<64>());
  const ByteView il = i.view().first(32);

  std::optional<PublicKey> childPub;
  SecretBytes childKey;
  // Adding `il` to the private key, or its curve point to the public key, leads to the same child
  // public key. A neutered node therefore derives the same public children as the private one for
  // indexes that are not hardened.
  if (isPrivate()) {
    childKey = privateKey_;
    if (!privateKeyTweakAdd(childKey.span(), il)) return std::nullopt;
    childPub = PublicKey::fromPrivateKey(childKey);
  } else {
    childPub = publicKey_.tweakAdd(il);
  }
  if (!childPub) return std::nullopt;
  ExtendedKey out(*childPub);
  out.depth_ = static_cast<std::uint8_t>(depth_ + 1);
  out.parentFingerprint_ = fingerprint();
  out.childNumber_ = index;
  out.chainCode_ = SecretBytes(i.view().subspan(32));
  // Still empty when the parent is public, so the child is public too.
  out.privateKey_ = std::move(childKey);
  return out;
}

std::optional<ExtendedKey> ExtendedKey::derivePath(std::span<const std::uint32_t> path) const {
  // Starts from a copy, so an empty path returns this node itself.
  std::optional<ExtendedKey> node = *this;
  for (std::uint32_t index : path) {
    node = node->derive(index);
    if (!node) return std::nullopt;
  }
  return node;
}

std::uint32_t ExtendedKey::fingerprint() const {
  const Hash160 id = hash160(publicKey_.compressed());
  // Four bytes can collide, so a matching fingerprint hints at a key but does not prove it.
  return getBigEndian(id.data());
}

std::array<std::uint8_t, 78> ExtendedKey::serializePublic(ExtKeyVersions versions) const {
  std::array<std::uint8_t, 78> out;
  serializeInto(out.data(), versions.pub, depth_, parentFingerprint_, childNumber_, chainCode_,
                publicKey_.compressed());
  return out;
}

SecretBytes ExtendedKey::serializePrivate(ExtKeyVersions versions) const {
  if (!isPrivate()) throw std::logic_error("public BIP32 node has no private form");
  // The key field is 33 bytes in both forms; a private key fills the last 32, behind the 0x00
  // prefix that parse demands.
  SecretBytes key(33);
  std::copy(privateKey_.begin(), privateKey_.end(), key.data() + 1);
  SecretBytes out(78);
  serializeInto(out.data(), versions.priv, depth_, parentFingerprint_, childNumber_, chainCode_,
                key);
  return out;
}

std::string ExtendedKey::toBase58Public(ExtKeyVersions versions) const {
  return base58CheckEncode(serializePublic(versions));
}

// The key stays in wiping buffers from serializePrivate through to the finished text.
SecretString ExtendedKey::toBase58Private(ExtKeyVersions versions) const {
  return base58CheckEncodeSecret(serializePrivate(versions));
}

// Scans left to right, one "/" and one number per round. "m" alone gives an empty path, which
// derivePath maps to the node itself.
std::vector<std::uint32_t> parsePath(std::string_view text) {
  auto bad = [text] { return UserError("Bad path " + std::string(text)); };
  if (text.empty() || text[0] != 'm') throw bad();
  std::vector<std::uint32_t> out;
  std::size_t pos = 1;
  while (pos < text.size()) {
    if (text[pos] != '/') throw bad();
    ++pos;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
      // Testing after each digit keeps `value` below 2^31 before the next multiplication, so a
      // long run of digits cannot overflow it.
      if (value >= kHardened) throw bad();
      ++pos;
      ++digits;
    }
    // Catches "m/", "m//1" and a segment that starts with a letter.
    if (digits == 0) throw bad();
    if (pos < text.size() && (text[pos] == '\'' || text[pos] == 'h')) {
      // "84'" becomes 84 + 2147483648 = 2147483732. The largest segment, 2147483647 hardened,
      // gives 4294967295 and still fits the 32-bit result.
      value += kHardened;
      ++pos;
    }
    // The depth of a BIP32 node is one byte.
    if (out.size() == kMaxPathDepth)
      throw UserError(translate("Шлях ключа {0}: не більше 255 рівнів", {shortenMiddle(text, 20)}));
    out.push_back(static_cast<std::uint32_t>(value));
  }
  return out;
}

}  // namespace quarnel::crypto
