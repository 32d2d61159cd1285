/*
 * Checks how an account's Tron resources become the figures of the energy page: free energy, the
 * transfers it covers, TRX texts, suggested stakes and the cost of burning TRX instead. Amounts
 * enter in sun, a million to one TRX. Balances are cut down to two decimals, burn costs are
 * rounded to tenths and stakes are rounded up to whole TRX. The edge cases each change a fresh
 * copy of one round account and check just the figures that depend on the change.
 */
#include "services/energy_page.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace quarnel::services {
namespace {

// Round ratios, so that every expected figure below can be worked out by hand.
tron::TronResources account() {
  tron::TronResources r;
  r.trx = 12'345'678;  // 12.345678 TRX
  r.energyLimit = 200'000;
  r.energyUsed = 40'000;
  r.stakedEnergy = 3'456'789'000;  // 3456.789 TRX
  r.energyPerTrx = 10;
  r.energyFeeSun = 210;
  return r;
}

TEST(EnergyFigures, WorkedOutFromTheAccountsResources) {
  const EnergyFigures f = energyFigures(account(), std::nullopt);
  EXPECT_EQ(f.energyNow, 160'000);
  EXPECT_EQ(f.transfers, 2);  // 160000 / 64285
  // 3456.789 is cut, not rounded, so the page does not show more TRX than the account holds.
  EXPECT_EQ(f.stakedTrx, "3456.78");
  // 3456.789 TRX × 10 energy per TRX = 34567.89, cut to a whole number.
  EXPECT_EQ(f.energyPerDay, 34'567);
  EXPECT_EQ(f.freeTrx, "12.34");
  // An amount of zero gives an empty text here, whereas a stake of zero is shown as "0".
  EXPECT_EQ(f.withdrawable, "");
  EXPECT_FALSE(f.canWithdraw);
  EXPECT_TRUE(f.canUnstake);
  // 64285 × 210 sun = 13.49985 TRX; 130285 × 210 = 27.35985 TRX.
  EXPECT_EQ(f.burnHeld, "13.5 TRX");
  EXPECT_EQ(f.burnNew, "27.4 TRX");
  ASSERT_EQ(f.rows.size(), 3u);
  // One transfer needs 64285 / 10 = 6428.5 TRX, rounded up to 6429; three need 19285.5, hence
  // 19286. The savings match 30 days of burning: 13.49985 × 30 = 404.9955, shown as 405.0.
  const struct {
    int perDay;
    int stake;
    const char* saving;
  } rows[] = {{1, 6429, "405.0 TRX"}, {3, 19286, "1215.0 TRX"}, {10, 64285, "4050.0 TRX"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(f.rows[i].transfersPerDay, rows[i].perDay);
    EXPECT_EQ(f.rows[i].stakeTrx, rows[i].stake) << rows[i].perDay;
    EXPECT_EQ(f.rows[i].saving, rows[i].saving) << rows[i].perDay;
  }
  EXPECT_EQ(f.stakeForOne, 6429);
  // 12.345678 TRX less the 2 TRX reserve. This value fills an input field, so it keeps all six
  // decimals.
  EXPECT_EQ(f.stakeAll, "10.345678");
  EXPECT_EQ(f.unstakeAll, "3456.789");
}

TEST(EnergyFigures, DollarsFollowEveryTrxFigureWhenPriced) {
  const EnergyFigures f = energyFigures(account(), 0.2);
  EXPECT_EQ(f.burnHeld, "13.5 TRX ($2.70)");
  // Dollars come from the exact cost: 27.35985 × 0.2 = 5.47. Starting from the rounded 27.4 would
  // give 5.48.
  EXPECT_EQ(f.burnNew, "27.4 TRX ($5.47)");
  EXPECT_EQ(f.rows[0].saving, "405.0 TRX ($81.00)");
  EXPECT_EQ(energyFiguresJson(f)["trxUsd"], 0.2);
  // An unknown price is null in the JSON, so it cannot be mistaken for a price of zero.
  EXPECT_TRUE(energyFiguresJson(energyFigures(account(), std::nullopt))["trxUsd"].is_null());
}

TEST(EnergyFigures, EdgesOfTheAccount) {
  struct Case {
    const char* name;
    // Plain function pointers are enough because none of the lambdas captures anything.
    void (*change)(tron::TronResources&);
    void (*check)(const EnergyFigures&);
  };
  const Case cases[] = {
      {"no ratio: nothing to stake for any row", [](tron::TronResources& r) { r.energyPerTrx = 0; },
       [](const EnergyFigures& f) {
         for (const EnergyRow& row : f.rows) EXPECT_EQ(row.stakeTrx, 0);
         EXPECT_EQ(f.stakeForOne, 0);
         EXPECT_EQ(f.energyPerDay, 0);
       }},
      {"a ratio that is no number counts as none",
       [](tron::TronResources& r) { r.energyPerTrx = std::numeric_limits<double>::quiet_NaN(); },
       [](const EnergyFigures& f) {
         // NaN compares false with every number, so a test such as "ratio <= 0" alone would let it
         // through to the division.
         EXPECT_EQ(f.stakeForOne, 0);
         EXPECT_EQ(f.energyPerDay, 0);
       }},
      {"1.5 TRX free: All fills 0, never below", [](tron::TronResources& r) { r.trx = 1'500'000; },
       [](const EnergyFigures& f) { EXPECT_EQ(f.stakeAll, "0"); }},
      {"exactly the 2 TRX reserve: All fills 0", [](tron::TronResources& r) { r.trx = 2'000'000; },
       [](const EnergyFigures& f) { EXPECT_EQ(f.stakeAll, "0"); }},
      {"more used than the limit: no energy, no transfer",
       [](tron::TronResources& r) { r.energyUsed = 250'000; },
       [](const EnergyFigures& f) {
         // 200000 − 250000 would be −50000; the figure stops at zero.
         EXPECT_EQ(f.energyNow, 0);
         EXPECT_EQ(f.transfers, 0);
       }},
      {"one unit short of a transfer",
       [](tron::TronResources& r) {
         r.energyLimit = 64'284;
         r.energyUsed = 0;
       },
       [](const EnergyFigures& f) { EXPECT_EQ(f.transfers, 0); }},
      {"exactly one transfer",
       [](tron::TronResources& r) {
         r.energyLimit = 64'285;
         r.energyUsed = 0;
       },
       [](const EnergyFigures& f) { EXPECT_EQ(f.transfers, 1); }},
      {"nothing staked: no unstake, All unstakes 0",
       [](tron::TronResources& r) { r.stakedEnergy = 0; },
       [](const EnergyFigures& f) {
         EXPECT_FALSE(f.canUnstake);
         EXPECT_EQ(f.unstakeAll, "0");
         EXPECT_EQ(f.stakedTrx, "0");
       }},
      {"withdrawable and unfreezing TRX, cut to 2 decimals",
       [](tron::TronResources& r) {
         // 1239999 sun is 1.239999 TRX, cut to 1.23. A whole amount loses its decimals, so 1000000
         // sun reads "1", and the time of each entry passes through unchanged.
         r.withdrawable = 1'239'999;
         r.unfreezing = {{5'678'901, 1'800'000'000'000}, {1'000'000, 1'900'000'000'000}};
       },
       [](const EnergyFigures& f) {
         EXPECT_TRUE(f.canWithdraw);
         EXPECT_EQ(f.withdrawable, "1.23");
         ASSERT_EQ(f.unfreezing.size(), 2u);
         EXPECT_EQ(f.unfreezing[0].amount, "5.67");
         EXPECT_EQ(f.unfreezing[0].at, 1'800'000'000'000);
         EXPECT_EQ(f.unfreezing[1].amount, "1");
       }},
      {"a negative energy price from the node burns nothing",
       [](tron::TronResources& r) { r.energyFeeSun = -5; },
       [](const EnergyFigures& f) {
         EXPECT_EQ(f.burnHeld, "0.0 TRX");
         EXPECT_EQ(f.rows[2].saving, "0.0 TRX");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new account for each case keeps one change from leaking into the next.
    tron::TronResources r = account();
    c.change(r);
    c.check(energyFigures(r, std::nullopt));
  }
}

TEST(EnergyFigures, StakeForRoundsUp) {
  EXPECT_EQ(stakeFor(1, 64285), 1);
  EXPECT_EQ(stakeFor(1, 64284.9), 2);
  EXPECT_EQ(stakeFor(10, 180e9 / 19e9), 67857);
  EXPECT_EQ(stakeFor(3, -1), 0);
  EXPECT_EQ(stakeFor(1, std::numeric_limits<double>::infinity()), 0);
}

TEST(EnergyFigures, TrxFigureRoundsTenthsHalfUp) {
  EXPECT_EQ(trxFigure(0, std::nullopt), "0.0 TRX");
  EXPECT_EQ(trxFigure(49'999, std::nullopt), "0.0 TRX");
  EXPECT_EQ(trxFigure(50'000, std::nullopt), "0.1 TRX");
  // 1.95 TRX rounds up and carries into the whole part. The last amount has more digits than a
  // double can hold exactly, so it shows that the rounding is done on integers.
  EXPECT_EQ(trxFigure(1'950'000, std::nullopt), "2.0 TRX");
  EXPECT_EQ(trxFigure(Amount("123456789012345678"), std::nullopt), "123456789012.3 TRX");
}

}  // namespace
}  // namespace quarnel::services
