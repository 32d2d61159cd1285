// Costs of the slow cryptographic steps: the record key derivation, BIP32 derivations as the
// address scan and signers use them, and ECDSA signing.
#include <benchmark/benchmark.h>

#include "core/hex.h"
#include "crypto/bip32.h"
#include "crypto/hash.h"
#include "crypto/scrypt.h"
#include "crypto/secp256k1.h"

namespace quarnel::crypto {
namespace {

const ExtendedKey& vectorOneMaster() {
  static const ExtendedKey master =
      ExtendedKey::fromSeed(fromHex("000102030405060708090a0b0c0d0e0f"));
  return master;
}

// The parameters of every stored secret: 64 MiB of working memory.
void scryptRecordKey(benchmark::State& state) {
  const Bytes salt(16, 0x5a);
  for (auto _ : state) {
    auto key = scrypt(asBytes("correct horse battery staple"), salt, 65536, 8, 1, 32);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(scryptRecordKey)->Unit(benchmark::kMillisecond);

// One iteration = 1000 non-hardened children of an account xpub (the address scan).
void bip32PublicChildren1000(benchmark::State& state) {
  const ExtendedKey account = vectorOneMaster().derive(kHardened)->neuter();
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < 1000; ++i) benchmark::DoNotOptimize(account.derive(i));
  }
}
BENCHMARK(bip32PublicChildren1000)->Unit(benchmark::kMillisecond);

// One iteration = 1000 hardened private children (account keys from a root).
void bip32HardenedPrivateChildren1000(benchmark::State& state) {
  const ExtendedKey& root = vectorOneMaster();
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < 1000; ++i) benchmark::DoNotOptimize(root.derive(kHardened + i));
  }
}
BENCHMARK(bip32HardenedPrivateChildren1000)->Unit(benchmark::kMillisecond);

// One iteration = 1000 recoverable signatures over distinct digests.
void secp256k1Sign1000(benchmark::State& state) {
  const Bytes key(32, 0x46);
  Hash256 digest = sha256(asBytes("digest"));
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      digest[0] = static_cast<std::uint8_t>(i);
      digest[1] = static_cast<std::uint8_t>(i >> 8);
      benchmark::DoNotOptimize(signRecoverable(digest, key));
    }
  }
}
BENCHMARK(secp256k1Sign1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarnel::crypto
