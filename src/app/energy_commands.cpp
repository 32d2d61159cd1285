/*
 * Keeps one snapshot of a wallet's TRON resources in the shell's views and serves the page from
 * it. loadEnergyPage first joins a running read of the same generation, then tries the kept
 * snapshot, and only then reads the chain, storing a loading snapshot for the time of the read.
 * Snapshots are kept raw; pageView adds freshness and dollar figures to a copy on the way out, so
 * these follow the present time and price. The shell's generation ties a read to the wallet and
 * network it began under.
 */
#include "app/energy_commands.h"

#include <exception>
#include <memory>

#include "app/args.h"
#include "app/engine.h"
#include "chains/balances.h"
#include "chains/network.h"
#include "chains/tron/planner.h"
#include "core/shared_flight.h"
#include "services/energy_page.h"

namespace quarnel::app {

namespace {

// The read that runs now, if any, and the generation it started under: a read for a wallet or
// network that is no longer shown is never joined.
struct EnergyReads {
  std::shared_ptr<SharedFlight<Json>> flight;
  int generation = -1;
};

struct Target {
  std::string address;
  std::string mode;
};

// The address and mode are copied out, so a handler can go on using them after a co_await even if
// the wallet has changed by then.
Target currentTarget(Engine& engine) {
  const WalletState& wallet = engine.wallet();
  const Json& account = walletArg(Json::object(), wallet);
  const std::string mode = wallet.mode();
  return {singleAddress(account, chainConfig(mode, "tron")), mode};
}

// The kept snapshot when it belongs to `target`, else null.
Json keptFor(Engine& engine, const Target& target) {
  // Both fields must match: the address alone would not tell a mainnet snapshot from a test
  // network one.
  const Json& kept = engine.shell().views().energy;
  if (!kept.is_object() || kept.value("address", "") != target.address ||
      kept.value("mode", "") != target.mode)
    return Json();
  return kept;
}

// The bound is strict: with a 30000 ms limit, a snapshot stamped 100000 is fresh at 129999 and
// stale at 130000. A loading snapshot is never fresh, while an error one can be, so a failure is
// not retried within that time unless forced.
bool fresh(Engine& engine, const Json& snapshot) {
  return snapshot.is_object() && snapshot.value("state", "") != "loading" &&
         engine.loop().now() - snapshot.value("at", Millis(0)) < services::kEnergyPageFreshMs;
}

// Reads the record that tronResourcesJson writes: amounts come from decimal text, counters from
// JSON integers. at() throws on a missing field, so a field renamed on one side has to be renamed
// on the other.
tron::TronResources resourcesFrom(const Json& record) {
  tron::TronResources r;
  r.trx = Amount(record.at("trx").get<std::string>());
  r.energyLimit = record.at("energyLimit").get<std::int64_t>();
  r.energyUsed = record.at("energyUsed").get<std::int64_t>();
  r.netLimit = record.at("netLimit").get<std::int64_t>();
  r.netUsed = record.at("netUsed").get<std::int64_t>();
  r.stakedEnergy = Amount(record.at("stakedEnergy").get<std::string>());
  r.stakedBandwidth = Amount(record.at("stakedBandwidth").get<std::string>());
  for (const Json& u : record.at("unfreezing"))
    r.unfreezing.push_back(
        {Amount(u.at("amount").get<std::string>()), u.at("at").get<std::int64_t>()});
  r.withdrawable = Amount(record.at("withdrawable").get<std::string>());
  r.energyPerTrx = record.at("energyPerTrx").get<double>();
  r.energyFeeSun = record.at("energyFeeSun").get<std::int64_t>();
  r.netFeeSun = record.at("netFeeSun").get<std::int64_t>();
  return r;
}

// What the page draws: the snapshot with its freshness and, once loaded, the figures at
// today's TRX price.
Json pageView(Engine& engine, Json snapshot) {
  if (!snapshot.is_object()) return Json();
  snapshot["fresh"] = fresh(engine, snapshot);
  if (snapshot.value("state", "") == "loaded") {
    // 1000000 sun at 6 decimals is exactly 1 TRX, so this is the price of one TRX. It may be empty
    // and is passed on that way.
    const std::optional<double> trxUsd = engine.portfolio().usdValue("TRX", Amount(1000000), 6);
    snapshot["figures"] = services::energyFiguresJson(
        services::energyFigures(resourcesFrom(snapshot["resources"]), trxUsd));
  }
  return snapshot;
}

Task<Json> readResources(Engine& engine, Target target, int generation) {
  Json snapshot = Json::object();
  snapshot["address"] = target.address;
  snapshot["mode"] = target.mode;
  try {
    const ChainConfig& cfg = chainConfig(target.mode, "tron");
    std::string address = target.address;
    const tron::TronResources resources =
        co_await tron::tronResources(engine.chains(), cfg, std::move(address));
    snapshot["state"] = "loaded";
    snapshot["resources"] = tron::tronResourcesJson(resources);
  } catch (const std::exception& e) {
    snapshot["state"] = "error";
    snapshot["error"] = std::string(e.what());
  }
  // Stamped after the read, for success and failure alike, so a slow request does not use up the
  // fresh time.
  snapshot["at"] = engine.loop().now();
  // A reset of the caches meanwhile (lock, another wallet or network) drops the answer.
  if (engine.shell().generation() == generation) engine.shell().views().energy = snapshot;
  co_return snapshot;
}

}  // namespace

void registerEnergyCommands(Router& router, Engine& engine) {
  auto reads = std::make_shared<EnergyReads>();

  router.add("energySnapshot", "{}",
             "the energy page's kept snapshot of the current wallet's TRON resources, as "
             "loadEnergyPage gives it, without reading anything; null when there is none",
             [&engine](const Json&) -> Task<Json> {
               const Target target = currentTarget(engine);
               co_return pageView(engine, keptFor(engine, target));
             });

  router.add(
      "loadEnergyPage", "{force?}",
      "the current wallet's TRON resources for the energy page: the kept snapshot while it is "
      "under 30000 ms old and not forced, else read anew (a read that runs is joined, never "
      "repeated); gives {state: loaded|error, at, fresh, address, mode, resources?, figures?, "
      "error?}",
      [&engine, reads](const Json& args) -> Task<Json> {
        const bool force = flagArg(args, "force");
        const Target target = currentTarget(engine);
        const int generation = engine.shell().generation();
        // This comes before the force test: a forced call made during a read gets that read's
        // answer.
        if (reads->flight && reads->flight->running() && reads->generation == generation) {
          // Held here: a later read may take the slot while this one waits.
          std::shared_ptr<SharedFlight<Json>> running = reads->flight;
          Json joined = co_await running->join();
          co_return pageView(engine, std::move(joined));
        }
        Json kept = keptFor(engine, target);
        if (!force && fresh(engine, kept)) co_return pageView(engine, std::move(kept));

        auto flight = std::make_shared<SharedFlight<Json>>();
        // The slot is filled before the first co_await below, so a call that arrives during the
        // read finds it and joins.
        reads->flight = flight;
        reads->generation = generation;
        flight->start();
        Json loading = Json::object();
        loading["state"] = "loading";
        loading["address"] = target.address;
        loading["mode"] = target.mode;
        engine.shell().views().energy = loading;
        // The read turns every failure into the snapshot's error.
        Json snapshot = co_await readResources(engine, target, generation);
        // Hands the raw snapshot to the callers waiting in join(); they run pageView on it
        // themselves.
        flight->finish(snapshot);
        co_return pageView(engine, std::move(snapshot));
      });
}

}  // namespace quarnel::app
