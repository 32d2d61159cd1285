/*
 * Carries a payment, contract call, revocation or TRON staking step from request to broadcast. The
 * prepare commands check their arguments and store a plan under an id. reviewPlan gathers facts
 * about the plan and writes its demands, such as a tick, back onto it; signAndSend enforces them,
 * signs and broadcasts, running the review itself if it was skipped. PlanState keeps the order: a
 * plan leaves ready before signing, returns there when signing fails or the network refuses it,
 * and otherwise ends as sent or unknown. One PlanStore links these commands and is passed on to
 * the Bitcoin ones.
 */
#include "app/transfer_commands.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include "app/args.h"
#include "app/btc_commands.h"
#include "app/engine.h"
#include "app/history_loader.h"
#include "app/plan_store.h"
#include "app/price_commands.h"
#include "app/send_review.h"
#include "app/state_commands.h"
#include "chains/balances.h"
#include "chains/big_endian.h"
#include "chains/btc/address.h"
#include "chains/btc/planner.h"
#include "chains/btc/transaction.h"
#include "chains/evm/address.h"
#include "chains/evm/planner.h"
#include "chains/http_access.h"
#include "chains/transfer.h"
#include "chains/tron/address.h"
#include "chains/tron/planner.h"
#include "core/errors.h"
#include "core/hex.h"
#include "core/translate.h"
#include "crypto/random.h"
#include "device/plan_signer.h"
#include "protect/poisoning.h"
#include "services/prices.h"
#include "wallet/daily_limit.h"
#include "wallet/passwords.h"

