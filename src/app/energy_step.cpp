/*
 * Adds an exchange check and a choice of how to pay for TRON energy to the transfer review.
 * energyOffer gets a rental offer for a plan and remembers its quote by transaction id;
 * beforeSigning later looks the quote up by the same id, so the two hooks share one store. On
 * rent, the quote is paid by a TRX transfer, the rental is awaited and the transfer is planned
 * again. An empty result from beforeSigning means there is no replacement for the reviewed plan.
 */
#include "app/energy_step.h"

#include <map>
#include <memory>
#include <stdexcept>

#include "app/engine.h"
#include "app/send_review.h"
#include "chains/earnings.h"
#include "chains/network.h"
#include "chains/transfer.h"
#include "chains/tron/planner.h"
#include "core/errors.h"
#include "services/energy_rental.h"
#include "services/exchange_check.h"

namespace quarnel::app {

namespace {

std::optional<double> trxPrice(Engine& engine) {
  const Json& prices = engine.shell().views().prices;
  if (!prices.is_object()) return std::nullopt;
  auto it = prices.find("TRX");
  if (it == prices.end() || !it->is_object()) return std::nullopt;
  const Json& usd = it->value("usd", Json());
  // Written as a negated comparison so that NaN is refused along with zero and negative prices.
  if (!usd.is_number() || !(usd.get<double>() > 0)) return std::nullopt;
  return usd.get<double>();
}

// The profile's wallet whose TRON address sends the plan.
Json accountSending(Engine& engine, const TronPlan& plan) {
  // The wallet is found by the plan's sender, not by what is selected now, so the payment and the
  // new transfer leave from the reviewed address.
  for (const Json& account : engine.wallet().state().accounts) {
    if (!account.is_object()) continue;
    try {
      if (chainAddresses(account).tron == plan.from) return account;
    } catch (const std::invalid_argument&) {
      // a record without keys sends nothing
    }
  }
  throw std::invalid_argument("the plan's wallet is gone");
}

std::string choiceOf(const Json& answer) {
  if (answer.is_string()) return answer.get<std::string>();
  if (answer.is_object()) return optionalString(answer, "choice").value_or("");
  return "";
}

// The quotes the reviews showed, by the plan's transaction id, so that what is paid is what the
// user saw; a few are kept, the oldest forgotten first.
class ShownQuotes {
 public:
  void remember(const std::string& txid, services::EnergyQuote quote) {
    if (quotes_.size() >= 16) quotes_.erase(quotes_.begin());
    quotes_.insert_or_assign(txid, std::move(quote));
  }
  // Returns a copy, which stays valid while the rental is awaited even if a later review removes
  // the entry.
  std::optional<services::EnergyQuote> find(const std::string& txid) const {
    auto it = quotes_.find(txid);
    if (it == quotes_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, services::EnergyQuote> quotes_;
};

Task<std::optional<TransferPlan>> rentAndPlanAgain(Engine& engine, std::string mode, TronPlan plan,
                                                   services::EnergyQuote quote, Signer& signer,
                                                   std::function<void(std::string)> progress) {
  // Looked up before anything is paid, so a wallet that was removed stops the rental at no cost.
  const Json account = accountSending(engine, plan);
  const ChainConfig& cfg = chainConfig(mode, "tron");
  services::RentalSteps steps;
  steps.pay = [&engine, &signer, account, mode](std::string payTo,
                                                Amount price) -> Task<std::string> {
    // No token is set, so the price is paid in TRX itself.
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
  steps.freeEnergy = [&engine, &cfg, from = plan.from]() -> Task<std::optional<std::int64_t>> {
    const tron::TronResources resources = co_await tron::tronResources(engine.chains(), cfg, from);
    // A limit of 100000 with 35000 used leaves 65000. The resources are read anew at each call, so
    // newly arrived energy shows up.
    co_return resources.energyLimit - resources.energyUsed;
  };
  steps.progress = [progress](const std::string& text) { progress(text); };
  (void)co_await services::rentEnergy(engine.backend(), engine.loop(), std::move(quote), plan,
                                      earningsConfig().feeAddressTron, std::move(steps));
  // The energy is there: the same transfer planned afresh, so that its fee counts the energy.
  TransferRequest again;
  // Sender, recipient, amount and token are those of the reviewed plan; only the planning is new.
  again.account = account;
  again.mode = mode;
  again.chain = "tron";
  again.to = plan.to;
  again.amount = plan.amount;
  again.token = plan.token;
  again.allowLowTrx = true;
  TransferPlan fresh = co_await prepareTransfer(engine.chains(), std::move(again));
  co_return fresh;
}

}  // namespace

void installBackendReviewHooks(Engine& engine) {
  // Starts from the hooks already installed and replaces three, so the others stay in force.
  ReviewHooks hooks = reviewHooks();
  auto shown = std::make_shared<ShownQuotes>();

  hooks.exchangeCheck = [&engine](const std::string& mode, const std::string& exchange,
                                  const std::string& symbol, const std::string& chain,
                                  double amount) -> Task<std::optional<std::string>> {
    // Only mainnet transfers are checked, and absent exchange data adds no line instead of
    // stopping the review.
    if (mode != "mainnet") co_return std::nullopt;
    auto data = co_await engine.backend().exchangeData();
    if (!data) co_return std::nullopt;
    // A warning is thrown as a UserError; without one, the hook gives the review its line of text.
    if (auto warning = services::exchangeWarning(*data, exchange, symbol, chain, amount))
      throw UserError(*warning);
    co_return services::exchangeReviewLine(&*data, exchange, symbol, chain);
  };

  hooks.energyOffer = [&engine, shown](const std::string& mode,
                                       const TronPlan& plan) -> Task<std::optional<Json>> {
    auto widget = co_await services::energyRentalWidget(
        engine.backend(), plan, mode, earningsConfig().feeAddressTron, trxPrice(engine));
    if (!widget) co_return std::nullopt;
    // A widget without a quote leaves nothing for beforeSigning to find.
    if (widget->quote) shown->remember(plan.txid, *widget->quote);
    co_return services::rentalWidgetJson(*widget);
  };

  hooks.beforeSigning =
      [&engine, shown](
          const std::string& mode, const TransferPlan& reviewed, Signer& signer, const Json& answer,
          std::function<void(std::string)> progress) -> Task<std::optional<TransferPlan>> {
    // Plans of other kinds leave before the answer is looked at, so they need no energy choice.
    const auto* plan = std::get_if<TronPlan>(&reviewed);
    if (!plan) co_return std::nullopt;
    const std::string choice = choiceOf(answer);
    if (choice != "rent" && choice != "burn")
      throw std::invalid_argument("field 'energy' must be rent or burn");
    std::optional<services::EnergyQuote> quote = shown->find(plan->txid);
    // A rent answer with no remembered quote takes this branch too, as there is no shown price to
    // pay.
    if (choice == "burn" || !quote) {
      // Burning: the plan is signed as it is, unless it cannot pay its own fee.
      if (plan->feeShort.value_or(false)) throw UserError(services::notEnoughTrxText(*plan));
      co_return std::nullopt;
    }
    std::optional<TransferPlan> fresh =
        co_await rentAndPlanAgain(engine, mode, *plan, std::move(*quote), signer, progress);
    co_return fresh;
  };
  setReviewHooks(std::move(hooks));
}

}  // namespace quarnel::app
