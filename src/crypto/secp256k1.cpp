/*
 * Wraps libsecp256k1 behind byte views and small value types. The library calls share one context,
 * built on first use. A public key is held as the library's own 64 bytes, copied into a library
 * struct for an operation and copied out again when a new key results. Signing throws on bad
 * input, while parsing, derivation and verification answer with an empty result or false. Lengths
 * are tested before the library is called, because it takes digests, keys and tweaks as bare
 * pointers and reads a fixed number of bytes.
 */
#include "crypto/secp256k1.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cstring>
#include <stdexcept>

#include "crypto/random.h"

namespace quarnel::crypto {
namespace {

// PublicKey keeps 64 raw bytes and swaps them with this struct by memcpy, so a different struct
// size would cut the key or read past it.
static_assert(sizeof(secp256k1_pubkey) == 64);

// Created once, randomised against timing and power side channels before first use; only
// read afterwards, so it is safe to share between threads.
const secp256k1_context* context() {
  // A function-local static: the first caller builds it while other threads wait, and if the
  // constructor throws, the next call tries again.
  static const struct Holder {
    secp256k1_context* ctx;
    Holder() : ctx(secp256k1_context_create(SECP256K1_CONTEXT_NONE)) {
      if (ctx == nullptr) throw std::runtime_error("secp256k1 context");
      SecretBytes seed = randomSecret(32);
      if (!secp256k1_context_randomize(ctx, seed.data())) {
        // The destructor does not run for an object whose constructor throws, so the context has
        // to be freed here.
        secp256k1_context_destroy(ctx);
        throw std::runtime_error("secp256k1 randomize");
      }
    }
    ~Holder() { secp256k1_context_destroy(ctx); }
  } holder;
  return holder.ctx;
}

// The bytes are the library's internal form, not a serialised key, so they must come from a struct
// that the library filled, as they do wherever raw_ is written.
secp256k1_pubkey toLib(const std::array<std::uint8_t, 64>& raw) {
  secp256k1_pubkey key;
  std::memcpy(key.data, raw.data(), raw.size());
  return key;
}

// Runs before the signing calls because the library reads 32 bytes from each pointer, whatever the
// length of the view.
void checkSigningInput(ByteView digest, ByteView privateKey) {
  if (digest.size() != 32) throw std::invalid_argument("digest must be 32 bytes");
  if (!isValidPrivateKey(privateKey)) throw std::invalid_argument("invalid private key");
}

// The length test comes first, as the parser reads 64 bytes unchecked. Parsing also fails when r
// or s is not below the group order.
bool parseCompact(ByteView compactSignature, secp256k1_ecdsa_signature& sig) {
  return compactSignature.size() == 64 &&
         secp256k1_ecdsa_signature_parse_compact(context(), &sig, compactSignature.data());
}

}  // namespace

std::optional<PublicKey> PublicKey::parse(ByteView bytes) {
  if (bytes.size() != 33 && bytes.size() != 65) return std::nullopt;
  secp256k1_pubkey key;
  if (!secp256k1_ec_pubkey_parse(context(), &key, bytes.data(), bytes.size())) return std::nullopt;
  PublicKey out;
  std::memcpy(out.raw_.data(), key.data, out.raw_.size());
  return out;
}

std::optional<PublicKey> PublicKey::fromPrivateKey(ByteView privateKey) {
  if (!isValidPrivateKey(privateKey)) return std::nullopt;
  secp256k1_pubkey key;
  if (!secp256k1_ec_pubkey_create(context(), &key, privateKey.data())) return std::nullopt;
  PublicKey out;
  std::memcpy(out.raw_.data(), key.data, out.raw_.size());
  return out;
}

std::array<std::uint8_t, 33> PublicKey::compressed() const {
  const secp256k1_pubkey key = toLib(raw_);
  std::array<std::uint8_t, 33> out;
  // Goes in as the room available and comes back as the bytes written, which is the full 33 for
  // the compressed form.
  std::size_t size = out.size();
  secp256k1_ec_pubkey_serialize(context(), out.data(), &size, &key, SECP256K1_EC_COMPRESSED);
  return out;
}

std::array<std::uint8_t, 65> PublicKey::uncompressed() const {
  const secp256k1_pubkey key = toLib(raw_);
  std::array<std::uint8_t, 65> out;
  std::size_t size = out.size();
  secp256k1_ec_pubkey_serialize(context(), out.data(), &size, &key, SECP256K1_EC_UNCOMPRESSED);
  return out;
}

std::optional<PublicKey> PublicKey::tweakAdd(ByteView tweak) const {
  if (tweak.size() != 32) return std::nullopt;
  // The tweak is applied to a copy, so this key keeps its value even when the library refuses.
  secp256k1_pubkey key = toLib(raw_);
  if (!secp256k1_ec_pubkey_tweak_add(context(), &key, tweak.data())) return std::nullopt;
  PublicKey out;
  std::memcpy(out.raw_.data(), key.data, out.raw_.size());
  return out;
}

std::array<std::uint8_t, 64> RecoverableSignature::compact() const {
  std::array<std::uint8_t, 64> out;
  std::memcpy(out.data(), r.data(), 32);
  std::memcpy(out.data() + 32, s.data(), 32);
  return out;
}

bool isValidPrivateKey(ByteView privateKey) {
  return privateKey.size() == 32 && secp256k1_ec_seckey_verify(context(), privateKey.data());
}

RecoverableSignature signRecoverable(ByteView digest, ByteView privateKey) {
  checkSigningInput(digest, privateKey);
  secp256k1_ecdsa_recoverable_signature sig;
  if (!secp256k1_ecdsa_sign_recoverable(context(), &sig, digest.data(), privateKey.data(),
                                        secp256k1_nonce_function_rfc6979, nullptr)) {
    throw std::runtime_error("secp256k1 signing failed");
  }
  std::uint8_t compact[64];
  RecoverableSignature out;
  // The library's struct is opaque, so the parts are read from its compact form: r in bytes 0 to
  // 31, s in bytes 32 to 63, both big-endian.
  secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), compact, &out.recid, &sig);
  std::memcpy(out.r.data(), compact, 32);
  std::memcpy(out.s.data(), compact + 32, 32);
  return out;
}

