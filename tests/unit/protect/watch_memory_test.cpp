// The monitor's memory: long looks that do not fit it, and approval sources that are down.
#include <gtest/gtest.h>

#include "protect/monitor.h"
#include "wallet/state.h"

namespace quarnel {
namespace {

std::vector<HistoryRecord> outgoing(int count, Millis newest) {
  std::vector<HistoryRecord> out;
  for (int i = 0; i < count; ++i) {
    HistoryRecord r;
    r.chain = "btc";
    r.txid = "tx" + std::to_string(count - i);
    r.time = newest - i * 1000;
    r.dir = "out";
    out.push_back(r);
  }
  return out;
}

TEST(WatchMemory, ALookLongerThanTheMemoryDoesNotMakeItsOldRecordsNew) {
  Json watch = emptyWatch();
  const std::string key = seenKey("w", "mainnet", "btc");
  std::vector<HistoryRecord> records = outgoing(350, 1'000'000);
  HistoryComparison first = compareHistory(watch, key, records);
  EXPECT_TRUE(first.baseline);
  EXPECT_EQ(watch["seen"][key].size(), kMaxSeenIds);

  // The same 350 again: the 50 that did not fit are older than everything kept.
  EXPECT_TRUE(compareHistory(watch, key, records).alarms.empty());
  // A new one on top is alarmed, and the oldest of the look still are not.
  HistoryRecord fresh = records.front();
  fresh.txid = "new";
  fresh.time = 2'000'000;
  records.insert(records.begin(), fresh);
  HistoryComparison next = compareHistory(watch, key, records);
  EXPECT_EQ(next.alarms, std::vector<std::size_t>{0});
  EXPECT_TRUE(compareHistory(watch, key, records).alarms.empty());

  // An unconfirmed record carries the time of the look, so it is never taken for an old one.
  HistoryRecord pending = records.back();
  pending.txid = "pending-old-time";
  pending.pending = true;
  records.push_back(pending);
  EXPECT_EQ(compareHistory(watch, key, records).alarms,
            std::vector<std::size_t>{records.size() - 1});
}

TEST(WatchMemory, ApprovalsOfAChainWhoseSourceWasDownAreNotForgotten) {
  Json watch = emptyWatch();
  const std::string key = approvalsKey("w", "mainnet");
  ApprovalRecord eth{"eth", "0xToken", "USDT", 6, "0xSpender", std::nullopt, 5, false};
  ApprovalRecord bsc{"bsc", "0xToken", "USDT", 18, "0xSpender", std::nullopt, 5, false};
  EXPECT_TRUE(compareApprovals(watch, key, {eth, bsc}, {}, 0).empty());
  EXPECT_EQ(watch["appr"][key], Json::array({"eth:0xtoken:0xspender", "bsc:0xtoken:0xspender"}));
  // BNB Chain's logs could not be read: its approval is missing from the look but kept.
  EXPECT_TRUE(compareApprovals(watch, key, {eth}, {"bsc"}, 0).empty());
  // Back again, it is no news; a complete look without it forgets it.
  EXPECT_TRUE(compareApprovals(watch, key, {eth, bsc}, {}, 0).empty());
  EXPECT_TRUE(compareApprovals(watch, key, {eth}, {}, 0).empty());
  EXPECT_EQ(compareApprovals(watch, key, {eth, bsc}, {}, 0), std::vector<std::size_t>{1});
}

TEST(WatchMemory, OwnTransactionsKeepTheNewest500) {
  Json watch = emptyWatch();
  for (int i = 0; i < 505; ++i) recordOwn(watch, "eth", "0xA" + std::to_string(i), i);
  EXPECT_EQ(watch["own"].size(), kMaxOwnTransactions);
  EXPECT_FALSE(isOwnTransaction(watch, "0xa4"));
  EXPECT_TRUE(isOwnTransaction(watch, "0XA5"));
  EXPECT_EQ(watch["own"][0]["id"], "0xa5");
}

}  // namespace
}  // namespace quarnel
