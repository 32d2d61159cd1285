#pragma once
// The recent history of a chain in one record shape for every chain and source, newest first.
// The poisoning analysis, the monitor and the history screen all read these records.

#include <optional>
#include <string>
#include <vector>

#include "chains/access.h"
#include "chains/btc/scan.h"
#include "chains/network.h"
#include "core/amount.h"
#include "core/event_loop.h"
#include "core/json.h"
#include "core/task.h"

namespace quarnel {

struct HistoryRecord {
  std::string chain;
  std::string txid;
  Millis time = 0;  ///< for unconfirmed entries without a time, the time of loading
  std::string dir;  ///< "in", "out" or "self"
  std::string symbol;
  int decimals = 0;
  Amount amount = 0;
  std::optional<std::string> token;  ///< present exactly on token transfers
  std::optional<bool> knownToken;    ///< present exactly on token transfers
  std::string counterparty;
  bool failed = false;
  bool pending = false;
  std::optional<std::string> warning;  ///< set only by the poisoning analysis
};

/// "self" when `sender` is the wallet and so is `receiver`, "out" when only `sender` is, else
/// "in". EVM addresses compare without regard to case (`anyCase`), TRON addresses exactly.
[[nodiscard]] std::string historyDirection(const std::string& sender, const std::string& receiver,
                                           const std::string& wallet, bool anyCase);

/// The history of `address`: from Blockscout when the chain has one (the first page of
/// transactions and of ERC-20 transfers; zero-value calls to foreign contracts dropped), else
/// from evmIndexer. Raises UserError "Історія BNB Chain тимчасово недоступна" (bsc) or "Історія
/// для цієї мережі недоступна" when the indexer gives nothing.
[[nodiscard]] Task<std::vector<HistoryRecord>> evmHistory(ChainAccess& access,
                                                          const ChainConfig& cfg,
                                                          std::string address);
/// The 40 newest transactions and TRC20 transfers of `address`, with a wait between the two
/// requests: 150 ms with a TRON API key or proxy, else 1100 ms. Only plain TRX transfers and
/// TRC20 "Transfer" items are listed.
[[nodiscard]] Task<std::vector<HistoryRecord>> tronHistory(ChainAccess& access,
                                                           const ChainConfig& cfg,
                                                           std::string address);
/// The transactions of every used address of `state`, four requests at a time, merged by txid.
[[nodiscard]] Task<std::vector<HistoryRecord>> btcHistory(ChainAccess& access,
                                                          const ChainConfig& cfg,
                                                          BtcWalletState state);

/// The history of `chainKey` for `account` in `mode`, newest first; Bitcoin uses `btc` when
/// given, else scans afresh. Raises its failures.
[[nodiscard]] Task<std::vector<HistoryRecord>> fetchHistory(ChainAccess& access, Json account,
                                                            std::string mode, std::string chainKey,
                                                            std::optional<BtcWalletState> btc);

/// The record as JSON: amount as decimal text; token, knownToken, warning only when present;
/// failed and pending only when true.
[[nodiscard]] Json historyRecordJson(const HistoryRecord& record);

}  // namespace quarnel
