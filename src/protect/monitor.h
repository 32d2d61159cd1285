#pragma once
// The memory of the outside-transfer monitor (the profile's `watch` record) and the rules that
// compare a fresh look at a chain with it: which transaction ids and approvals were seen, which
// transactions this program broadcast itself, and so which records deserve an alarm. Pure: the
// network, the alarms and the store are the caller's.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chains/history.h"
#include "core/event_loop.h"
#include "core/json.h"
#include "protect/approvals.h"

namespace quarnel {

/// Most transaction ids remembered per wallet, mode and chain.
inline constexpr std::size_t kMaxSeenIds = 300;
/// Most own transactions remembered.
inline constexpr std::size_t kMaxOwnTransactions = 500;
/// How often the monitor looks.
inline constexpr Millis kMonitorPeriodMs = 180000;
/// Least time between two approval checks of one run of the program.
inline constexpr Millis kApprovalCheckGapMs = 900000;
/// A new approval raises no alarm when this program broadcast on the same chain family within
/// this time (a swap's approval, for one).
inline constexpr Millis kOwnApprovalGraceMs = 3600000;

/// The `seen` key of a wallet, mode and chain: "id:mode:chain".
[[nodiscard]] std::string seenKey(std::string_view walletId, std::string_view mode,
                                  std::string_view chain);
/// The `appr` key of a wallet and mode: "id:mode".
[[nodiscard]] std::string approvalsKey(std::string_view walletId, std::string_view mode);

/// Appends {id (lower case), t, chain} to `own`, dropping the oldest beyond 500.
void recordOwn(Json& watch, std::string_view chain, std::string_view txid, Millis now);
/// Whether `txid` (any case) is among the own transactions.
[[nodiscard]] bool isOwnTransaction(const Json& watch, std::string_view txid);
/// Whether an own transaction on the chain family of `chain` is younger than 3600000 ms.
[[nodiscard]] bool ownedRecently(const Json& watch, std::string_view chain, Millis now);

struct HistoryComparison {
  bool baseline = false;            ///< the key had no entry: the records were only noted
  std::vector<std::size_t> alarms;  ///< indexes of the records that raise the alarm
  bool changed = false;             ///< `watch` was changed
};

/// Compares `records` (newest first) with the ids seen under `key` and stores the new memory:
/// without an entry the first 300 ids become the baseline and nothing is alarmed; otherwise
/// every record not seen before is alarmed unless it is incoming, failed or own. When one look
/// holds more than 300 records, the ids beyond 300 cannot be kept; the time of the newest of
/// them is kept as the key's floor in `floor`, and a record not seen before that is neither
/// pending nor newer than the floor is taken as one of them and noted silently.
[[nodiscard]] HistoryComparison compareHistory(Json& watch, const std::string& key,
                                               const std::vector<HistoryRecord>& records);

/// Compares the approvals of a wallet and mode with those seen under `key` and stores the new
/// memory: without an entry nothing is alarmed; otherwise every approval key not seen before is
/// alarmed unless this program broadcast on its chain family within the hour. The keys of
/// chains in `incomplete` that the look missed are kept, so that a source being down for one
/// look never makes old approvals new again. Gives the indexes of the alarmed records.
[[nodiscard]] std::vector<std::size_t> compareApprovals(Json& watch, const std::string& key,
                                                        const std::vector<ApprovalRecord>& records,
                                                        const std::set<std::string>& incomplete,
                                                        Millis now);

}  // namespace quarnel
