/*
 * Wraps libsodium's one-shot hashes and its streaming HMACs in fixed-size results. Each path runs
 * ensureSodium before the first library call. The HMAC functions go through init, update and final
 * on a local state, then wipe it.
 */
#include "crypto/hash.h"

#include <sodium.h>

#include "crypto/secure_buffer.h"
#include "crypto/sodium.h"

namespace quarnel::crypto {

Hash256 sha256(ByteView data) {
  ensureSodium();
  Hash256 out;
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

Hash256 sha256d(ByteView data) {
  return sha256(sha256(data));
}

Hash512 sha512(ByteView data) {
  ensureSodium();
  Hash512 out;
  crypto_hash_sha512(out.data(), data.data(), data.size());
  return out;
}

Hash256 hmacSha256(ByteView key, ByteView data) {
  ensureSodium();
  // The state holds key material (the padded key); wipe it whatever the key is.
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, data.data(), data.size());
  Hash256 out;
  crypto_auth_hmacsha256_final(&state, out.data());
  // Comes after final, which still needs the keyed state to produce the tag.
  memzero(&state, sizeof state);
  return out;
}

// The fixed extent of 64 makes the compiler check the size of array arguments, so final cannot
// write past them.
void hmacSha512(ByteView key, ByteView data, std::span<std::uint8_t, 64> out) {
  ensureSodium();
  crypto_auth_hmacsha512_state state;
  crypto_auth_hmacsha512_init(&state, key.data(), key.size());
  crypto_auth_hmacsha512_update(&state, data.data(), data.size());
  crypto_auth_hmacsha512_final(&state, out.data());
  memzero(&state, sizeof state);
}

Hash512 hmacSha512(ByteView key, ByteView data) {
  Hash512 out;
  // The third argument selects the overload that writes into a span.
  hmacSha512(key, data, out);
  return out;
}

}  // namespace quarnel::crypto
