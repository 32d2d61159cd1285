#pragma once
// What the wallet earns from and pays to: the service backend's base, the fee receivers and the
// fee levels. One place, beside the service bases, so a deployment changes them here only.

#include <string>

namespace quarnel {

struct EarningsConfig {
  std::string apiBase;          ///< the service backend; ends in "/api"
  int swapFeeBps = 50;          ///< wallet fee on swaps, basis points (capped at 300 where used)
  std::string feeAddressEvm;    ///< swap fee and BEP20 check fee receiver; empty: no such fees
  std::string feeAddressTron;   ///< energy and check payments; empty: no energy rental
  double energyMarkupPct = 25;  ///< read by the backend only
  double energyMinProfitTrx = 0.3;          ///< read by the backend only
  double energyMaxShareOfBurnPct = 80;      ///< read by the backend only
  double checkFeeUsd = 0.5;                 ///< fixed fee per check, dollars
  std::string telegramBot = "quarnel_bot";  ///< without "@"; empty: check links go to the site
  std::string telegramApp = "wallet";       ///< the bot's Mini App; empty: links go to the site
  std::string operatorNote;                 ///< for operators; never shown
};

/// The configuration in force: the public one, or the devnet's when a devnet base is set (its
/// backend stand-in is paid at its own address). `apiBase` follows endpoints().apiBase.
[[nodiscard]] const EarningsConfig& earningsConfig();

/// The site base of check links: `apiBase` without its trailing "/api".
[[nodiscard]] std::string siteBase();

}  // namespace quarnel
