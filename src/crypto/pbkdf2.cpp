#include "crypto/pbkdf2.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "crypto/sodium.h"

namespace quarnel::crypto {

SecretBytes pbkdf2HmacSha512(ByteView password, ByteView salt, std::uint32_t iterations,
                             std::size_t length) {
  if (iterations == 0 || length == 0) throw std::invalid_argument("pbkdf2 parameters");
  ensureSodium();
  constexpr std::size_t kBlock = crypto_auth_hmacsha512_BYTES;

  // Key the HMAC once and copy the keyed state for each use: the key schedule is the same
  // for every round, and this halves the work of 2048 rounds.
  struct State {
    crypto_auth_hmacsha512_state keyed, work;
    std::uint8_t u[kBlock], t[kBlock];
    ~State() { memzero(this, sizeof *this); }
  } s;
  crypto_auth_hmacsha512_init(&s.keyed, password.data(), password.size());

  SecretBytes out(length);
  for (std::size_t offset = 0, block = 1; offset < length; offset += kBlock, ++block) {
    const std::uint8_t counter[4] = {
        static_cast<std::uint8_t>(block >> 24), static_cast<std::uint8_t>(block >> 16),
        static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
    s.work = s.keyed;
    crypto_auth_hmacsha512_update(&s.work, salt.data(), salt.size());
    crypto_auth_hmacsha512_update(&s.work, counter, sizeof counter);
    crypto_auth_hmacsha512_final(&s.work, s.u);
    std::copy(std::begin(s.u), std::end(s.u), std::begin(s.t));
    for (std::uint32_t i = 1; i < iterations; ++i) {
      s.work = s.keyed;
      crypto_auth_hmacsha512_update(&s.work, s.u, kBlock);
      crypto_auth_hmacsha512_final(&s.work, s.u);
      for (std::size_t j = 0; j < kBlock; ++j) s.t[j] ^= s.u[j];
    }
    std::copy_n(s.t, std::min(kBlock, length - offset), out.data() + offset);
  }
  return out;
}

SecretBytes pbkdf2HmacSha256(ByteView password, ByteView salt, std::uint32_t iterations,
                             std::size_t length) {
  if (iterations == 0 || length == 0) throw std::invalid_argument("pbkdf2 parameters");
  ensureSodium();
  constexpr std::size_t kBlock = crypto_auth_hmacsha256_BYTES;
  struct State {
    crypto_auth_hmacsha256_state keyed, work;
    std::uint8_t u[kBlock], t[kBlock];
    ~State() { memzero(this, sizeof *this); }
  } s;
  crypto_auth_hmacsha256_init(&s.keyed, password.data(), password.size());

  SecretBytes out(length);
  for (std::size_t offset = 0, block = 1; offset < length; offset += kBlock, ++block) {
    const std::uint8_t counter[4] = {
        static_cast<std::uint8_t>(block >> 24), static_cast<std::uint8_t>(block >> 16),
        static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
    s.work = s.keyed;
    crypto_auth_hmacsha256_update(&s.work, salt.data(), salt.size());
    crypto_auth_hmacsha256_update(&s.work, counter, sizeof counter);
    crypto_auth_hmacsha256_final(&s.work, s.u);
    std::copy(std::begin(s.u), std::end(s.u), std::begin(s.t));
    for (std::uint32_t i = 1; i < iterations; ++i) {
      s.work = s.keyed;
      crypto_auth_hmacsha256_update(&s.work, s.u, kBlock);
      crypto_auth_hmacsha256_final(&s.work, s.u);
      for (std::size_t j = 0; j < kBlock; ++j) s.t[j] ^= s.u[j];
    }
    std::copy_n(s.t, std::min(kBlock, length - offset), out.data() + offset);
  }
  return out;
}

}  // namespace quarnel::crypto
