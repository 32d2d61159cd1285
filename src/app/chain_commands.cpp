/*
 * Registers the router commands that load chain snapshots and fetch history, and turns their
 * results into JSON. The handlers share one BtcStates through a shared_ptr: a load that yields a
 * Bitcoin state stores it, and a later history request with the same mode and xpub hands it to
 * fetchHistory. Without such a load the history is fetched with no state. The wallet and the chain
 * access are captured by reference, so both must outlive the registered handlers.
 */
#include "app/chain_commands.h"

#include <map>
#include <memory>
#include <stdexcept>

#include "app/args.h"
#include "app/state_commands.h"
#include "chains/balances.h"
#include "chains/history.h"
#include "core/async.h"

namespace quarnel::app {

namespace {

// The Bitcoin wallet state of the latest load, per account key and mode.
struct BtcStates {
  static constexpr std::size_t kKept = 16;
  std::map<std::string, BtcWalletState> byKey;

  void keep(const std::string& key, BtcWalletState state) {
    // A new key that finds 16 entries empties the whole map instead of evicting one, so a 17th key
    // is left alone in it. Replacing a held key clears nothing.
    if (byKey.size() >= kKept && !byKey.count(key)) byKey.clear();
    byKey.insert_or_assign(key, std::move(state));
  }
};

// The wallet named by `walletId` (the current one by default); callers written before walletId
// may still pass a whole account record as `account`, which is loaded as given.
Json accountOf(const Json& args, const WalletState& wallet) {
  // The `account` record counts only when walletId is absent; with both given, walletId wins.
  if (!walletIdArg(args)) {
    if (const Json* account = optionalField(args, "account")) {
      if (!account->is_object() || !account->contains("xpubs"))
        throw std::invalid_argument("field 'account' must be an account record with its xpubs");
      return *account;
    }
  }
  return walletArg(args, wallet);
}

// The xpub, not the account id, identifies the wallet, so two records with the same xpub and mode
// share one state.
std::string btcStateKey(const Json& account, const std::string& mode) {
  return mode + ":" + btcXpubFor(account, mode);
}

// Account, mode and chain are taken by value, so the coroutine owns them while it is suspended.
Task<Json> loadOne(ChainAccess& access, std::shared_ptr<BtcStates> btcStates, Json account,
                   std::string mode, std::string chain) {
  ChainSnapshot snapshot = co_await loadChain(access, account, mode, chain);
  if (snapshot.btc) btcStates->keep(btcStateKey(account, mode), *snapshot.btc);
  co_return chainSnapshotJson(snapshot);
}

Task<Json> historyOf(ChainAccess& access, std::shared_ptr<BtcStates> btcStates, Json account,
                     std::string mode, std::string chain) {
  std::optional<BtcWalletState> btc;
  if (chain == "btc") {
    auto it = btcStates->byKey.find(btcStateKey(account, mode));
    // Copied out before the await: a load finishing in the meantime may replace the entry or clear
    // the map.
    if (it != btcStates->byKey.end()) btc = it->second;
  }
  std::vector<HistoryRecord> records =
      co_await fetchHistory(access, account, mode, chain, std::move(btc));
  Json list = Json::array();
  for (const auto& record : records) list.push_back(historyRecordJson(record));
  co_return list;
}

}  // namespace

void registerChainCommands(Router& router, WalletState& wallet, ChainAccess& access) {
  auto btcStates = std::make_shared<BtcStates>();
  router.add("loadChain", "{chain, mode?, walletId?}",
             "receive address and balances of one chain; a failure is the snapshot's error",
             [&wallet, &access, btcStates](const Json& args) -> Task<Json> {
               std::string chain = chainArg(args);
               std::string mode = modeArg(args, wallet);
               co_return co_await loadOne(access, btcStates, accountOf(args, wallet),
                                          std::move(mode), std::move(chain));
             });
  router.add("loadChains", "{mode?, walletId?}",
             "loadChain of the four chains at once, in chain order",
             [&wallet, &access, btcStates](const Json& args) -> Task<Json> {
               std::string mode = modeArg(args, wallet);
               Json account = accountOf(args, wallet);
               // Each load gets its own copy of account and mode, since they are all in flight
               // together.
               std::vector<Task<Json>> loads;
               for (auto chain : chainOrder)
                 loads.push_back(loadOne(access, btcStates, account, mode, std::string(chain)));
               std::vector<Json> snapshots = co_await whenAll(std::move(loads));
               co_return Json(std::move(snapshots));
             });
  router.add("fetchHistory", "{chain, mode?, walletId?}",
             "the chain's recent history, newest first",
             [&wallet, &access, btcStates](const Json& args) -> Task<Json> {
               std::string chain = chainArg(args);
               std::string mode = modeArg(args, wallet);
               co_return co_await historyOf(access, btcStates, accountOf(args, wallet),
                                            std::move(mode), std::move(chain));
             });
}

}  // namespace quarnel::app