namespace {

Bytes serializeDer(const secp256k1_ecdsa_signature& sig) {
  // The longest DER form is 72 bytes: 2 of outer header, then for r and for s 2 of header and up
  // to 33 of value, the 33rd being a zero byte in front of a set top bit. The library replaces
  // size with the real length and the buffer is cut to it.
  Bytes der(72);
  std::size_t size = der.size();
  secp256k1_ecdsa_signature_serialize_der(context(), der.data(), &size, &sig);
  der.resize(size);
  return der;
}

bool hasLowR(const secp256k1_ecdsa_signature& sig) {
  std::uint8_t compact[64];
  secp256k1_ecdsa_signature_serialize_compact(context(), compact, &sig);
  // The compact form starts with the highest byte of r. Below 0x80, DER adds no leading zero, so r
  // takes at most 32 bytes and the whole signature 2 + 34 + 34 = 70.
  return compact[0] < 0x80;
}

}  // namespace

Bytes signDer(ByteView digest, ByteView privateKey) {
  checkSigningInput(digest, privateKey);
  secp256k1_ecdsa_signature sig;
  if (!secp256k1_ecdsa_sign(context(), &sig, digest.data(), privateKey.data(),
                            secp256k1_nonce_function_rfc6979, nullptr)) {
    throw std::runtime_error("secp256k1 signing failed");
  }
  return serializeDer(sig);
}

