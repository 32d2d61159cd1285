/*
 * Works out the numbers and texts for staking TRX for energy, without any network access or stored
 * state. energyFigures takes one snapshot of the resources and an optional dollar price and fills
 * a struct; energyFiguresJson then copies that struct field by field into JSON. The rounding
 * differs by purpose: holdings are cut to 2 decimals, stakes are rounded up to whole TRX, and burn
 * costs are rounded to tenths.
 */
#include "services/energy_page.h"

#include <algorithm>
#include <cmath>

namespace quarnel::services {

namespace {

constexpr double kSunPerTrx = 1e6;
// Past this a double no longer converts to a 64-bit count.
constexpr double kLargestCount = 9e18;

// Infinite, NaN, zero and negative values give 0. The limit is tested before the cast because
// converting a double that does not fit into a 64-bit integer is undefined behaviour.
std::int64_t floorCount(double value) {
  if (!std::isfinite(value) || value <= 0) return 0;
  return value < kLargestCount ? static_cast<std::int64_t>(std::floor(value))
                               : static_cast<std::int64_t>(kLargestCount);
}

std::string cutTrx(const Amount& sun) {
  return formatUnits(sun, 6, 2);
}

}  // namespace

// Rounds up, since one TRX too few would leave the last transfer short. With 10 energy per TRX,
// one transfer needs 64285 / 10 = 6428.5, so the stake is 6429.
Amount stakeFor(int transfers, double energyPerTrx) {
  if (!std::isfinite(energyPerTrx) || energyPerTrx <= 0) return 0;
  const double trx = std::ceil(static_cast<double>(transfers) *
                               static_cast<double>(kUsdtTransferEnergy) / energyPerTrx);
  // A tiny positive energyPerTrx can push the quotient to infinity, which gives 0 here.
  if (!std::isfinite(trx) || trx <= 0) return 0;
  return trx < kLargestCount ? Amount(static_cast<std::int64_t>(trx))
                             : Amount(static_cast<std::int64_t>(kLargestCount));
}

std::string trxFigure(const Amount& sun, std::optional<double> trxUsd) {
  // Tenths of a TRX, half up: 13.49985 TRX is "13.5 TRX".
  const Amount tenths = (sun + 50000) / 100000;
  const Amount units = tenths / 10;
  const Amount tenth = tenths % 10;
  std::string text = units.str() + "." + tenth.str() + " TRX";
  // The dollars come from the exact sun and not from the rounded tenths, so the two figures may
  // differ slightly.
  if (trxUsd) text += " (" + formatUsd(sun.convert_to<double>() / kSunPerTrx * *trxUsd) + ")";
  return text;
}

EnergyFigures energyFigures(const tron::TronResources& r, std::optional<double> trxUsd) {
  EnergyFigures f;
  f.trxUsd = trxUsd;
  // The used energy can exceed the limit; that counts as no energy left, not as a negative amount.
  f.energyNow = std::max<std::int64_t>(0, r.energyLimit - r.energyUsed);
  f.transfers = f.energyNow / kUsdtTransferEnergy;
  f.stakedTrx = cutTrx(r.stakedEnergy);
  // One cleaned ratio feeds the daily yield, the calculator rows and the placeholder, so a NaN or
  // negative ratio makes them all 0.
  const double perTrx = std::isfinite(r.energyPerTrx) ? std::max(0.0, r.energyPerTrx) : 0.0;
  f.energyPerDay = floorCount(r.stakedEnergy.convert_to<double>() / kSunPerTrx * perTrx);
  f.freeTrx = cutTrx(r.trx);
  if (r.withdrawable > 0) f.withdrawable = cutTrx(r.withdrawable);
  // Held as an Amount so that the products below are not computed in 64-bit integers. At 100 sun
  // per energy a transfer burns 6428500 sun, shown as "6.4 TRX".
  const Amount energyFee = std::max<std::int64_t>(0, r.energyFeeSun);
  const Amount burnHeldSun = energyFee * kUsdtTransferEnergy;
  f.burnHeld = trxFigure(burnHeldSun, trxUsd);
  f.burnNew = trxFigure(energyFee * kUsdtNewHolderEnergy, trxUsd);
  // A month counts as 30 days: at 6428500 sun a transfer, 3 a day come to 578565000 sun, shown as
  // "578.6 TRX".
  for (int n : kCalculatorTransfers)
    f.rows.push_back({n, stakeFor(n, perTrx), trxFigure(burnHeldSun * n * 30, trxUsd)});
  for (const tron::TronUnfreezing& u : r.unfreezing)
    f.unfreezing.push_back({cutTrx(u.amount), u.at});
  f.stakeForOne = stakeFor(1, perTrx);
  const Amount reserve = kStakeFeeReserveSun;
  // Compared before subtracting, so a balance at or below the reserve offers 0; 5000000 sun offers
  // 3 TRX.
  f.stakeAll = formatUnits(r.trx > reserve ? Amount(r.trx - reserve) : Amount(0), 6);
  f.unstakeAll = formatUnits(r.stakedEnergy, 6);
  f.canWithdraw = r.withdrawable > 0;
  f.canUnstake = r.stakedEnergy > 0;
  return f;
}

Json energyFiguresJson(const EnergyFigures& f) {
  Json out = Json::object();
  out["energyNow"] = f.energyNow;
  out["transfers"] = f.transfers;
  out["stakedTrx"] = f.stakedTrx;
  out["energyPerDay"] = f.energyPerDay;
  out["freeTrx"] = f.freeTrx;
  out["withdrawable"] = f.withdrawable;
  out["burnHeld"] = f.burnHeld;
  out["burnNew"] = f.burnNew;
  out["rows"] = Json::array();
  for (const EnergyRow& row : f.rows)
    out["rows"].push_back({{"transfersPerDay", row.transfersPerDay},
                           {"stakeTrx", row.stakeTrx.str()},
                           {"saving", row.saving}});
  out["unfreezing"] = Json::array();
  for (const EnergyUnfreezing& u : f.unfreezing)
    out["unfreezing"].push_back({{"amount", u.amount}, {"at", u.at}});
  out["stakeForOne"] = f.stakeForOne.str();
  out["stakeAll"] = f.stakeAll;
  out["unstakeAll"] = f.unstakeAll;
  out["canWithdraw"] = f.canWithdraw;
  out["canUnstake"] = f.canUnstake;
  out["trxUsd"] = f.trxUsd ? Json(*f.trxUsd) : Json();
  return out;
}

}  // namespace quarnel::services
