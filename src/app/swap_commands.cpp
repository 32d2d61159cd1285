/*
 * Turns an aggregator's route into plans that a user can review and sign. getSwapQuote comes
 * first: it keeps the quote under a random id, and minimumOut, approvalPlans, buildSwapPlan and
 * prepareSwap look it up by that id. The resulting plans go into the PlanStore shared with the
 * transfer commands. When the token still needs approvals, prepareSwap shows the last one and
 * attaches a SwapSequence that holds what the remaining steps need. The handlers refer to the
 * engine's wallet and chain access without owning them, so the engine has to outlive them.
 */
#include "app/swap_commands.h"

#include <map>
#include <stdexcept>
#include <vector>

#include "app/args.h"
#include "app/engine.h"
#include "chains/balances.h"
#include "chains/transfer.h"
#include "chains/transfer_plan.h"
#include "core/errors.h"
#include "core/hex.h"
#include "core/translate.h"
#include "crypto/random.h"
#include "protect/poisoning.h"
#include "services/swaps.h"

namespace quarnel::app {
namespace {

using services::SwapQuote;
using services::SwapToken;

// gcc 12 miscompiles some temporaries inside co_await expressions: values are named first.

// The quotes given out, by id; a few are kept, the oldest forgotten first.
class QuoteStore {
 public:
  // The 17th quote pushes out the first, and a command that still names that one gets the error
  // from get().
  static constexpr std::size_t kKept = 16;

  // Room is made before the insertion, so neither container grows past kKept. Looking a quote up
  // does not renew it: age counts from the moment it was added.
  std::string add(SwapQuote quote) {
    if (order_.size() >= kKept) {
      quotes_.erase(order_.front());
      order_.erase(order_.begin());
    }
    std::string id = toHex(crypto::randomBytes(8));
    order_.push_back(id);
    quotes_.insert_or_assign(id, std::make_shared<const SwapQuote>(std::move(quote)));
    return id;
  }
  // Hands out shared ownership, so a handler waiting on the network keeps its quote even if newer
  // ones push it out of the store meanwhile. A forgotten id and an unknown one fail alike.
  std::shared_ptr<const SwapQuote> get(const std::string& id) const {
    auto it = quotes_.find(id);
    if (it == quotes_.end()) throw std::invalid_argument("no quote with this id (ask again)");
    return it->second;
  }

