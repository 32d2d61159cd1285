/*
 * Offers rented energy as the cheaper way to pay for a token transfer, and carries out the rental
 * once it is chosen. energyRentalWidget compares the energy the plan needs with what the sender
 * has, asks the backend for a quote and builds the texts; rentalWidgetJson passes them on.
 * rentEnergy later takes the quote, pays through the caller's steps and polls until the energy has
 * arrived. The transfer itself is left to the caller, who gets the payment's txid back.
 */
#include "services/energy_rental.h"

#include <iostream>

#include "core/amount.h"
#include "core/errors.h"
#include "core/translate.h"

namespace quarnel::services {

namespace {

constexpr int kTrxDecimals = 6;

// Absent figures count as 0. The result is zero or negative when the sender has enough, and
// callers must read that as nothing to rent.
std::int64_t missingEnergy(const TronPlan& plan) {
  return plan.energyNeed.value_or(0) - plan.energyHave.value_or(0);
}

std::string trxCut2(const Amount& sun) {
  return formatUnits(sun, kTrxDecimals, 2);
}

}  // namespace

std::string notEnoughTrxText(const TronPlan& plan) {
  return translate("Недостатньо TRX на комісію (≈{0} TRX)",
                   {formatUnits(plan.estFee, kTrxDecimals)});
}

// Ends in one of three ways: nothing, when the burn is affordable and there is no offer; a widget
// with just the error, when it is not affordable; or a full offer. The references must outlive the
// task, since the plan is read again after the quote arrives.
Task<std::optional<RentalWidget>> energyRentalWidget(ServiceBackend& backend, const TronPlan& plan,
                                                     std::string mode, std::string feeAddressTron,
                                                     std::optional<double> trxUsd) {
  const bool feeShort = plan.feeShort.value_or(false);
  const std::int64_t missing = missingEnergy(plan);
  // A fee address made of blanks alone counts as not set and rules out renting.
  const bool rentable = plan.token.has_value() && missing > 0 && mode == "mainnet" &&
                        feeAddressTron.find_first_not_of(" \t\r\n") != std::string::npos;
  RentalWidget widget;
  widget.missing = missing;
  if (!rentable) {
    if (!feeShort) co_return std::nullopt;
    widget.error = notEnoughTrxText(plan);
    co_return widget;
  }
  std::optional<EnergyQuote> quote;
  try {
    quote = co_await backend.energyQuote(plan.from, missing, feeAddressTron);
  } catch (const std::exception& e) {
    std::cerr << "energy quote: " << e.what() << "\n";
  }
  if (!quote) {
    if (!feeShort) co_return std::nullopt;
    // Renting was possible in principle but no quote came, so the block is drawn with the error
    // and without labels.
    widget.visible = true;
    widget.error = notEnoughTrxText(plan);
    co_return widget;
  }
  const Amount price(quote->priceSun);
  const Amount burn(quote->burnSun);
  // Clamped at 0, so a rental dearer than the burn is never shown with a negative saving.
  const Amount saving = burn > price ? Amount(burn - price) : Amount(0);
  std::string usd;
  if (trxUsd && *trxUsd > 0) {
    const double savingTrx = static_cast<double>(saving) / 1e6;
    usd = " (≈ " + formatUsd(savingTrx * *trxUsd) + ")";
  }
  widget.visible = true;
  widget.quote = std::move(quote);
  widget.choice = "rent";
  // With too little TRX for the burn, renting is the one choice left open.
  widget.burnDisabled = feeShort;
  widget.title = translate("Дешевий переказ: оренда енергії");
  widget.rentLabel = translate("Орендувати енергію за {0} TRX — економія {1} TRX{2}",
                               {trxCut2(price), trxCut2(saving), usd});
  widget.burnLabel = translate("Спалити ≈{0} TRX у мережі", {trxCut2(plan.estFee)});
  if (feeShort) widget.burnLabel += " (" + translate("не вистачає TRX") + ")";
  widget.note = translate(
      "Буде дві транзакції: оплата енергії, потім переказ USDT. Енергія приходить за кілька "
      "секунд і діє годину.");
  co_return widget;
}

Json rentalWidgetJson(const RentalWidget& widget) {
  Json out = Json::object();
  out["visible"] = widget.visible;
  out["missing"] = widget.missing;
  out["choice"] = widget.choice;
  if (widget.quote) out["quote"] = energyQuoteJson(*widget.quote);
  out["burnDisabled"] = widget.burnDisabled;
  // The labels are filled in together with the quote, so without one they are left out rather than
  // sent empty.
  if (widget.visible && widget.quote) {
    out["title"] = widget.title;
    out["rentLabel"] = widget.rentLabel;
    out["burnLabel"] = widget.burnLabel;
    out["note"] = widget.note;
  }
  if (widget.error) out["error"] = *widget.error;
  return out;
}

Task<std::string> rentEnergy(ServiceBackend& backend, EventLoop& loop, EnergyQuote quote,
                             const TronPlan& plan, std::string feeAddressTron, RentalSteps steps) {
  const std::int64_t need = plan.energyNeed.value_or(0);
  // The loop counts milliseconds and the quote's expiry is in seconds. For an expiry of 1000 the
  // quote is still used at 970 and renewed from 971.
  if (loop.now() / 1000 > quote.expires - kQuoteRenewMarginS) {
    std::optional<EnergyQuote> fresh;
    try {
      fresh = co_await backend.energyQuote(plan.from, missingEnergy(plan), feeAddressTron);
    } catch (const std::exception& e) {
      std::cerr << "energy quote: " << e.what() << "\n";
    }
    // Raised before the payment step, so the user has spent nothing at this point.
    if (!fresh)
      throw UserError(translate("Оренда енергії зараз недоступна. Оберіть спалювання TRX."));
    quote = std::move(*fresh);
  }
  if (steps.progress) steps.progress(translate("Оплата енергії…"));
  // Paid once, outside the loop. Every later error raised here names this txid, because the money
  // has already left.
  const std::string payment = co_await steps.pay(quote.payTo, Amount(quote.priceSun));
  if (steps.progress) steps.progress(translate("Чекаємо енергію…"));
  const Millis started = loop.now();
  bool providerFailed = false;
  // Sleeps before each look. If the calls took no time, that would be 120000 / 3000 = 40 rounds;
  // slow answers make it fewer.
  while (loop.now() - started < kEnergyWaitMs) {
    co_await loop.sleep(kEnergyPollMs);
    // The order is sent again each round with the same quote and payment, so a failed request is
    // logged and simply repeated at the next one.
    try {
      Json order = co_await backend.energyOrder(quote.quote, payment);
      if (order.value("status", Json()) == "failed") {
        providerFailed = true;
        break;
      }
    } catch (const std::exception& e) {
      std::cerr << "energy order: " << e.what() << "\n";
    }
    // The sender's own free energy decides when to go on, not the order's status. A reading that
    // fails counts as not there yet.
    std::optional<std::int64_t> free;
    try {
      free = co_await steps.freeEnergy();
    } catch (const std::exception&) {
      free.reset();
    }
    // Compared with the plan's whole need, not the missing part, because the reading includes the
    // energy the sender had before.
    if (free && *free >= need) {
      if (steps.progress) steps.progress(translate("Надсилаю…"));
      co_return payment;
    }
  }
  if (providerFailed)
    throw UserError(translate(
        "Постачальник не видав енергію. Вашу оплату ({0}) повернемо: напишіть у підтримку з цим "
        "номером.",
        {payment}));
  throw UserError(translate(
      "Енергія ще не надійшла. Оплату ({0}) зараховано, енергія діє годину: спробуйте надіслати "
      "ще раз за хвилину.",
      {payment}));
}

}  // namespace quarnel::services
