// Chain loads against the devnet over loopback HTTP, with the devnet adding a fixed latency to
// every answer: Bitcoin scans against the floor that four requests in flight allow, the TCP
// connections they open, and the four chains loaded at once.
//
//   build/release/tests/bench/chains_devnet_bench [latency-ms = 50] [rounds = 3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/engine.h"
#include "chains/btc/scan.h"
#include "chains/endpoints.h"
#include "chains/http_access.h"
#include "devnet_process.h"
#include "host/services/curl_http.h"
#include "host/services/http_scope.h"
#include "wallet/accounts.h"

namespace {

using namespace quarnel;
using Clock = std::chrono::steady_clock;

// Ties the engine to the devnet's control interface. Both fields must be set before a helper is
// called, and each helper runs the engine's loop until its answer is there, so the calls in main
// follow one another strictly.
struct Bench {
  std::unique_ptr<app::Engine> engine;
  std::string url;

  Json control(const std::string& path, const Json& body) {
    return engine->loop().run(postJson(engine->http(), url + "/__control/" + path, body));
  }
  Json counters() {
    return engine->loop().run(getJson(engine->http(), url + "/__control/counters"));
  }
  // Wall milliseconds of one command, the devnet's counters of it.
  std::pair<double, Json> timed(const std::string& command, const Json& args) {
    // Clears what earlier commands left behind, so the counters read at the end belong to this
    // command alone.
    control("log/clear", Json::object());
    auto start = Clock::now();
    Json result = engine->loop().run(engine->call(command, args));
    // The clock stops before the counters are fetched, which keeps that request and its latency
    // out of the result.
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // A single result is wrapped in an array so that one loop serves both loadChain and
    // loadChains. Errors are only printed; the round still counts in the median.
    for (const Json& snapshot : result.is_array() ? result : Json::array({result})) {
      if (snapshot.contains("error")) std::fprintf(stderr, "error: %s\n", snapshot.dump().c_str());
    }
    return {ms, counters()};
  }
};

// Takes its own copy to sort. `values` must not be empty; an even count gives the upper of the two
// middle values, so four rounds report the third smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Rounds of four requests in flight the scan needs: per batch ceil(size / 4), then the
// unspent-output requests of the used addresses.
int scanRounds(int usedReceive) {
  // Integer ceiling of n / 4: 20 requests take 5 rounds, 10 take 3, none take 0.
  auto rounds = [](int n) { return (n + 3) / 4; };
  int total = 0;
  int next = 0, gap = 0, lastUsed = -1;
  while (gap < 20) {
    // Each batch asks only for as many addresses as could still complete a run of 20 unused ones.
    // With 25 used, the batches are 20 (all used, gap 0), 20 (the last 15 unused, gap 15) and 5
    // (gap 20), which makes 5 + 5 + 2 = 12 rounds.
    int count = 20 - gap;
    total += rounds(count);
    for (int i = next; i < next + count; ++i) {
      if (i < usedReceive) {
        gap = 0;
        lastUsed = i;
      } else {
        ++gap;
      }
    }
    next += count;
  }
  (void)lastUsed;
  total += rounds(10);  // change branch, unused
  // The totals are 5 + 3 + 0 = 8 rounds for a fresh wallet and 12 + 3 + 7 = 22 for 25 used
  // addresses.
  total += rounds(usedReceive);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int latency = argc > 1 ? std::atoi(argv[1]) : 50;
  // At least one round, also for text that atoi reads as 0, because median needs a value.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::filesystem::path source = QUARNEL_SOURCE_DIR;
  if (auto why = test::DevnetProcess::unavailable(source)) {
    std::fprintf(stderr, "devnet unavailable: %s\n", why->c_str());
    return 1;
  }
  test::DevnetProcess devnet(source);
  Bench bench;
  bench.url = devnet.url();
  app::EngineOptions options;
  options.devnet = devnet.url();
  options.memoryStore = true;
  options.makeHttp = [] { return std::make_unique<host::CurlHttp>(host::HttpScope::configured()); };
  bench.engine = std::make_unique<app::Engine>(std::move(options));

  Json fresh{
      {"xpubs",
       xpubsToJson(accountXpubs(seedRoot(
           "legal winner thank year wave sausage worth useful legal winner thank yellow")))}};
  Json used{{"xpubs",
             xpubsToJson(accountXpubs(seedRoot("abandon abandon abandon abandon abandon abandon "
                                               "abandon abandon abandon abandon abandon about")))}};
  const ChainConfig& btc = chainConfig("mainnet", "btc");
  // Pays the first 25 receive addresses of `used`, indexes 0 to 24. The count must match
  // usedReceive in the scan list below, or the floor is computed for a different wallet.
  for (int i = 0; i < 25; ++i) {
    bench.control("btc/fund",
                  Json{{"network", "mainnet"},
                       {"address", deriveBtcAddress(btc, used["xpubs"]["btc"], 0, i).address},
                       {"value", 10000 + i}});
  }
  // Set only after the funding, so the 25 setup requests do not wait.
  bench.control("latency", Json{{"ms", latency}});
  std::printf("devnet latency %d ms per answer, %d rounds, medians\n\n", latency, rounds);

  struct Scan {
    const char* name;
    const Json* account;
    int usedReceive;
  };
  for (const Scan& scan : {Scan{"fresh wallet", &fresh, 0}, Scan{"25 used addresses", &used, 25}}) {
    std::vector<double> times;
    std::string connections;
    Json last;
    for (int r = 0; r < rounds; ++r) {
      auto [ms, counters] = bench.timed(
          "loadChain", Json{{"chain", "btc"}, {"mode", "mainnet"}, {"account", *scan.account}});
      times.push_back(ms);
      connections += (r ? ", " : "") + std::to_string(counters["connections"].get<int>());
      last = counters;
    }
    // The least time the latency alone allows: at 50 ms, 8 rounds give 400 ms for the fresh wallet
    // and 22 give 1100 ms for the used one.
    const int floor = scanRounds(scan.usedReceive) * latency;
    // The time is the median over the rounds, while the request count and the most in flight come
    // from the last round only.
    std::printf(
        "Bitcoin scan, %-18s %7.0f ms  (floor with 4 in flight %d ms, %.2fx)  requests %d,"
        " most in flight %d, TCP connections opened per round: %s\n",
        scan.name, median(times), floor, median(times) / floor, last["total"].get<int>(),
        last["maxInFlight"].value("esplora", 0), connections.c_str());
  }

  // The second pass, without latency, shows what the load costs apart from waiting for answers.
  for (int lat : {latency, 0}) {
    bench.control("latency", Json{{"ms", lat}});
    std::vector<double> times;
    std::string connections;
    Json last;
    for (int r = 0; r < rounds; ++r) {
      auto [ms, counters] = bench.timed("loadChains", Json{{"mode", "mainnet"}, {"account", used}});
      times.push_back(ms);
      connections += (r ? ", " : "") + std::to_string(counters["connections"].get<int>());
      last = counters;
    }
    std::printf(
        "loadChains, four chains at once, latency %3d ms: %7.0f ms  requests %d, "
        "TCP connections opened per round: %s\n",
        lat, median(times), last["total"].get<int>(), connections.c_str());
  }
  // Destroys the engine, and the HTTP client it made, while the devnet object still exists.
  bench.engine.reset();
  return 0;
}
