// annotateHistory over a chain's history against 500 known addresses: 200 and 2000 records of
// EVM transfers, a tenth of them outgoing (each outgoing record is also a reference) and one in
// twenty a look-alike of a known address. The cost per record should stay flat.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "protect/poisoning.h"

namespace quarnel {
namespace {

std::string randomEvm(std::mt19937_64& random) {
  static const char* digits = "0123456789abcdef";
  std::string a = "0x";
  for (int i = 0; i < 40; ++i) a.push_back(digits[random() % 16]);
  return a;
}

void BM_AnnotateHistory(benchmark::State& bench) {
  std::mt19937_64 random(7);
  std::vector<KnownAddress> known;
  for (int i = 0; i < 500; ++i) known.push_back({randomEvm(random), "entry " + std::to_string(i)});
  std::vector<HistoryRecord> records;
  for (int i = 0; i < bench.range(0); ++i) {
    HistoryRecord r;
    r.chain = "eth";
    r.dir = i % 10 == 0 ? "out" : "in";
    r.symbol = "ETH";
    r.amount = 1 + i;
    r.counterparty = randomEvm(random);
    if (i % 20 == 0) {  // same first three and last four as a known address
      const std::string& model = known[random() % known.size()].address;
      r.counterparty = model.substr(0, 5) + std::string(31, '7') + model.substr(38);
    }
    records.push_back(std::move(r));
  }
  std::size_t warned = 0;
  for (auto _ : bench) {
    std::vector<HistoryRecord> copy = records;
    annotateHistory(copy, known);
    for (const auto& r : copy) warned += r.warning.has_value();
    benchmark::DoNotOptimize(warned);
  }
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_AnnotateHistory)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quarnel
