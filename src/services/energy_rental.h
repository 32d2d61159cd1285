#pragma once
// Renting TRON energy from the service backend while sending a TRC20 token: the offer shown in
// the review, and the payment, the order and the wait for the energy before the transfer.

#include <functional>
#include <optional>
#include <string>

#include "chains/transfer_plan.h"
#include "core/event_loop.h"
#include "core/json.h"
#include "core/task.h"
#include "services/backend.h"

namespace quarnel::services {

/// How long the wait for rented energy lasts, and how often it looks.
inline constexpr Millis kEnergyWaitMs = 120000;
inline constexpr Millis kEnergyPollMs = 3000;
/// A quote this close to its expiry (seconds) is renewed before paying.
inline constexpr std::int64_t kQuoteRenewMarginS = 30;

/// What the review shows for a TRON plan. `visible` false: nothing to draw, but `error` (when
/// set) is what signing the plan fails with.
struct RentalWidget {
  bool visible = false;
  std::int64_t missing = 0;  ///< energy the sender lacks
  std::optional<EnergyQuote> quote;
  std::string choice = "burn";  ///< "rent" when a quote is there, else "burn"
  bool burnDisabled = false;    ///< the sender cannot pay the burn
  std::string title;            ///< "Дешевий переказ: оренда енергії"
  std::string rentLabel;
  std::string burnLabel;
  std::string note;
  std::optional<std::string>
      error;  ///< the not-enough-TRX text when the plan cannot be signed as is
};

/// "Недостатньо TRX на комісію (≈{0} TRX)" for the plan's estimated fee.
[[nodiscard]] std::string notEnoughTrxText(const TronPlan& plan);

/// The offer for `plan` in `mode`: nothing when there is nothing to show or refuse. A failed
/// quote request is logged ("energy quote") and counts as no quote; never raises. `trxUsd` is
/// the TRX price when known.
[[nodiscard]] Task<std::optional<RentalWidget>> energyRentalWidget(ServiceBackend& backend,
                                                                   const TronPlan& plan,
                                                                   std::string mode,
                                                                   std::string feeAddressTron,
                                                                   std::optional<double> trxUsd);

[[nodiscard]] Json rentalWidgetJson(const RentalWidget& widget);

/// What renting needs from the caller, so that the payment is signed by the same signer as the
/// transfer and the resources come from the same node.
struct RentalSteps {
  /// Plans, signs and broadcasts a TRX payment of `priceSun` to `payTo`; gives its txid.
  std::function<Task<std::string>(std::string payTo, Amount priceSun)> pay;
  /// The sender's free energy (energyLimit − energyUsed); nothing when it cannot be read.
  std::function<Task<std::optional<std::int64_t>>()> freeEnergy;
  /// Progress texts for the sign button.
  std::function<void(const std::string&)> progress;
};

/// Pays for `quote` (renewed first when it expires within 30 s), orders the energy and waits up
/// to 120000 ms, polling every 3000 ms, until the sender has `energyNeed` free energy. Gives the
/// payment's txid. Raises UserError "Оренда енергії зараз недоступна…" when no fresh quote can
/// be had (nothing paid), and after a payment "Постачальник не видав енергію…" or "Енергія ще
/// не надійшла…" naming it.
[[nodiscard]] Task<std::string> rentEnergy(ServiceBackend& backend, EventLoop& loop,
                                           EnergyQuote quote, const TronPlan& plan,
                                           std::string feeAddressTron, RentalSteps steps);

}  // namespace quarnel::services
