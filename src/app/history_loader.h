#pragma once
// The history lists the screens and the send dialog read: one chain's records fetched, marked by
// the poisoning analysis against the wallet's known addresses, and kept per chain with the time
// of fetch. A list younger than 60000 ms is reused unless forced; a failed fetch is kept as an
// empty list with the error's text. The lists belong to the current wallet and network mode
// and go with resetCaches.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell.h"
#include "chains/access.h"
#include "chains/history.h"
#include "core/json.h"
#include "core/shared_flight.h"
#include "core/task.h"
#include "protect/poisoning.h"

namespace quarnel::app {

/// How long a fetched history list is reused.
inline constexpr Millis kHistoryFreshMs = 60000;

class HistoryLoader {
 public:
  /// A loader over the shell's caches, the open profile and the chains; all must outlive it.
  HistoryLoader(Shell& shell, WalletState& wallet, ChainAccess& access);

  /// The entry of `chain` for `account` in `mode`: {chain, walletId, mode, items, at, error?}.
  /// For the current wallet and mode the cached entry is given while fresh (unless `force`), a
  /// load already running is joined, and a new result is kept and announced as the event
  /// "history" {chain, entry}, unless the caches were reset meanwhile. Never raises for a
  /// failed fetch: the entry carries its error.
  [[nodiscard]] Task<Json> load(Json account, std::string mode, std::string chain, bool force);

  /// Marks `records` that were fetched elsewhere (the outside-transfer monitor's pass) and keeps
  /// them as the chain's list when they are the current wallet's, as a load would; gives the
  /// entry.
  [[nodiscard]] Json keep(const Json& account, const std::string& mode, const std::string& chain,
                          std::vector<HistoryRecord> records);
  /// The records of `chain` as a load fetches them (Bitcoin with the balance load's state when it
  /// is the current wallet's), unmarked and not kept. Raises the fetch's error.
  [[nodiscard]] Task<std::vector<HistoryRecord>> fetchRecords(Json account, std::string mode,
                                                              std::string chain);
  /// Forgets the list of `chain` (after incoming funds, after the wallet sent on it), so that
  /// the next load fetches.
  void drop(const std::string& chain);

  /// The annotated records cached for `chain` of that wallet and mode; empty when none.
  [[nodiscard]] std::vector<HistoryRecord> cachedRecords(const Json& account,
                                                         const std::string& mode,
                                                         const std::string& chain) const;

  /// The known addresses of `chain` for `account`: the address book and the sent log of `mode`,
  /// then the wallet's own addresses on the chain, labelled with its name.
  [[nodiscard]] std::vector<KnownAddress> knownAddresses(const Json& account,
                                                         const std::string& mode,
                                                         const std::string& chain) const;

 private:
  struct Flight {
    int generation = 0;
    std::string walletId;
    std::string mode;
    SharedFlight<Json> work;
  };

  [[nodiscard]] bool isCurrent(const std::string& walletId, const std::string& mode) const;
  [[nodiscard]] std::optional<BtcWalletState> loadedBtcState(const Json& account,
                                                             const std::string& mode) const;
  [[nodiscard]] Task<Json> fetchEntry(Json account, std::string mode, std::string chain);
  [[nodiscard]] Json markedEntry(const Json& account, const std::string& mode,
                                 const std::string& chain,
                                 std::vector<HistoryRecord> records) const;

  Shell& shell_;
  WalletState& wallet_;
  ChainAccess& access_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;
};

}  // namespace quarnel::app
