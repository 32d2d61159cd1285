// Costs of SLIP-39 shares as the backup dialog makes and the restore dialog reads them: the
// four Feistel rounds of PBKDF2-HMAC-SHA256 (20000 rounds in all at exponent 1) dominate.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "crypto/slip39.h"

namespace quarnel::crypto {
namespace {

constexpr const char* kPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
    "worth useful legal winner thank year wave sausage worth title";

void splitSeed3of5(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(splitSeed(kPhrase, 3, 5));
}
BENCHMARK(splitSeed3of5)->Unit(benchmark::kMillisecond);

void restoreSeedFromThree(benchmark::State& state) {
  const auto shares = splitSeed(kPhrase, 3, 5);
  const std::vector<SecretString> three{shares[0], shares[2], shares[4]};
  for (auto _ : state) benchmark::DoNotOptimize(restoreSeed(three));
}
BENCHMARK(restoreSeedFromThree)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarnel::crypto
