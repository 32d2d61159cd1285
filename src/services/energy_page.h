#pragma once
// The figures of the TRON energy page, worked out from an account's resources: the energy left
// and how many USDT transfers it pays for, what is staked and what it yields a day, the free and
// withdrawable TRX, what the network burns without energy, and how much to stake for a number
// of transfers a day.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chains/tron/planner.h"
#include "core/amount.h"
#include "core/json.h"

namespace quarnel::services {

/// Energy of a USDT transfer to an address that already holds USDT.
inline constexpr std::int64_t kUsdtTransferEnergy = 64285;
/// Energy of a USDT transfer to an address that never held USDT.
inline constexpr std::int64_t kUsdtNewHolderEnergy = 130285;
/// The page's snapshot of the resources is used this long before it is read again.
inline constexpr std::int64_t kEnergyPageFreshMs = 30000;
/// "All" in the stake dialog leaves this much TRX (sun) on the account for fees.
inline constexpr std::int64_t kStakeFeeReserveSun = 2000000;
/// The transfers a day the stake calculator shows.
inline constexpr int kCalculatorTransfers[] = {1, 3, 10};

struct EnergyRow {
  int transfersPerDay = 0;
  Amount stakeTrx = 0;  ///< whole TRX to stake for that many transfers a day
  std::string saving;   ///< TRX a month that would burn without the stake, as a TRX figure
};

struct EnergyUnfreezing {
  std::string amount;  ///< TRX cut to 2 decimals
  std::int64_t at = 0;
};

struct EnergyFigures {
  std::int64_t energyNow = 0;
  std::int64_t transfers = 0;  ///< USDT transfers energyNow pays for
  std::string stakedTrx;       ///< cut to 2 decimals
  std::int64_t energyPerDay = 0;
  std::string freeTrx;       ///< cut to 2 decimals
  std::string withdrawable;  ///< cut to 2 decimals; empty when nothing is withdrawable
  std::string burnHeld;      ///< TRX figure of a transfer to a USDT holder without energy
  std::string burnNew;       ///< the same to an address that never held USDT
  std::vector<EnergyRow> rows;
  std::vector<EnergyUnfreezing> unfreezing;
  Amount stakeForOne = 0;  ///< the stake dialog's placeholder
  std::string stakeAll;    ///< "All" when staking: free TRX less the reserve, 6 decimals
  std::string unstakeAll;  ///< "All" when unstaking: everything staked for energy
  bool canWithdraw = false;
  bool canUnstake = false;
  std::optional<double> trxUsd;
};

/// Whole TRX to stake for `transfers` USDT transfers a day: ceil(transfers × 64285 ÷
/// energyPerTrx), or 0 when the ratio is not above 0.
[[nodiscard]] Amount stakeFor(int transfers, double energyPerTrx);

/// `sun` as TRX with one decimal (rounded half up) and " TRX", followed by " ($…)" when
/// `trxUsd` is given.
[[nodiscard]] std::string trxFigure(const Amount& sun, std::optional<double> trxUsd);

/// The page's figures from the resources and the dollar price of 1 TRX (none off the main
/// networks or without a price).
[[nodiscard]] EnergyFigures energyFigures(const tron::TronResources& resources,
                                          std::optional<double> trxUsd);

/// The figures as JSON: amounts as decimal text, trxUsd null when absent.
[[nodiscard]] Json energyFiguresJson(const EnergyFigures& figures);

}  // namespace quarnel::services
