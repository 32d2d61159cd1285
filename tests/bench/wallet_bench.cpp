// Wall time of the password operations with the parameters of real records (scrypt N 65536,
// r 8, p 1): one derivation alone, an unlock with both profiles present (its two checks run
// side by side on the KDF pool), and a password change over 10 hot wallets and 5 checks.
#include <benchmark/benchmark.h>

#include <string>

#include "core/event_loop.h"
#include "crypto/random.h"
#include "wallet/kdf_pool.h"
#include "wallet/operation_queue.h"
#include "wallet/passwords.h"
#include "wallet/secret_record.h"
#include "wallet/state.h"
#include "wallet/store.h"

namespace quarnel {
namespace {

constexpr const char* kPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

Json record(std::string_view mnemonic, std::string_view password) {
  SecretPayload payload{crypto::SecretString(mnemonic), crypto::SecretString()};
  return recordToJson(sealSecret(payload, password, kRecordParams));
}

void BM_OneDerivation(benchmark::State& bench) {
  Bytes salt = crypto::randomBytes(16);
  for (auto _ : bench) {
    auto key = deriveKey("main password 1", salt, kRecordParams);
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(BM_OneDerivation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_UnlockWithBothProfiles(benchmark::State& bench) {
  EventLoop loop;
  MemoryStore store(Json{{"pwcheck", record("pwcheck", "main password 1")},
                         {"duress.pwcheck", record("pwcheck", "duress password 2")}});
  WalletState wallet(store, loop.clock());
  wallet.loadStartupState();
  KdfPool kdf;
  OperationQueue queue;
  WalletContext ctx{wallet, kdf, queue};
  // The duress password: the main check fails, the duress one opens; both are derived.
  const bool duress = bench.range(0) == 1;
  for (auto _ : bench) {
    crypto::SecretString password(duress ? "duress password 2" : "main password 1");
    bool ok = loop.run(unlockWithPassword(ctx, std::move(password)));
    if (!ok) bench.SkipWithError("unlock failed");
    wallet.state().unlocked = false;
  }
}
BENCHMARK(BM_UnlockWithBothProfiles)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("duress")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// The same unlock with only the main profile: one derivation through the same path.
void BM_UnlockMainProfileOnly(benchmark::State& bench) {
  EventLoop loop;
  MemoryStore store(Json{{"pwcheck", record("pwcheck", "main password 1")}});
  WalletState wallet(store, loop.clock());
  wallet.loadStartupState();
  KdfPool kdf;
  OperationQueue queue;
  WalletContext ctx{wallet, kdf, queue};
  for (auto _ : bench) {
    crypto::SecretString password("main password 1");
    bool ok = loop.run(unlockWithPassword(ctx, std::move(password)));
    if (!ok) bench.SkipWithError("unlock failed");
    wallet.state().unlocked = false;
  }
}
BENCHMARK(BM_UnlockMainProfileOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ChangeAppPassword10Wallets5Checks(benchmark::State& bench) {
  EventLoop loop;
  const std::string passwords[] = {"main password 1", "main password 2"};
  Json vaults = Json::object();
  for (int i = 0; i < 10; ++i) vaults["wallet" + std::to_string(i)] = record(kPhrase, passwords[0]);
  Json checks = Json::array();
  for (int i = 0; i < 5; ++i) {
    checks.push_back({{"id", "check" + std::to_string(i)},
                      {"key", record(std::string(64, 'a' + i), passwords[0])}});
  }
  MemoryStore store(
      Json{{"pwcheck", record("pwcheck", passwords[0])}, {"vaults", vaults}, {"checks", checks}});
  WalletState wallet(store, loop.clock());
  wallet.loadStartupState();
  KdfPool kdf;
  OperationQueue queue;
  WalletContext ctx{wallet, kdf, queue};
  int from = 0;
  for (auto _ : bench) {
    crypto::SecretString current(passwords[from]);
    crypto::SecretString next(passwords[1 - from]);
    loop.run(changeAppPassword(ctx, std::move(current), std::move(next)));
    from = 1 - from;
  }
}
BENCHMARK(BM_ChangeAppPassword10Wallets5Checks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace quarnel
