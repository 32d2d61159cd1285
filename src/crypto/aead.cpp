/*
 * Wraps libsodium's one-shot XChaCha20-Poly1305 calls in two stateless functions that share one
 * layout, ciphertext followed by tag. Both call ensureSodium before touching the library. A wrong
 * size throws on encryption, but on decryption it gives the same empty result as a failed tag.
 */
#include "crypto/aead.h"

#include <sodium.h>

#include <stdexcept>

#include "crypto/sodium.h"

namespace quarnel::crypto {

// libsodium takes key and nonce as bare pointers without lengths, so the build must stop if the
// header's sizes differ from the library's.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kXChaChaKeySize);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kXChaChaNonceSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kXChaChaTagSize);

// The caller must not use a nonce twice under one key; nothing here generates or remembers nonces.
Bytes xchachaEncrypt(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad) {
  ensureSodium();
  if (key.size() != kXChaChaKeySize) throw std::invalid_argument("xchacha key size");
  if (nonce.size() != kXChaChaNonceSize) throw std::invalid_argument("xchacha nonce size");
  Bytes sealed(plaintext.size() + kXChaChaTagSize);
  unsigned long long sealedSize = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealedSize, plaintext.data(),
                                             plaintext.size(), aad.data(), aad.size(), nullptr,
                                             nonce.data(), key.data());
  sealed.resize(sealedSize);
  return sealed;
}

std::optional<SecretBytes> xchachaDecrypt(ByteView key, ByteView nonce, ByteView sealed,
                                          ByteView aad) {
  ensureSodium();
  if (key.size() != kXChaChaKeySize || nonce.size() != kXChaChaNonceSize ||
      sealed.size() < kXChaChaTagSize) {
    return std::nullopt;
  }
  // One spare byte so that an empty plaintext still has a valid output pointer.
  SecretBytes plain(sealed.size() - kXChaChaTagSize + 1);
  unsigned long long plainSize = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plainSize, nullptr, sealed.data(),
                                                 sealed.size(), aad.data(), aad.size(),
                                                 nonce.data(), key.data()) != 0) {
    return std::nullopt;
  }
  // Drops the spare byte: a 16-byte input, tag alone, allocates 1 byte and ends at size 0.
  plain.resize(plainSize);
  return plain;
}

}  // namespace quarnel::crypto