Bytes signDerLowR(ByteView digest, ByteView privateKey) {
  checkSigningInput(digest, privateKey);
  secp256k1_ecdsa_signature sig;
  std::uint8_t extraEntropy[32] = {};
  std::uint32_t counter = 0;
  // The same call as in signDer, with a null pointer for the extra data. Passing 32 zero bytes
  // instead would give another nonce and so another signature.
  bool signedOk = secp256k1_ecdsa_sign(context(), &sig, digest.data(), privateKey.data(),
                                       secp256k1_nonce_function_rfc6979, nullptr) == 1;
  // About one nonce in two gives an R with the top bit set; each try halves what is left.
  while (signedOk && !hasLowR(sig)) {
    ++counter;
    // Written lowest byte first: the first retry passes 01 00 00 00 and zeros, the 256th 00 01 00
    // 00 and zeros. Bytes 4 to 31 stay zero.
    for (int i = 0; i < 4; ++i) extraEntropy[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    signedOk = secp256k1_ecdsa_sign(context(), &sig, digest.data(), privateKey.data(),
                                    secp256k1_nonce_function_rfc6979, extraEntropy) == 1;
  }
  if (!signedOk) throw std::runtime_error("secp256k1 signing failed");
  return serializeDer(sig);
}

bool verify(ByteView digest, ByteView compactSignature, const PublicKey& key) {
  secp256k1_ecdsa_signature sig;
  if (digest.size() != 32 || !parseCompact(compactSignature, sig)) return false;
  const secp256k1_pubkey pub = toLib(key.raw_);
  // The library refuses a high S by itself; normalising the signature before this call would let
  // one through.
  return secp256k1_ecdsa_verify(context(), &sig, digest.data(), &pub) == 1;
}

bool verifyDer(ByteView digest, ByteView derSignature, const PublicKey& key) {
  secp256k1_ecdsa_signature sig;
  if (digest.size() != 32 || derSignature.empty() ||
      !secp256k1_ecdsa_signature_parse_der(context(), &sig, derSignature.data(),
                                           derSignature.size())) {
    return false;
  }
  // libsecp256k1's DER parser accepts a few non-canonical forms; require the exact bytes.
  std::uint8_t canonical[72];
  std::size_t size = sizeof canonical;
  secp256k1_ecdsa_signature_serialize_der(context(), canonical, &size, &sig);
  // Lengths are compared first so that memcmp stays within both buffers. An input with extra
  // padding or trailing bytes differs from the rewritten form here.
  if (size != derSignature.size() || std::memcmp(canonical, derSignature.data(), size) != 0) {
    return false;
  }
  const secp256k1_pubkey pub = toLib(key.raw_);
  return secp256k1_ecdsa_verify(context(), &sig, digest.data(), &pub) == 1;
}

std::optional<PublicKey> recoverPublicKey(ByteView digest, ByteView compactSignature, int recid) {
  // A recovery id outside 0 to 3 counts as misuse of the library, whose default handler aborts the
  // process, so it is turned away here.
  if (digest.size() != 32 || compactSignature.size() != 64 || recid < 0 || recid > 3) {
    return std::nullopt;
  }
  secp256k1_ecdsa_recoverable_signature sig;
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &sig, compactSignature.data(),
                                                           recid)) {
    return std::nullopt;
  }
  secp256k1_pubkey key;
  if (!secp256k1_ecdsa_recover(context(), &key, &sig, digest.data())) return std::nullopt;
  PublicKey out;
  std::memcpy(out.raw_.data(), key.data, out.raw_.size());
  return out;
}

bool privateKeyTweakAdd(std::span<std::uint8_t> privateKey, ByteView tweak) {
  if (privateKey.size() != 32 || tweak.size() != 32) return false;
  // Overwrites the key, so a caller that still needs the parent key must copy it first. An invalid
  // private key also gives false.
  return secp256k1_ec_seckey_tweak_add(context(), privateKey.data(), tweak.data()) == 1;
}

}  // namespace quarnel::crypto