namespace quarnel::app {
namespace {

// gcc 12 miscompiles some temporaries inside co_await expressions (double destruction): every
// handler below names its arguments before it awaits.

// The Bitcoin wallet state a page passes back: every address is derived again from the account's
// own key, so the plan spends only outputs of this wallet with the keys that own them.
BtcWalletState btcStateArg(const Json& value, const ChainConfig& cfg, const std::string& xpub) {
  if (!value.is_object()) throw std::invalid_argument("field 'btcState' must be an object");
  // Turns a {change, index} record into an address of this account. The address text in the record
  // is optional and serves as a cross-check: the derived address is what gets used, and a
  // differing text is an error.
  auto addressOf = [&](const Json& record) {
    if (!record.is_object()) throw std::invalid_argument("btcState: an address is no object");
    const auto change = requireInt(record, "change", 0, 1);
    // 2147483647 is 2^31 - 1, the highest index of non-hardened derivation, which is the kind an
    // extended public key can do.
    const auto index = requireInt(record, "index", 0, 2147483647);
    BtcAddress derived =
        deriveBtcAddress(cfg, xpub, static_cast<int>(change), static_cast<int>(index));
    if (auto address = optionalString(record, "address"); address && *address != derived.address)
      throw std::invalid_argument("btcState: an address is not this wallet's");
    return derived;
  };
  BtcWalletState state;
  state.nextChange = addressOf(requireField(value, "nextChange"));
  // Branch 1 is for change. An address on branch 0 is refused here even though it derives from the
  // same key.
  if (state.nextChange.change != 1)
    throw std::invalid_argument("btcState: nextChange is no change address");
  const Json& utxos = requireField(value, "utxos");
  if (!utxos.is_array()) throw std::invalid_argument("btcState: utxos must be a list");
  for (const Json& item : utxos) {
    if (!item.is_object()) throw std::invalid_argument("btcState: a utxo is no object");
    Utxo utxo;
    utxo.txid = requireString(item, "txid");
    // Tested here so that a malformed id is reported as a bad argument before any planning begins.
    if (!btc::prevHashFromTxid(utxo.txid))
      throw std::invalid_argument("btcState: a txid is malformed");
    // An output index is a 32-bit field in a Bitcoin transaction, hence the upper bound.
    utxo.vout = requireInt(item, "vout", 0, 0xffffffffll);
    utxo.value = amountArg(item, "value");
    // An output without the flag counts as unconfirmed.
    utxo.confirmed = optionalBool(item, "confirmed").value_or(false);
    utxo.addr = addressOf(requireField(item, "addr"));
    state.utxos.push_back(std::move(utxo));
  }
  // The values are gathered first because checkMoneyRange takes them as one list. It runs before
  // the state is returned, so planning does not start from amounts it rejects.
  std::vector<Amount> values;
  for (const Utxo& utxo : state.utxos) values.push_back(utxo.value);
  btc::checkMoneyRange(values);
  return state;
}

Json planAnswer(const std::string& id, const TransferPlan& plan) {
  Json out = Json::object();
  out["id"] = id;
  out["plan"] = planJson(plan);
  return out;
}

std::string accountIdOf(const Json& account) {
  return requireString(account, "id");
}

const char* stateName(PlanState state) {
  switch (state) {
    case PlanState::ready:
      return "ready";
    case PlanState::signing:
      return "signing";
    case PlanState::sent:
      return "sent";
    case PlanState::unknown:
      return "unknown";
  }
  return "ready";
}

// A stored plan keeps just the account's id, so the account is looked up again at review and at
// signing. Between those steps the wallet may have been locked or the account removed, and both
// cases throw here.
const Json& accountById(const WalletState& wallet, const std::string& id) {
  requireUnlocked(wallet);
  for (const Json& a : wallet.state().accounts)
    if (a.is_object() && a.value("id", Json()) == id) return a;
  throw std::invalid_argument("the plan's wallet is gone");
}

// Goes through decimal text into a double: 1500000 at 6 decimals becomes 1.5. A double holds about
// 15 to 17 significant digits, so the result is good for valuing an amount, not for building a
// transaction.
double wholeUnits(const Amount& amount, int decimals) {
  return std::stod(formatUnits(amount, decimals));
}

// Dollars of an amount: only on the main networks, and only with a price.
std::optional<double> usdOf(const PriceTable& prices, const std::string& mode,
                            const std::string& symbol, const Amount& amount, int decimals) {
  if (mode != "mainnet") return std::nullopt;
  std::optional<double> each;
  // An installed hook replaces the table altogether: when it gives no price, the table is not
  // asked.
  if (const auto& price = reviewHooks().usdPrice) {
    each = price(mode, symbol);
  } else if (auto record = priceOf(prices, symbol)) {
    each = record->usd;
  }
  // A missing, infinite, NaN or negative price gives no value instead of 0, which would read as a
  // payment worth nothing. With a price of 2, an amount of 1500000 at 6 decimals comes to 3.0
  // dollars.
  if (!each || !std::isfinite(*each) || *each < 0) return std::nullopt;
  return *each * wholeUnits(amount, decimals);
}

// The prices a review values a plan with: the table of the last minute, fetched when older. A
// failure leaves the plan unpriced, which the daily limit treats as over it.
Task<PriceTable> reviewPrices(Engine& engine, const std::string& mode) {
  // Nothing is fetched when usdOf would not read the table: off mainnet it gives no value, and
  // with a hook it asks the hook.
  if (mode != "mainnet" || reviewHooks().usdPrice) co_return PriceTable{};
  try {
    PriceTable table = co_await engine.prices().service().getPrices(false);
    co_return table;
  } catch (...) {
  }
  co_return PriceTable{};
}

// What the poisoning analysis says about `to`: the wallet's known addresses and the chain's
// cached, annotated history.
RecipientFindings recipientFindings(Engine& engine, const Json& account, const std::string& mode,
                                    const std::string& chain, const std::string& to) {
  if (const auto& hook = reviewHooks().checkRecipient) return hook(mode, chain, to);
  const HistoryLoader& history = engine.history();
  const RecipientCheck check = checkRecipient(to, history.knownAddresses(account, mode, chain),
                                              history.cachedRecords(account, mode, chain));
  RecipientFindings found;
  if (check.known) found.knownLabel = check.known->label;
  if (check.lookalike) found.lookalike = {{check.lookalike->address, check.lookalike->label}};
  // A match in the history that carries no warning adds nothing to the findings.
  if (check.fromPoison && check.fromPoison->warning)
    found.poisonWarning = check.fromPoison->warning;
  return found;
}

// What the review, the sent log and the address book need from a plan, in one shape for the three
// plan kinds. from and action stay empty for Bitcoin.
struct PlanFacts {
  std::string to;
  std::string from;
  std::string symbol;
  int decimals = 0;
  Amount amount = 0;
  std::string feeSymbol;
  Amount fee = 0;
  int feeDecimals = 0;
  std::optional<std::string> action;
};

PlanFacts factsOf(const TransferPlan& plan) {
  PlanFacts f;
  // The generic lambda compiles only while the plan types share these member names, so renaming
  // one of them means changing it in all three.
  std::visit(
      [&](const auto& p) {
        f.to = p.to;
        f.symbol = p.symbol;
        f.decimals = p.decimals;
        f.amount = p.amount;
        f.feeSymbol = p.feeSymbol;
      },
      plan);
  if (const auto* p = std::get_if<EvmPlan>(&plan)) {
    f.from = p->from;
    f.action = p->action;
    // Fees are counted in each chain's smallest unit, hence 18, 6 and 8 decimals in the three
    // branches. A Bitcoin fee of 1500 satoshi is 0.000015 BTC.
    f.fee = p->maxFee;
    f.feeDecimals = 18;
  } else if (const auto* p = std::get_if<TronPlan>(&plan)) {
    f.from = p->from;
    f.action = p->action;
    f.fee = p->estFee;
    f.feeDecimals = 6;
  } else {
    f.fee = std::get<BtcPlan>(plan).fee;
    f.feeDecimals = 8;
  }
  return f;
}

// Builds the review of `stored` and keeps what signing it will require.
Task<Json> reviewStored(Engine& engine, StoredPlan& stored, Json options) {
  WalletState& wallet = engine.wallet();
  const Json& account = accountById(wallet, stored.accountId);
  const ReviewHooks& hooks = reviewHooks();
  const TransferPlan& plan = stored.plan;
  const ChainConfig& cfg = chainConfig(stored.mode, planChain(plan));
  const PlanFacts f = factsOf(plan);
  // The checks of own address, contract, exchange, known recipients and address book all hang on
  // this flag. A plan marked as a transfer that carries an action does not count as a send.
  const bool send = stored.isTransfer && !f.action;

  ReviewFacts facts;
  facts.plan = &plan;
  facts.mode = stored.mode;
  facts.isTransfer = stored.isTransfer;
  // An account without a kind counts as hot, so it meets the daily limit here and the password in
  // signAndSend.
  facts.hot = account.value("kind", "") != "cold";
  // Bitcoin is left out because factsOf gives no sender address for it.
  if (send && cfg.kind != "btc" && sameAddress(f.to, f.from))
    throw UserError(translate("Це ваша власна адреса"));
  std::optional<std::string> exchange{};
  // An unknown key is an error even where the option would have no effect. A known one is dropped
  // without notice for anything but a mainnet send.
  if (auto key = optionalString(options, "exchange"); key && !key->empty()) {
    if (!exchangeName(*key))
      throw std::invalid_argument(
          "field 'options.exchange' must be one of binance, bybit, okx, whitebit, kucoin, gate, "
          "mexc, bitget, htx, bingx, kraken");
    if (send && stored.mode == "mainnet") exchange = *key;
  }
  if (send && cfg.kind == "evm") {
    bool contract = false;
    // A named copy, since the call takes it by move and f.to is needed again for the recipient
    // findings and the address book.
    std::string recipient = f.to;
    try {
      contract = co_await evm::isContract(engine.chains(), cfg, std::move(recipient));
    } catch (...) {
      // An unanswered check counts as no contract, as the send dialog has always done.
    }
    facts.contractRecipient = contract;
  }
  if (facts.contractRecipient && exchange)
    throw UserError(translate(
        "Це адреса смарт-контракту, а не депозиту біржі. Скопіюйте адресу депозиту з біржі ще "
        "раз."));
  const PriceTable prices = co_await reviewPrices(engine, stored.mode);
  // unpriced withholds the value of the amount, but the fee is still valued.
  if (!stored.unpriced) facts.usd = usdOf(prices, stored.mode, f.symbol, f.amount, f.decimals);
  facts.feeUsd = usdOf(prices, stored.mode, f.feeSymbol, f.fee, f.feeDecimals);
  if (exchange) {
    std::optional<std::string> line;
    if (hooks.exchangeCheck) {
      line = co_await hooks.exchangeCheck(stored.mode, *exchange, f.symbol, cfg.key,
                                          wholeUnits(f.amount, f.decimals));
    }
    // No hook and a hook without an answer end alike: the review advises a small test payment
    // instead of leaving the exchange unmentioned.
    if (!line)
      line = translate("Не вдалося перевірити {0}: спершу надішліть невелику тестову суму.",
                       {*exchangeName(*exchange)});
    facts.exchangeLine = std::move(line);
    facts.exchange = exchange;
  }
  if (send) {
    facts.recipient = recipientFindings(engine, account, stored.mode, cfg.key, f.to);
    facts.bookName = bookNameOf(wallet, cfg.key, f.to);
  }
  // The limit question is asked for hot accounts alone. An unknown value is left out of the
  // options; passing 0 would make the payment look free.
  if (facts.hot) {
    Json limitOptions = Json::object();
    limitOptions["isTransfer"] = stored.isTransfer;
    if (facts.usd) limitOptions["usd"] = *facts.usd;
    facts.limit = limitCheckNeeded(wallet, account, limitOptions, stored.mode);
  }
  // A plan with its own step buys its energy there: no rental is offered.
  if (const auto* tronPlan = std::get_if<TronPlan>(&plan);
      tronPlan && hooks.energyOffer && !stored.ownStep) {
    std::optional<Json> energy = co_await hooks.energyOffer(stored.mode, *tronPlan);
    facts.energy = std::move(energy);
  }
  facts.options = std::move(options);
  // Info kept with the plan replaces info given by the caller.
  if (stored.info) facts.options["info"] = *stored.info;
  Json review = buildReview(facts);
  // Reached only after the review was built, so a failed attempt leaves the earlier results in
  // place. signAndSend works from these fields, and each new review overwrites them, which also
  // clears a tick that is no longer asked for.
  stored.reviewed = true;
  stored.tick = review.contains("tick") ? std::optional<Json>(review["tick"]) : std::nullopt;
  stored.saveOffer = review.value("saveOffer", false);
  stored.energyOffered = facts.energy.has_value();
  stored.usd = facts.usd;
  stored.exchange = exchange;
  co_return review;
}

// Passes at once when the review set no tick. Otherwise the list has to contain that tick's id;
// other ids in it are ignored, and a missing list counts as an unticked box.
void requireTick(const StoredPlan& stored, const Json& args) {
  if (!stored.tick) return;
  const std::string id = (*stored.tick)["id"];
  if (const Json* ticks = optionalField(args, "ticks")) {
    if (!ticks->is_array()) throw std::invalid_argument("field 'ticks' must be a list of tick ids");
    for (const Json& tick : *ticks)
      if (tick == id) return;
  }
  throw UserError(
      translate("Поставте позначку «{0}»", {(*stored.tick)["text"].get<std::string>()}));
}

// The name under which the recipient goes into the address book after sending, when asked and
// the review offered it.
std::optional<std::string> bookNameArg(const Json& args, const StoredPlan& stored) {
  // Absent, null and false mean that nothing is saved, while true is refused, since the name
  // travels in an object. signAndSend calls this before signing, so a bad argument stops the
  // payment while it is still unsent.
  const Json* save = optionalField(args, "saveToBook");
  if (!save || save->is_null() || *save == false) return std::nullopt;
  if (!save->is_object()) throw std::invalid_argument("field 'saveToBook' must be an object");
  const std::string name = optionalString(*save, "name").value_or("");
  // Measured before the offer is looked at: a length of 41 fails even when nothing would have been
  // saved.
  if (utf16Length(name) > 40)
    throw std::invalid_argument("field 'saveToBook.name' holds at most 40 characters");
  if (!stored.saveOffer) return std::nullopt;
  return defaultBookName(factsOf(stored.plan).to, name);
}

// Gives the plan to sign in place of the stored one, or nothing to keep the stored one. A plan's
// own step goes before the energy hook, and the hook is then not run at all. password is null for
// a device and for a plan without its own step.
Task<std::optional<TransferPlan>> stepBeforeSigning(Engine& engine, const StoredPlan& stored,
                                                    Signer& signer, const Json& args,
                                                    const crypto::SecretString* password) {
  Shell& shell = engine.shell();
  std::function<void(std::string)> progress = [&shell](std::string text) {
    Json payload = Json::object();
    payload["text"] = std::move(text);
    shell.emit("progress", payload);
  };
  if (stored.ownStep) co_return co_await stored.ownStep(signer, password, progress);
  const auto& step = reviewHooks().beforeSigning;
  // The hook runs only when the review made an offer, so an energy argument on any other plan has
  // no effect.
  if (!stored.energyOffered || !step) co_return std::nullopt;
  // Without a choice the energy is burned: nothing is paid to anyone unasked.
  const Json* given = optionalField(args, "energy");
  const Json answer = given ? *given : Json("burn");
  co_return co_await step(stored.mode, stored.plan, signer, answer, progress);
}

}  // namespace

// After a broadcast: hot-wallet payments enter the sent log, which the daily limit counts, and
// the recipient goes into the address book when asked. The transaction is out whatever happens
// here, so a failed write does not turn the send into a failure.
Task<void> recordSent(Engine& engine, const StoredPlan& stored, const TransferPlan& plan,
                      const std::string& txid, bool hot, std::optional<std::string> bookName) {
  WalletState& wallet = engine.wallet();
  // The facts come from the plan that was broadcast, which a step before signing may have put in
  // place of stored.plan. The dollar value and the exchange still come from the review kept in
  // stored.
  const PlanFacts f = factsOf(plan);
  if (hot && stored.isTransfer) {
    Json record = Json::object();
    record["time"] = wallet.now();
    record["accountId"] = stored.accountId;
    record["mode"] = stored.mode;
    record["chain"] = planChain(plan);
    record["to"] = f.to;
    record["symbol"] = f.symbol;
    record["amount"] = formatUnits(f.amount, f.decimals);
    // A payment without a known value is logged as 0 dollars.
    record["usd"] = stored.usd.value_or(0.0);
    record["txid"] = txid;
    try {
      co_await wallet.appendSent(std::move(record));
    } catch (...) {
    }
  }
  // Does not depend on the kind of wallet: a cold wallet's recipient can be saved too, although
  // its payment is not logged.
  if (bookName) {
    Json entry = Json::object();
    entry["name"] = *bookName;
    entry["chain"] = planChain(plan);
    entry["address"] = f.to;
    if (stored.exchange) entry["exchange"] = *stored.exchange;
    try {
      (void)co_await wallet.saveBookEntry(std::move(entry));
    } catch (...) {
    }
  }
}

// The handlers share ownership of the plan store but hold the engine, wallet and chain access by
// reference, so the engine has to outlive the router's use of them.
std::shared_ptr<PlanStore> registerTransferCommands(Router& router, Engine& engine) {
  auto plans = std::make_shared<PlanStore>();
  WalletState& wallet = engine.wallet();
  ChainAccess& access = engine.chains();

  router.add(
      "prepareTransfer",
      "{chain, to, amount?: smallest units, token?, max?, allowLowTrx?, feeRate?: sat/vB (btc), "
      "btcState?, mode?, walletId?}",
      "the plan of a send for review, with the id that signAndSend takes",
      [&wallet, &access, plans](const Json& args) -> Task<Json> {
        TransferRequest request;
        request.mode = modeArg(args, wallet);
        request.chain = chainArg(args);
        const ChainConfig& cfg = chainConfig(request.mode, request.chain);
        request.account = walletArg(args, wallet);
        request.to = requireString(args, "to");
        request.amount = amountArg(args, "amount");
        request.token = tokenArg(args, cfg);
        request.max = flagArg(args, "max");
        request.allowLowTrx = flagArg(args, "allowLowTrx");
        // A rate is read on whatever chain it is given for, but its absence is an error on Bitcoin
        // alone.
        if (const Json* rate = optionalField(args, "feeRate")) {
          if (!rate->is_number()) throw btc::feeRateError();
          request.feeRate = rate->get<double>();
        } else if (cfg.kind == "btc") {
          // The screen always passes the chosen speed; a script is told which field is missing.
          throw UserError(translate("Не вказано комісію") + " (feeRate)");
        }
        // The key depends on both the account and the mode, so this has to come after those two
        // are settled.
        if (const Json* state = optionalField(args, "btcState"))
          request.btcState = btcStateArg(*state, cfg, btcXpubFor(request.account, request.mode));
        // Compares against the account's single address, which is why Bitcoin is left out.
        // reviewStored repeats the comparison on the finished plan.
        if (cfg.kind != "btc" && sameAddress(request.to, singleAddress(request.account, cfg)))
          throw UserError(translate("Це ваша власна адреса"));
        // The account id is read before request is moved into the planner. The empty EvmPlan just
        // fills the variant until the real plan arrives, also when that turns out to be a TRON or
        // Bitcoin one.
        StoredPlan stored{EvmPlan{}, request.mode, accountIdOf(request.account)};
        stored.isTransfer = true;
        stored.plan = co_await prepareTransfer(access, std::move(request));
        Json answer = planAnswer(plans->add(stored), stored.plan);
        co_return answer;
      });

  router.add("prepareContractCall", "{chain, to, data, value?: wei, action, mode?, walletId?}",
             "the plan of a contract call (swaps) for review, with its id",
             [&wallet, &access, plans](const Json& args) -> Task<Json> {
               const std::string mode = modeArg(args, wallet);
               const ChainConfig& cfg = chainConfig(mode, chainArg(args));
               if (cfg.kind != "evm")
                 throw std::invalid_argument("contract calls are for EVM chains");
               const Json& account = walletArg(args, wallet);
               evm::ContractCall call;
               call.from = singleAddress(account, cfg);
               call.to = requireString(args, "to");
               // The address and the data are checked before the planner is called, so a malformed
               // argument is reported by field name.
               if (!evm::isEvmAddress(call.to))
                 throw std::invalid_argument("field 'to' must be an EVM address");
               auto data = tryFromHex(requireString(args, "data"));
               if (!data) throw std::invalid_argument("field 'data' must be hex");
               call.data = std::move(*data);
               call.value = amountArg(args, "value");
               call.action = requireString(args, "action");
               StoredPlan stored{EvmPlan{}, mode, accountIdOf(account)};
               stored.plan = co_await evm::prepareContractCall(access, cfg, std::move(call));
               co_return planAnswer(plans->add(stored), stored.plan);
             });

  router.add("prepareRevoke",
             "{approval: {chain, token, spender, symbol, spenderName?}, mode?, walletId?}",
             "the plan that sets an approval to zero, with its id",
             [&wallet, &access, plans](const Json& args) -> Task<Json> {
               const std::string mode = modeArg(args, wallet);
               const Json& account = walletArg(args, wallet);
               const Json& record = requireField(args, "approval");
               Approval approval;
               approval.chain = requireString(record, "chain");
               approval.token = requireString(record, "token");
               approval.spender = requireString(record, "spender");
               approval.symbol = requireString(record, "symbol");
               approval.spenderName = optionalString(record, "spenderName");
               // Starts as an EvmPlan whatever chain the approval names; the planner's result
               // replaces it.
               StoredPlan stored{EvmPlan{}, mode, accountIdOf(account)};
               stored.plan = co_await prepareRevoke(access, account, mode, std::move(approval));
               co_return planAnswer(plans->add(stored), stored.plan);
             });

  router.add(
      "prepareTronResourceTx",
      "{type: stake|unstake|withdraw|revoke, amount?: sun, token?, spender?, symbol?, mode?, "
      "walletId?}",
      "the plan of a staking transaction or a TRC20 revocation, with its id",
      [&wallet, &access, plans](const Json& args) -> Task<Json> {
        const std::string mode = modeArg(args, wallet);
        const ChainConfig& cfg = chainConfig(mode, "tron");
        const Json& account = walletArg(args, wallet);
        tron::TronResourceRequest request;
        // Which of the optional fields a type needs is not decided here: absent texts go to the
        // planner as empty strings.
        request.type = requireString(args, "type");
        request.amount = amountArg(args, "amount");
        request.token = optionalString(args, "token").value_or("");
        request.spender = optionalString(args, "spender").value_or("");
        request.symbol = optionalString(args, "symbol").value_or("");
        const std::string owner = singleAddress(account, cfg);
        StoredPlan stored{TronPlan{}, mode, accountIdOf(account)};
        stored.plan = co_await tron::prepareTronResourceTx(access, cfg, owner, std::move(request));
        co_return planAnswer(plans->add(stored), stored.plan);
      });

  router.add("reviewPlan", "{id, options?: {confirmTick?, warnings?, signLabel?, exchange?}}",
             "what the review of a plan shows and what signing it requires: {id, plan, review}",
             [&engine, plans](const Json& args) -> Task<Json> {
               const std::string id = requireString(args, "id");
               // Points at the stored plan itself and not at a copy: reviewStored writes its
               // demands into it, and signAndSend has to find them there.
               std::shared_ptr<StoredPlan> stored = plans->get(id);
               Json options = Json::object();
               if (const Json* given = optionalField(args, "options")) {
                 if (!given->is_object())
                   throw std::invalid_argument("field 'options' must be an object");
                 options = *given;
               }
               Json review = co_await reviewStored(engine, *stored, std::move(options));
               Json answer = planAnswer(id, stored->plan);
               answer["review"] = std::move(review);
               co_return answer;
             });

  router.add(
      "signAndSend",
      "{id, password?, limitCode?, ticks?: [tick id], saveToBook?: {name?}, energy?}",
      "signs a reviewed plan (with the application password for a hot wallet, on the device for "
      "a cold one) and broadcasts it once; gives {txid, explorer}",
      [&engine, plans](const Json& args) -> Task<Json> {
        const std::string id = requireString(args, "id");
        // Held for the whole call, so a dropPlan that arrives meanwhile does not free the plan in
        // use.
        std::shared_ptr<StoredPlan> stored = plans->get(id);
        refuseUnlessReady(*stored);
        // Marked before anything waits: a second call meanwhile finds the plan taken.
        stored->state = PlanState::signing;
        SignedTransfer signedTransfer;
        // A copy, because a step before signing may replace it, while stored->plan has to stay as
        // it was for another attempt.
        TransferPlan planToSend = stored->plan;
        std::optional<std::string> bookName;
        bool hot = true;
        try {
          const Json& account = accountById(engine.wallet(), stored->accountId);
          hot = account.value("kind", "") != "cold";
          // A plan that was not shown is reviewed now with empty options, so that its tick and the
          // daily limit apply to it too. If it turns out to need a tick that the call lacks, the
          // next line refuses it.
          if (!stored->reviewed) (void)co_await reviewStored(engine, *stored, Json::object());
          requireTick(*stored, args);
          bookName = bookNameArg(args, *stored);
          if (hot) {
            // The limit is checked against what was sent up to this moment.
            Json limitOptions = Json::object();
            limitOptions["isTransfer"] = stored->isTransfer;
            // The value found by the review is used again; the price is not fetched a second time.
            if (stored->usd) limitOptions["usd"] = *stored->usd;
            if (limitCheckNeeded(engine.wallet(), account, limitOptions, stored->mode)) {
              const Json* code = optionalField(args, "limitCode");
              if (!code || !code->is_string() || code->get_ref<const std::string&>().empty())
                throw UserError(translate("Введіть код ліміту"));
              crypto::SecretString secret(code->get_ref<const std::string&>());
              const bool codeOk =
                  co_await checkLimitCode(engine.walletContext(), std::move(secret));
              if (!codeOk) throw UserError(translate("Невірний код ліміту"));
            }
            // Read after the limit code has passed, so a missing or wrong code is reported without
            // opening the key.
            const Json& value = requireField(args, "password");
            if (!value.is_string())
              throw std::invalid_argument("field 'password' must be a string");
            crypto::SecretString password(value.get_ref<const std::string&>());
            // A step of its own may seal a secret under the same password.
            std::optional<crypto::SecretString> kept;
            // The first password is moved into openHotSigner, so a second copy is made, and only
            // when an own step will want it.
            if (stored->ownStep) kept.emplace(value.get_ref<const std::string&>());
            HdSigner hd = co_await openHotSigner(engine.walletContext(), stored->accountId,
                                                 std::move(password));
            HdPlanSigner signer(hd);
            try {
              std::optional<TransferPlan> replaced = co_await stepBeforeSigning(
                  engine, *stored, signer, args, kept ? &*kept : nullptr);
              if (replaced) planToSend = std::move(*replaced);
              signedTransfer = co_await signTransfer(stored->mode, planToSend, signer);
            } catch (...) {
              // A failed step or signature must not leave the key in memory. The normal path wipes
              // it right after signing, so the wait for the network runs without it.
              hd.wipe();
              throw;
            }
            hd.wipe();
          } else {
            // This branch asks for neither password nor limit code. An account without a 32-bit
            // fingerprint fails here, before the device is asked to sign.
            device::DeviceSigner device(
                engine.device(),
                static_cast<std::uint32_t>(requireInt(account, "fingerprint", 0, 0xffffffffll)));
            device::DevicePlanSigner signer(device);
            std::optional<TransferPlan> replaced =
                co_await stepBeforeSigning(engine, *stored, signer, args, nullptr);
            if (replaced) planToSend = std::move(*replaced);
            signedTransfer = co_await signTransfer(stored->mode, planToSend, signer);
          }
        } catch (...) {
          // Nothing left this computer: the plan can be signed again.
          stored->state = PlanState::ready;
          throw;
        }
        // There are three outcomes: an id, a refusal, or NoAnswer. Only the refusal makes the plan
        // ready again, because only then is it known that the payment did not go out.
        std::string txid;
        bool answered = true;
        try {
          txid =
              co_await broadcastTransfer(engine.chains(), stored->mode, planToSend, signedTransfer);
        } catch (const NoAnswer&) {
          answered = false;
        } catch (...) {
          // The network refused it: nothing was sent.
          stored->state = PlanState::ready;
          throw;
        }
        if (!answered) {
          // The transaction may be out. Signing it anew could pay twice; the user looks first.
          stored->state = PlanState::unknown;
          // This id comes with the signed transaction and not from the network, so there is
          // something to look up even without an answer. planStatus reports it as well.
          stored->txid = signedTransfer.txid;
          throw UserError(lostAnswerMessage(stored->txid));
        }
        // Set before the records are written, so the plan is already marked as sent while
        // recordSent waits.
        stored->state = PlanState::sent;
        stored->txid = txid;
        co_await recordSent(engine, *stored, planToSend, txid, hot, bookName);
        Json answer = Json::object();
        answer["txid"] = txid;
        answer["explorer"] = explorerTxUrl(chainConfig(stored->mode, planChain(planToSend)), txid);
        if (stored->afterSent) {
          Json extra = co_await stored->afterSent(txid);
          // Merged last, so a field named txid or explorer replaces the one set above. An answer
          // that is no object is ignored.
          if (extra.is_object())
            for (auto& [key, value] : extra.items()) answer[key] = value;
        }
        co_return answer;
      });

  router.add("planStatus", "{id}",
             "where a plan is: {state: ready|signing|sent|unknown, txid?, explorer?}",
             [plans](const Json& args) -> Task<Json> {
               std::shared_ptr<StoredPlan> stored = plans->get(requireString(args, "id"));
               Json answer = Json::object();
               answer["state"] = stateName(stored->state);
               // signAndSend fills the id for sent and for unknown plans, so a payment whose
               // answer was lost can be followed from here.
               if (!stored->txid.empty()) {
                 answer["txid"] = stored->txid;
                 answer["explorer"] = explorerTxUrl(
                     chainConfig(stored->mode, planChain(stored->plan)), stored->txid);
               }
               co_return answer;
             });

  router.add("dropPlan", "{id}", "forgets a plan that will not be signed",
             [plans](const Json& args) -> Task<Json> {
               plans->drop(requireString(args, "id"));
               co_return Json::object();
             });

  router.add("isEvmAddress", "{address}",
             "whether the text is an EVM address (one case, or EIP-55 mixed case)",
             [](const Json& args) -> Task<Json> {
               co_return Json(evm::isEvmAddress(requireString(args, "address")));
             });
  router.add("isTronAddress", "{address}", "whether the text is a TRON address",
             [](const Json& args) -> Task<Json> {
               co_return Json(tron::isTronAddress(requireString(args, "address")));
             });
  router.add("isBtcAddress", "{address, mode?}",
             "whether the text is a Bitcoin address of the mode's network",
             [&wallet](const Json& args) -> Task<Json> {
               // The network follows the mode, so the same text can be an address in one mode and
               // not in another.
               const ChainConfig& cfg = chainConfig(modeArg(args, wallet), "btc");
               co_return Json(btc::isBtcAddress(cfg, requireString(args, "address")));
             });
  router.add("isContract", "{chain, address, mode?}", "whether an EVM address holds code",
             [&wallet, &access](const Json& args) -> Task<Json> {
               const ChainConfig& cfg = chainConfigArg(args, wallet);
               if (cfg.kind != "evm") throw std::invalid_argument("isContract is for EVM chains");
               std::string address = requireString(args, "address");
               // Tested before the network is asked, so a malformed address gives an error and not
               // an answer of false.
               if (!evm::isEvmAddress(address))
                 throw std::invalid_argument("field 'address' must be an EVM address");
               const bool contract = co_await evm::isContract(access, cfg, std::move(address));
               co_return Json(contract);
             });
  router.add("btcFeeRates", "{mode?}", "fee-rate suggestions of the Bitcoin network",
             [&wallet, &access](const Json& args) -> Task<Json> {
               const ChainConfig& cfg = chainConfig(modeArg(args, wallet), "btc");
               const btc::BtcFeeRates rates = co_await btc::btcFeeRates(access, cfg);
               co_return btc::btcFeeRatesJson(rates);
             });
  router.add("tronResources", "{address?, mode?, walletId?}",
             "an account's TRON resources and the chain's prices",
             [&wallet, &access](const Json& args) -> Task<Json> {
               const ChainConfig& cfg = chainConfig(modeArg(args, wallet), "tron");
               std::string address;
               // A given address is decoded and encoded again, which refuses a bad one and settles
               // its written form. walletArg is then not consulted, so walletId has no effect.
               if (auto given = optionalString(args, "address")) {
                 address = tron::encodeTronAddress(tron::requireTronAddress(*given));
               } else {
                 address = singleAddress(walletArg(args, wallet), cfg);
               }
               const tron::TronResources resources =
                   co_await tron::tronResources(access, cfg, std::move(address));
               co_return tron::tronResourcesJson(resources);
             });
  // The Bitcoin commands get the same store, so a plan they add to it can be reviewed and signed
  // by id like the others.
  registerBtcCommands(router, engine, plans);
  // Returned so that other registrations, such as registerSwapCommands, can add their plans to the
  // same store.
  return plans;
}

}  // namespace quarnel::app