 private:
  std::map<std::string, std::shared_ptr<const SwapQuote>> quotes_;
  std::vector<std::string> order_;
};

// A token of the chain's swap list, named by its symbol or its address.
SwapToken swapTokenArg(const Json& args, std::string_view name, const ChainConfig& cfg) {
  const std::string given = requireString(args, name);
  std::string accepted;
  for (const SwapToken& token : services::swapTokens(cfg)) {
    // The symbol has to match exactly, case included, while an address goes through sameAddress.
    // The first match in list order wins.
    if (given == token.symbol || sameAddress(given, token.address)) return token;
    // Symbols passed over are collected on the way, so the error can list the choices.
    accepted += (accepted.empty() ? "" : ", ") + token.symbol;
  }
  throw std::invalid_argument("field '" + std::string(name) + "' must be one of " + accepted +
                              " (or its address)");
}

// Absent and null take the first choice. A JSON 100 passes, while 75, 100.0 and "100" reach the
// throw: nothing is rounded to the nearest choice.
int slippageArg(const Json& args) {
  const Json* value = optionalField(args, "slippage");
  if (!value || value->is_null()) return services::kSlippageChoices[0];
  if (value->is_number_integer()) {
    // Read as 64 bits, because 4294967396 cut down to 32 bits would become 100 and pass as a valid
    // choice.
    const auto bps = value->get<std::int64_t>();
    for (int choice : services::kSlippageChoices)
      if (bps == choice) return choice;
  }
  throw std::invalid_argument("field 'slippage' must be 50, 100 or 300 (basis points)");
}

// The quote's chain must be the one whose main network is open: a quote made before a switch
// of networks is not signed on the other one.
const ChainConfig& swapConfig(const Json& args, const WalletState& wallet) {
  const ChainConfig& cfg = chainConfigArg(args, wallet);
  if (cfg.kind != "evm" || !services::aggregatorChainName(cfg.chainId))
    throw UserError(services::swapsMainnetOnlyText());
  return cfg;
}

Json planAnswer(const std::string& id, const TransferPlan& plan) {
  Json out = Json::object();
  out["id"] = id;
  out["plan"] = planJson(plan);
  return out;
}

// The mode is fixed to mainnet, in line with the chains swapConfig lets through. With isTransfer
// false, reviewStored skips its recipient checks.
StoredPlan swapStored(TransferPlan plan, const Json& account) {
  // Swaps are not payments: they do not count against the daily limit or enter the sent log.
  StoredPlan stored{std::move(plan), "mainnet", requireString(account, "id")};
  stored.isTransfer = false;
  return stored;
}

// The approvals, each signed and mined, then the swap planned from a fresh quote that has not
// fallen below the first one's minimum. On a second attempt after a failure the approvals are
// planned again from the allowance then in force, so that nothing is approved twice.
struct SwapSequence {
  // Not owned. The sequence lives as long as the stored plan that holds it, so the engine has to
  // live longer.
  Engine* engine = nullptr;
  // Shared, so the quote survives being pushed out of QuoteStore while the user is still reading
  // the plan.
  std::shared_ptr<const SwapQuote> quote;
  std::string owner;
  int slippage = 50;
  // Used on the first run; a later run replaces them with newly planned ones.
  std::vector<EvmPlan> approvals;
  bool firstRun = true;

