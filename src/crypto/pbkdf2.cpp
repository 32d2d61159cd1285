/*
 * Derives key bytes by running one PBKDF2 template over either HMAC. The password is absorbed once
 * into a keyed state, and each HMAC call starts from a copy of it. Output is built in blocks of
 * one HMAC result, each the XOR of all its rounds, and the last block is cut to the requested
 * length.
 */
#include "crypto/pbkdf2.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "crypto/sodium.h"

namespace quarnel::crypto {

namespace {

// libsodium's two HMACs behind one face, so that PBKDF2 is written once.
struct HmacSha512 {
  using State = crypto_auth_hmacsha512_state;
  // The size of the HMAC result, 64 bytes, which is PBKDF2's output block; it is not the hash's
  // 128-byte input block.
  static constexpr std::size_t kBlock = crypto_auth_hmacsha512_BYTES;
  static void init(State* s, const std::uint8_t* k, std::size_t n) {
    crypto_auth_hmacsha512_init(s, k, n);
  }
  static void update(State* s, const std::uint8_t* d, std::size_t n) {
    crypto_auth_hmacsha512_update(s, d, n);
  }
  static void final(State* s, std::uint8_t* out) { crypto_auth_hmacsha512_final(s, out); }
};
struct HmacSha256 {
  using State = crypto_auth_hmacsha256_state;
  static constexpr std::size_t kBlock = crypto_auth_hmacsha256_BYTES;
  static void init(State* s, const std::uint8_t* k, std::size_t n) {
    crypto_auth_hmacsha256_init(s, k, n);
  }
  static void update(State* s, const std::uint8_t* d, std::size_t n) {
    crypto_auth_hmacsha256_update(s, d, n);
  }
  static void final(State* s, std::uint8_t* out) { crypto_auth_hmacsha256_final(s, out); }
};

template <class Hmac>
SecretBytes pbkdf2(ByteView password, ByteView salt, std::uint32_t iterations, std::size_t length) {
  if (iterations == 0 || length == 0) throw std::invalid_argument("pbkdf2 parameters");
  ensureSodium();
  constexpr std::size_t kBlock = Hmac::kBlock;

  // Key the HMAC once and copy the keyed state for each use: the key schedule is the same
  // for every round, and this halves the work of 2048 rounds.
  struct State {
    typename Hmac::State keyed, work;
    std::uint8_t u[kBlock], t[kBlock];
    // A destructor does the wiping so that it also happens when allocating the output throws. It
    // covers the keyed states and the intermediate u and t.
    ~State() { memzero(this, sizeof *this); }
  } s;
  Hmac::init(&s.keyed, password.data(), password.size());

  SecretBytes out(length);
  for (std::size_t offset = 0, block = 1; offset < length; offset += kBlock, ++block) {
    // Blocks are numbered from 1, and the number is hashed after the salt as four big-endian
    // bytes, so block 1 adds 00 00 00 01.
    const std::uint8_t counter[4] = {
        static_cast<std::uint8_t>(block >> 24), static_cast<std::uint8_t>(block >> 16),
        static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
    s.work = s.keyed;
    Hmac::update(&s.work, salt.data(), salt.size());
    Hmac::update(&s.work, counter, sizeof counter);
    Hmac::final(&s.work, s.u);
    std::copy(std::begin(s.u), std::end(s.u), std::begin(s.t));
    // Starts at 1 because the salted call above was the first round: 2048 iterations mean 2047
    // passes here.
    for (std::uint32_t i = 1; i < iterations; ++i) {
      // final uses up the working state, so each round needs a fresh copy of the keyed one.
      s.work = s.keyed;
      Hmac::update(&s.work, s.u, kBlock);
      Hmac::final(&s.work, s.u);
      for (std::size_t j = 0; j < kBlock; ++j) s.t[j] ^= s.u[j];
    }
    // With SHA-256 and a length of 40, the first block gives 32 bytes and the second only 8. A
    // 64-byte SHA-512 result takes one block.
    std::copy_n(s.t, std::min(kBlock, length - offset), out.data() + offset);
  }
  return out;
}

}  // namespace

SecretBytes pbkdf2HmacSha512(ByteView password, ByteView salt, std::uint32_t iterations,
                             std::size_t length) {
  return pbkdf2<HmacSha512>(password, salt, iterations, length);
}

SecretBytes pbkdf2HmacSha256(ByteView password, ByteView salt, std::uint32_t iterations,
                             std::size_t length) {
  return pbkdf2<HmacSha256>(password, salt, iterations, length);
}

}  // namespace quarnel::crypto
