#include "app/energy_step.h"

#include <stdexcept>

#include "app/engine.h"
#include "chains/balances.h"
#include "chains/earnings.h"
#include "chains/network.h"
#include "chains/transfer.h"
#include "chains/tron/planner.h"
#include "core/errors.h"
#include "services/energy_rental.h"

namespace quarnel::app {

namespace {

std::optional<double> trxPrice(Engine& engine) {
  const Json& prices = engine.shell().views().prices;
  if (!prices.is_object()) return std::nullopt;
  auto it = prices.find("TRX");
  if (it == prices.end() || !it->is_object()) return std::nullopt;
  const Json& usd = it->value("usd", Json());
  if (!usd.is_number() || !(usd.get<double>() > 0)) return std::nullopt;
  return usd.get<double>();
}

const Json& accountOf(Engine& engine, const StoredPlan& stored) {
  for (const Json& account : engine.wallet().state().accounts)
    if (account.is_object() && account.value("id", Json()) == stored.accountId) return account;
  throw std::invalid_argument("the plan's wallet is gone");
}

}  // namespace

Task<Json> energyOfferFor(Engine& engine, const StoredPlan& stored) {
  const auto* plan = std::get_if<TronPlan>(&stored.plan);
  if (!plan) co_return Json();
  auto widget = co_await services::energyRentalWidget(
      engine.backend(), *plan, stored.mode, earningsConfig().feeAddressTron, trxPrice(engine));
  co_return widget ? services::rentalWidgetJson(*widget) : Json();
}

Task<std::optional<TransferPlan>> energyStepBeforeSigning(
    Engine& engine, const StoredPlan& stored, std::string choice, Signer& signer,
    std::function<void(const std::string&)> progress) {
  const auto* plan = std::get_if<TronPlan>(&stored.plan);
  if (!plan) co_return std::nullopt;
  if (choice != "rent" && choice != "burn")
    throw std::invalid_argument("field 'energy' must be rent or burn");
  auto widget = co_await services::energyRentalWidget(
      engine.backend(), *plan, stored.mode, earningsConfig().feeAddressTron, trxPrice(engine));
  if (!widget) co_return std::nullopt;
  if (choice == "burn" || !widget->quote) {
    // Burning: the plan is signed as it is, unless it cannot pay its own fee.
    if (plan->feeShort.value_or(false)) throw UserError(services::notEnoughTrxText(*plan));
    co_return std::nullopt;
  }
  const Json account = accountOf(engine, stored);
  const ChainConfig& cfg = chainConfig(stored.mode, "tron");
  ChainAccess& access = engine.chains();
  services::RentalSteps steps;
  steps.pay = [&engine, &signer, account, mode = stored.mode](std::string payTo,
                                                              Amount price) -> Task<std::string> {
    TransferRequest payment;
    payment.account = account;
    payment.mode = mode;
    payment.chain = "tron";
    payment.to = std::move(payTo);
    payment.amount = std::move(price);
    const TransferPlan paymentPlan = co_await prepareTransfer(engine.chains(), std::move(payment));
    std::string txid = co_await signAndSend(engine.chains(), mode, paymentPlan, signer);
    co_return txid;
  };
  steps.freeEnergy = [&access, &cfg, from = plan->from]() -> Task<std::optional<std::int64_t>> {
    const tron::TronResources resources = co_await tron::tronResources(access, cfg, from);
    co_return resources.energyLimit - resources.energyUsed;
  };
  steps.progress = std::move(progress);
  (void)co_await services::rentEnergy(engine.backend(), engine.loop(), *widget->quote, *plan,
                                      earningsConfig().feeAddressTron, std::move(steps));
  // The energy is there: the same transfer planned afresh, so its fee counts the energy.
  TransferRequest again;
  again.account = account;
  again.mode = stored.mode;
  again.chain = "tron";
  again.to = plan->to;
  again.amount = plan->amount;
  again.token = plan->token;
  again.allowLowTrx = true;
  TransferPlan fresh = co_await prepareTransfer(access, std::move(again));
  co_return fresh;
}

}  // namespace quarnel::app
