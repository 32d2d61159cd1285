/*
 * Fetches one chain's history, marks it against the known addresses and keeps the result in the
 * shell's caches. A load first tries the cached list, then a fetch already running for the same
 * wallet, mode and cache generation, and only then starts its own through fetchEntry. Kept entries
 * carry their wallet and mode, which are compared on reading, because either may change while a
 * fetch is suspended. Records fetched elsewhere enter through keep and take the same marking step.
 * For Bitcoin, the fetch and the marking reuse the addresses found by the balance load when that
 * state can be rebuilt.
 */
#include "app/history_loader.h"

#include <stdexcept>

#include "chains/network.h"
#include "wallet/chain_keys.h"

namespace quarnel::app {

namespace {

std::string idOf(const Json& account) {
  auto it = account.find("id");
  return it != account.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string nameOf(const Json& account) {
  auto it = account.find("name");
  return it != account.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One address of a Bitcoin state the engine wrote itself, derived again from the account key so
// that only this wallet's addresses are ever read back.
std::optional<BtcAddress> addressBack(const Json& record, const ChainConfig& cfg,
                                      const std::string& xpub) {
  if (!record.is_object()) return std::nullopt;
  auto change = record.find("change");
  auto index = record.find("index");
  if (change == record.end() || index == record.end() || !change->is_number_integer() ||
      !index->is_number_integer())
    return std::nullopt;
  const auto c = change->get<std::int64_t>();
  const auto i = index->get<std::int64_t>();
  // Checked before deriving, so that the casts to int lose nothing: change 0 or 1 is accepted, 2
  // is not, and the index may reach twice kMaxScannedPerBranch but not pass it.
  if ((c != 0 && c != 1) || i < 0 || i > 2 * kMaxScannedPerBranch) return std::nullopt;
  BtcAddress derived = deriveBtcAddress(cfg, xpub, static_cast<int>(c), static_cast<int>(i));
  auto address = record.find("address");
  if (address == record.end() || *address != derived.address) return std::nullopt;
  return derived;
}

}  // namespace

HistoryLoader::HistoryLoader(Shell& shell, WalletState& wallet, ChainAccess& access)
    : shell_(shell), wallet_(wallet), access_(access) {}

// Demands an unlocked state besides the matching wallet and mode, so the callers below neither
// read nor fill the caches for a locked profile.
bool HistoryLoader::isCurrent(const std::string& walletId, const std::string& mode) const {
  const Json* current = wallet_.currentAccount();
  return wallet_.state().unlocked && current && idOf(*current) == walletId &&
         wallet_.mode() == mode;
}

// The Bitcoin state of the balance load on screen, so that the history does not scan again.
std::optional<BtcWalletState> HistoryLoader::loadedBtcState(const Json& account,
                                                            const std::string& mode) const {
  if (!isCurrent(idOf(account), mode)) return std::nullopt;
  const Json entry = shell_.balances().entry("btc");
  if (!entry.is_object()) return std::nullopt;
  auto btc = entry.find("btc");
  if (btc == entry.end() || !btc->is_object()) return std::nullopt;
  try {
    const ChainConfig& cfg = chainConfig(mode, "btc");
    const std::string xpub = btcXpubFor(account, mode);
    BtcWalletState state;
    auto addresses = btc->find("addresses");
    if (addresses == btc->end() || !addresses->is_array()) return std::nullopt;
    for (const Json& record : *addresses) {
      auto address = addressBack(record, cfg, xpub);
      // One record that fails discards the whole state, since a list with a gap could leave that
      // address's transactions out of the history.
      if (!address) return std::nullopt;
      state.addresses.push_back(std::move(*address));
    }
    // Both next addresses are required too, so a half-filled state never reaches the fetch.
    for (auto [name, target] : {std::pair{"nextReceive", &state.nextReceive},
                                std::pair{"nextChange", &state.nextChange}}) {
      auto it = btc->find(name);
      if (it == btc->end()) return std::nullopt;
      auto address = addressBack(*it, cfg, xpub);
      if (!address) return std::nullopt;
      *target = std::move(*address);
    }
    return state;
  } catch (const std::exception&) {
    return std::nullopt;  // a state that does not read back is scanned afresh
  }
}

std::vector<KnownAddress> HistoryLoader::knownAddresses(const Json& account,
                                                        const std::string& mode,
                                                        const std::string& chain) const {
  std::vector<std::string> own;
  // Bitcoin's own addresses come from the balance load alone; without it the list of own addresses
  // stays empty. The other chains take one address from the account, and eth and bsc share the
  // same one.
  if (chain == "btc") {
    if (auto state = loadedBtcState(account, mode)) {
      for (const BtcAddress& address : state->addresses) own.push_back(address.address);
      own.push_back(state->nextReceive.address);
      own.push_back(state->nextChange.address);
    }
  } else {
    try {
      const ChainAddresses addresses = chainAddresses(account);
      own.push_back(chain == "tron" ? addresses.tron : addresses.eth);
    } catch (const std::invalid_argument&) {
      // an account record without keys has no own addresses to list
    }
  }
  return knownAddressesFor(wallet_.state(), chain, mode, own, nameOf(account));
}

std::vector<HistoryRecord> HistoryLoader::cachedRecords(const Json& account,
                                                        const std::string& mode,
                                                        const std::string& chain) const {
  std::vector<HistoryRecord> out;
  if (!isCurrent(idOf(account), mode)) return out;
  auto it = shell_.views().history.find(chain);
  // While a load runs, the cache holds the text "loading" instead of an object, which counts as no
  // records.
  if (it == shell_.views().history.end() || !it->is_object()) return out;
  // A missing label reads as null, which equals no text, so an entry without its wallet or mode is
  // refused.
  if (it->value("walletId", Json()) != idOf(account) || it->value("mode", Json()) != mode)
    return out;
  auto items = it->find("items");
  if (items == it->end() || !items->is_array()) return out;
  for (const Json& item : *items) out.push_back(historyRecordFromJson(item, "items"));
  return out;
}

Json HistoryLoader::markedEntry(const Json& account, const std::string& mode,
                                const std::string& chain,
                                std::vector<HistoryRecord> records) const {
  // Warnings are worked out afresh on every fetch, against the known addresses of now.
  for (HistoryRecord& record : records) record.warning.reset();
  annotateHistory(records, knownAddresses(account, mode, chain));
  Json items = Json::array();
  for (const HistoryRecord& record : records) items.push_back(historyRecordJson(record));
  // The time is taken after the fetch, so the freshness period starts when the list arrived and
  // not when it was asked for.
  return Json{{"chain", chain},
              {"walletId", idOf(account)},
              {"mode", mode},
              {"items", std::move(items)},
              {"at", wallet_.now()}};
}

// Turns a std::exception from the fetch into an entry with no items and the error's text, so that
// load can cache and announce both outcomes alike. The parameters are taken by value because they
// must outlast the await.
Task<Json> HistoryLoader::fetchEntry(Json account, std::string mode, std::string chain) {
  try {
    std::optional<BtcWalletState> btc;
    if (chain == "btc") btc = loadedBtcState(account, mode);
    std::vector<HistoryRecord> records =
        co_await fetchHistory(access_, account, mode, chain, std::move(btc));
    co_return markedEntry(account, mode, chain, std::move(records));
  } catch (const std::exception& e) {
    co_return Json{{"chain", chain},         {"walletId", idOf(account)}, {"mode", mode},
                   {"items", Json::array()}, {"at", wallet_.now()},       {"error", e.what()}};
  }
}

Task<std::vector<HistoryRecord>> HistoryLoader::fetchRecords(Json account, std::string mode,
                                                             std::string chain) {
  if (!isChainKey(chain))
    throw std::invalid_argument("field 'chain' must be btc, eth, bsc or tron");
  std::optional<BtcWalletState> btc;
  if (chain == "btc") btc = loadedBtcState(account, mode);
  // Nothing is caught here, unlike in fetchEntry, so the caller can tell a failed fetch from an
  // empty history.
  co_return co_await fetchHistory(access_, std::move(account), std::move(mode), std::move(chain),
                                  std::move(btc));
}

Json HistoryLoader::keep(const Json& account, const std::string& mode, const std::string& chain,
                         std::vector<HistoryRecord> records) {
  if (!isChainKey(chain)) throw std::invalid_argument("not a chain key: " + chain);
  Json entry = markedEntry(account, mode, chain, std::move(records));
  // Nothing suspends between this test and the store, so the wallet on screen cannot change in
  // between. Records of another wallet are still marked and returned.
  if (isCurrent(idOf(account), mode)) {
    shell_.views().history[chain] = entry;
    shell_.emit("history", Json{{"chain", chain}, {"entry", entry}});
  }
  return entry;
}

void HistoryLoader::drop(const std::string& chain) {
  shell_.views().history.erase(chain);
}

Task<Json> HistoryLoader::load(Json account, std::string mode, std::string chain, bool force) {
  if (!isChainKey(chain))
    throw std::invalid_argument("field 'chain' must be btc, eth, bsc or tron");
  const std::string walletId = idOf(account);
  // A list for another wallet or mode bypasses the cache and the flights, which have one place per
  // chain, meant for the wallet on screen.
  if (!isCurrent(walletId, mode)) co_return co_await fetchEntry(account, mode, chain);

  // Used only up to the await below; after it the caches are asked for again, as they may have
  // been reset.
  Json& views = shell_.views().history;
  if (auto it = views.find(chain); !force && it != views.end() && it->is_object() &&
                                   it->value("walletId", Json()) == walletId &&
                                   it->value("mode", Json()) == mode) {
    const Json& at = (*it)["at"];
    // An entry stamped 100000 is reused at 159999 but not at 160000, where its age reaches the
    // limit. Failed fetches are stamped as well, so an error also stands that long unless the load
    // is forced.
    if (at.is_number_integer() && wallet_.now() - at.get<Millis>() < kHistoryFreshMs) co_return *it;
  }
  const int generation = shell_.generation();
  // A forced load joins a running fetch too instead of starting a second one. The generation must
  // match, or a caller could get a result begun before the caches were reset.
  if (auto it = flights_.find(chain); it != flights_.end() && it->second->work.running() &&
                                      it->second->generation == generation &&
                                      it->second->walletId == walletId && it->second->mode == mode)
    co_return co_await it->second->work.join();

  auto flight = std::make_shared<Flight>();
  flight->generation = generation;
  flight->walletId = walletId;
  flight->mode = mode;
  flight->work.start();
  // May replace the flight of an earlier wallet or generation; that one stays alive through its
  // own shared_ptr and still answers those who joined it.
  flights_[chain] = flight;
  views[chain] = "loading";

  Json entry = co_await fetchEntry(account, mode, chain);
  // Erases only its own flight, because a newer load may have taken the chain's place during the
  // await.
  if (auto it = flights_.find(chain); it != flights_.end() && it->second == flight)
    flights_.erase(it);
  // A result for a wallet or mode the screens no longer show is handed back but not kept.
  if (shell_.generation() == generation && isCurrent(walletId, mode)) {
    shell_.views().history[chain] = entry;
    shell_.emit("history", Json{{"chain", chain}, {"entry", entry}});
  }
  // Finished even when the result was not kept, since joined callers are waiting for it, and after
  // the caching, so that they resume with the list already in place.
  flight->work.finish(entry);
  co_return entry;
}

}  // namespace quarnel::app