  Task<std::optional<TransferPlan>> run(Signer& signer, std::function<void(std::string)> progress) {
    ChainAccess& access = engine->chains();
    const ChainConfig& cfg = quote->cfg;
    std::vector<EvmPlan> pending = approvals;
    // Suppose the approval was mined but the price check then failed. On the next run this list
    // can come back empty, the loop is skipped and the run goes straight to a new quote.
    if (!firstRun) pending = co_await services::approvalPlans(access, *quote, owner);
    // Cleared before the first approval is sent, so a failure from here on makes the next run plan
    // anew.
    firstRun = false;
    const std::size_t total = pending.size();
    for (std::size_t i = 0; i < total; ++i) {
      progress(translate("Дозвіл {0}/{1}…", {std::to_string(i + 1), std::to_string(total)}));
      EvmPlan plan = pending[i];
      // Later approvals were planned before the earlier ones were mined, so each is planned again
      // from the present allowance. The last entry grants the amount, even when a reset stands
      // before it; an empty list means nothing more is needed.
      if (i > 0) {
        std::vector<EvmPlan> fresh = co_await services::approvalPlans(access, *quote, owner);
        if (fresh.empty()) continue;
        plan = fresh.back();
      }
      TransferPlan toSign = plan;
      std::string mode = "mainnet";
      const std::string hash = co_await signAndSend(access, std::move(mode), toSign, signer);
      // What follows is planned from the chain's state, so this approval has to be mined first. A
      // rejected one ends the run by exception, before the swap is planned.
      co_await services::waitForSuccess(access, cfg, hash);
    }
    progress(translate("Обмін…"));
    // Measured on the first quote, the one the user saw. At slippage 50 the floor lies half a
    // percent under its output, and a fresh output equal to the floor still passes.
    const Amount floor = services::minimumOut(*quote, slippage);
    SwapQuote again = co_await services::getSwapQuote(access, cfg, quote->from, quote->to,
                                                      quote->amountIn, quote->feeSetting);
    // Two decimals turn basis points into percent for the message: 50 reads as 0.5 and 300 as 3.
    if (again.amountOut < floor)
      throw UserError(
          translate("Ціна змінилась більше, ніж на {0} %. Дозвіл уже дано, спробуйте обмін ще раз.",
                    {formatUnits(Amount(slippage), 2)}));
    // Built on the fresh route, and returned unsigned: signing and broadcasting it are left to the
    // caller.
    EvmPlan swap = co_await services::buildSwapPlan(access, again, owner, slippage);
    co_return TransferPlan(std::move(swap));
  }
};

}  // namespace

// The handlers are coroutines that read their captures from the closure, so the router has to keep
// each closure while a call to it is in flight. The quote store is held by shared pointer and goes
// away with the last handler that uses it.
void registerSwapCommands(Router& router, Engine& engine, std::shared_ptr<PlanStore> plans) {
  auto quotes = std::make_shared<QuoteStore>();
  WalletState& wallet = engine.wallet();
  ChainAccess& access = engine.chains();

  router.add(
      "swapTokens", "{chain, mode?}",
      "the coins a chain swaps: the native coin, then its tokens {symbol, address, decimals}",
      [&wallet](const Json& args) -> Task<Json> {
        const ChainConfig& cfg = swapConfig(args, wallet);
        Json out = Json::array();
        for (const SwapToken& token : services::swapTokens(cfg))
          out.push_back(services::swapTokenJson(token));
        co_return out;
      });

  router.add("swapFeeSetting", "{}",
             "the wallet's swap fee {bps, receiver}, or null when swaps carry none",
             [](const Json&) -> Task<Json> {
               auto fee = services::swapFeeSetting();
               if (!fee) co_return Json();
               Json out = Json::object();
               out["bps"] = fee->bps;
               out["receiver"] = fee->receiver;
               co_return out;
             });

  router.add("getSwapQuote", "{chain, from, to, amountIn: smallest units, mode?}",
             "the aggregator's checked route for the amount, with the wallet fee: {id, quote}",
             [&wallet, &access, quotes](const Json& args) -> Task<Json> {
               const ChainConfig& cfg = swapConfig(args, wallet);
               SwapToken from = swapTokenArg(args, "from", cfg);
               SwapToken to = swapTokenArg(args, "to", cfg);
               const Amount amountIn = amountArg(args, "amountIn");
               auto fee = services::swapFeeSetting();
               SwapQuote quote = co_await services::getSwapQuote(access, cfg, std::move(from),
                                                                 std::move(to), amountIn, fee);
               Json out = Json::object();
               // Rendered before the quote is moved into the store; in the other order the answer
               // would describe a moved-from value.
               out["quote"] = services::swapQuoteJson(quote);
               out["id"] = quotes->add(std::move(quote));
               co_return out;
             });

  router.add("minimumOut", "{quote: id, slippage?: 50|100|300}",
             "the least the swap may return at that slippage, in the output's smallest units",
             [quotes](const Json& args) -> Task<Json> {
               auto quote = quotes->get(requireString(args, "quote"));
               co_return Json(toDecimal(services::minimumOut(*quote, slippageArg(args))));
             });

  router.add("approvalPlans", "{quote: id, walletId?}",
             "the approvals the swap needs first (none, one, or a reset to 0 and the amount), "
             "each with the id that signAndSend takes",
             [&wallet, &access, quotes, plans](const Json& args) -> Task<Json> {
               auto quote = quotes->get(requireString(args, "quote"));
               const Json& account = walletArg(args, wallet);
               // The address follows the quote's own chain config, so the command takes no chain
               // argument that could disagree with the quote.
               const std::string owner = singleAddress(account, quote->cfg);
               std::vector<EvmPlan> found = co_await services::approvalPlans(access, *quote, owner);
               Json out = Json::array();
               for (EvmPlan& plan : found) {
                 StoredPlan stored = swapStored(std::move(plan), account);
                 const std::string id = plans->add(stored);
                 // Read back from stored, because plan has been moved into it.
                 out.push_back(planAnswer(id, stored.plan));
               }
               co_return out;
             });

  router.add("buildSwapPlan", "{quote: id, slippage?: 50|100|300, walletId?}",
             "the checked router call of the swap for review, with its id",
             [&wallet, &access, quotes, plans](const Json& args) -> Task<Json> {
               auto quote = quotes->get(requireString(args, "quote"));
               const int slippage = slippageArg(args);
               const Json& account = walletArg(args, wallet);
               const std::string owner = singleAddress(account, quote->cfg);
               EvmPlan plan = co_await services::buildSwapPlan(access, *quote, owner, slippage);
               StoredPlan stored = swapStored(std::move(plan), account);
               const std::string id = plans->add(stored);
               co_return planAnswer(id, stored.plan);
             });

  router.add(
      "prepareSwap", "{quote: id, slippage?: 50|100|300, walletId?}",
      "the plan to review for a swap: the swap itself, or with approvals the last approval, whose "
      "signing sends the approvals, waits for them and then swaps; {id, plan, approvals, info?}",
      [&engine, &wallet, &access, quotes, plans](const Json& args) -> Task<Json> {
        auto quote = quotes->get(requireString(args, "quote"));
        const int slippage = slippageArg(args);
        const Json& account = walletArg(args, wallet);
        const std::string owner = singleAddress(account, quote->cfg);
        std::vector<EvmPlan> approvals = co_await services::approvalPlans(access, *quote, owner);
        // No approval is needed, so the swap itself is the plan to review and no sequence is
        // attached.
        if (approvals.empty()) {
          EvmPlan plan = co_await services::buildSwapPlan(access, *quote, owner, slippage);
          StoredPlan stored = swapStored(std::move(plan), account);
          const std::string id = plans->add(stored);
          Json out = planAnswer(id, stored.plan);
          out["approvals"] = 0;
          co_return out;
        }
        const std::size_t count = approvals.size();
        auto sequence = std::make_shared<SwapSequence>();
        sequence->engine = &engine;
        sequence->quote = quote;
        sequence->owner = owner;
        sequence->slippage = slippage;
        sequence->approvals = approvals;
        // With a reset and an amount, the last approval is the one that grants the amount, which
        // is what the user should see.
        StoredPlan stored = swapStored(approvals.back(), account);
        stored.beforeSigning = [sequence](Signer& signer,
                                          std::function<void(std::string)> progress) {
          return sequence->run(signer, std::move(progress));
        };
        const std::string id = plans->add(stored);
        Json out = planAnswer(id, stored.plan);
        out["approvals"] = count;
        // The count includes the swap: one approval makes 2 transactions, a reset plus the amount
        // makes 3.
        out["info"] = translate(
            "Обмін токена — це {0} транзакції: спершу дозвіл KyberSwap списати рівно {1} {2}, "
            "потім сам обмін. Пароль вводиться один раз.",
            {std::to_string(count + 1), formatAmount(quote->amountIn, quote->from.decimals),
             quote->from.symbol});
        co_return out;
      });

  router.add("waitForSuccess", "{chain, hash, timeoutMs?: up to 180000, mode?}",
             "waits until the transaction is mined; fails when the network rejected it",
             [&wallet, &access](const Json& args) -> Task<Json> {
               const ChainConfig& cfg = chainConfigArg(args, wallet);
               if (cfg.kind != "evm")
                 throw std::invalid_argument("waitForSuccess is for EVM chains");
               std::string hash = requireString(args, "hash");
               auto bytes = tryFromHex(hash);
               // The prefix is tested apart from the bytes, since decoding alone does not prove it
               // was there. 32 bytes and the prefix make 66 characters.
               if (!hash.starts_with("0x") || !bytes || bytes->size() != 32)
                 throw std::invalid_argument("field 'hash' must be a 0x-prefixed 32-byte hash");
               // The default is also the upper bound, so an argument can shorten the wait but not
               // lengthen it.
               const Millis timeout = optionalInt(args, "timeoutMs", 0, services::kSwapWaitMs)
                                          .value_or(services::kSwapWaitMs);
               co_await services::waitForSuccess(access, cfg, std::move(hash), timeout);
               co_return Json::object();
             });
}

}  // namespace quarnel::app
