/*
 * Turns the gathered facts about one transfer plan into the JSON that the review step draws, and
 * looks up address-book and exchange names. buildReview flattens the plan's variant into a
 * PlanView, then adds the head, recipient, fee, warnings and signing fields in one pass, without
 * waiting on anything. While collecting warnings it keeps a single tick, so the order of the
 * blocks decides which confirmation the user must give. Apart from that, one process-wide
 * ReviewHooks object is kept here for other code to install and read; buildReview itself does not
 * call it.
 */
#include "app/send_review.h"

#include <array>
#include <string_view>
#include <variant>

#include "chains/network.h"
#include "core/amount.h"
#include "core/translate.h"
#include "protect/poisoning.h"

namespace quarnel::app {
namespace {

// Built on the first call, so it exists however early hooks are installed. Until then its
// callbacks are empty, and calling an empty std::function throws, so users must test a hook before
// calling it.
ReviewHooks& hooks() {
  static ReviewHooks installed;
  return installed;
}

// TRON token transfers that burn more than this are worth the staking hint.
constexpr std::int64_t kStakingHintSun = 3000000;

// Pairs of lookup key and display name. The size must match the rows: too many rows fail to
// compile, while too few leave empty pairs that an empty key would match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kExchanges = {{
    {"binance", "Binance"},
    {"bybit", "Bybit"},
    {"okx", "OKX"},
    {"whitebit", "WhiteBIT"},
    {"kucoin", "KuCoin"},
    {"gate", "Gate"},
    {"mexc", "MEXC"},
    {"bitget", "Bitget"},
    {"htx", "HTX"},
    {"bingx", "BingX"},
    {"kraken", "Kraken"},
}};

std::string trimmed(std::string_view text) {
  return trimText(text);
}

// A missing or non-string field reads as empty text, so one malformed address-book entry cannot
// make the lookup throw.
std::string textOf(const Json& record, const char* name) {
  auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The fields the review needs whatever the chain. For a Bitcoin plan `from`, `action` and `token`
// keep their defaults.
struct PlanView {
  std::string kind;
  std::string to;
  std::string from;
  std::string symbol;
  int decimals = 0;
  Amount amount = 0;
  std::optional<std::string> action;
  bool token = false;
};

PlanView viewOf(const TransferPlan& plan) {
  PlanView v;
  v.kind = planKind(plan);
  // The generic lambda is compiled for each alternative of the variant, so a new plan type without
  // one of these four fields stops the build.
  std::visit(
      [&](const auto& p) {
        v.to = p.to;
        v.symbol = p.symbol;
        v.decimals = p.decimals;
        v.amount = p.amount;
      },
      plan);
  if (const auto* p = std::get_if<EvmPlan>(&plan)) {
    v.from = p->from;
    v.action = p->action;
    v.token = p->token.has_value();
  } else if (const auto* p = std::get_if<TronPlan>(&plan)) {
    v.from = p->from;
    v.action = p->action;
    v.token = p->token.has_value();
  }
  return v;
}

// Amounts are integers in the chain's smallest unit, and the second argument of formatUnits is the
// number of decimals: an estFee of 3500000 with 6 decimals is 3.5 TRX.
Json feeJson(const TransferPlan& plan, const ReviewFacts& facts) {
  Json fee = Json::object();
  fee["bold"] = false;
  if (const auto* p = std::get_if<TronPlan>(&plan)) {
    fee["text"] = "≈ " + formatUnits(p->estFee, 6) + " TRX";
    // The maximum is shown only for a plain token transfer whose ceiling really lies above the
    // estimate; otherwise the second line would add nothing.
    if (p->token && !p->action && p->maxFee > p->estFee)
      fee["second"] = translate("максимум {0} TRX", {formatUnits(p->maxFee, 6)});
  } else if (const auto* p = std::get_if<EvmPlan>(&plan)) {
    if (p->sponsor) {
      fee["text"] = "0 " + p->feeSymbol;
      fee["bold"] = true;
      fee["note"] = translate(" — газ оплачує MegaFuel (BNB Chain)");
      fee["second"] = translate("Безкоштовний переказ: підтвердження до хвилини");
    } else {
      fee["text"] = translate("до {0} {1}{2}", {formatUnits(p->maxFee, 18, 8), p->feeSymbol, ""});
    }
  } else {
    // The last branch takes whatever is neither TRON nor EVM to be Bitcoin; with another plan type
    // in the variant, std::get would throw here.
    const auto& b = std::get<BtcPlan>(plan);
    fee["text"] = formatUnits(b.fee, 8) + " BTC";
    fee["second"] =
        translate("{0} сат/vB, входів: {1}", {std::to_string(b.feeRate), std::to_string(b.inputs)});
  }
  // A sponsored transfer shows a fee of 0, so a dollar value beside it would contradict the text.
  const bool sponsored = std::holds_alternative<EvmPlan>(plan) && std::get<EvmPlan>(plan).sponsor;
  if (facts.feeUsd && !sponsored) fee["usd"] = *facts.feeUsd;
  return fee;
}

Json warning(std::string id, std::string level, std::string text) {
  Json w = Json::object();
  w["id"] = std::move(id);
  w["level"] = std::move(level);
  w["text"] = std::move(text);
  return w;
}

}  // namespace

// `facts.plan` must not be null and must stay alive during the call. The result is built from the
// facts alone, so the same facts in the same language give the same warnings and tick.
Json buildReview(const ReviewFacts& facts) {
  const TransferPlan& plan = *facts.plan;
  const ChainConfig& cfg = chainConfig(facts.mode, planChain(plan));
  const PlanView v = viewOf(plan);
  // Recipient warnings apply to plain transfers only. A plan with an `action` text is not treated
  // as a send, even when isTransfer is set, and gets no `to` block either.
  const bool send = facts.isTransfer && !v.action;
  Json out = Json::object();
  out["kind"] = v.kind;
  out["chain"] = cfg.key;
  out["network"] = cfg.name;
  out["testnet"] = facts.mode == "testnet";

  Json head = Json::object();
  if (v.action && v.kind != "btc") head["action"] = *v.action;
  head["amount"] = formatUnits(v.amount, v.decimals);
  head["symbol"] = v.symbol;
  if (facts.usd) head["usd"] = *facts.usd;
  out["head"] = std::move(head);
  if (!v.action) {
    Json to = Json::object();
    to["address"] = v.to;
    if (facts.bookName) to["bookName"] = *facts.bookName;
    out["to"] = std::move(to);
  }
  if (v.kind != "btc") out["from"] = v.from;
  out["fee"] = feeJson(plan, facts);
  if (const auto* b = std::get_if<BtcPlan>(&plan); b && b->change) {
    Json change = Json::object();
    change["amount"] = formatUnits(b->change->amount, 8);
    change["address"] = b->change->address;
    out["change"] = std::move(change);
  }
  Json notes = Json::array();
  if (const auto* p = std::get_if<TronPlan>(&plan))
    for (const std::string& note : p->notes) notes.push_back(note);
  out["notes"] = std::move(notes);

  Json warnings = Json::array();
  std::optional<Json> tick;
  // Each call overwrites the previous tick. With a confirmTick option, a contract recipient and a
  // lookalike, the calls run confirm, contract, lookalike, and the review asks for "lookalike".
  // Moving a block therefore changes what the user must confirm.
  auto requireTick = [&](std::string id, std::string text) {
    Json t = Json::object();
    t["id"] = std::move(id);
    t["text"] = std::move(text);
    tick = std::move(t);
  };
  if (auto text = optionalString(facts.options, "confirmTick"); text && !text->empty())
    requireTick("confirm", *text);
  bool saveOffer = false;
  if (send && facts.contractRecipient) {
    Json w = warning("contract", "danger",
                     translate(", а не звичайного гаманця. Якщо це адреса самого токена — монети "
                               "буде втрачено. Надсилайте лише якщо точно знаєте, що контракт "
                               "приймає ці кошти."));
    // The title has no full stop because the text starts with a comma and continues the same
    // sentence; reword or translate the two together.
    w["title"] = translate("⚠ Це адреса смарт-контракту");
    warnings.push_back(std::move(w));
    requireTick("contract", translate("Я знаю, що надсилаю на контракт"));
  }
  if (const Json* info = optionalField(facts.options, "info"); info && info->is_object()) {
    Json w = warning("info", "info", optionalString(*info, "text").value_or(""));
    if (auto title = optionalString(*info, "title"); title && !title->empty()) w["title"] = *title;
    warnings.push_back(std::move(w));
  }
  if (send && facts.exchangeLine)
    warnings.push_back(warning("exchange", "hint", *facts.exchangeLine));
  if (send) {
    const RecipientFindings& found = facts.recipient;
    // The three cases exclude each other, strongest first: a lookalike hides the planted-address
    // warning, and the mild "new" note appears only when neither applies and the recipient has no
    // known label.
    if (found.lookalike) {
      Json w = warning("lookalike", "danger",
                       translate("Ця адреса лише схожа на «{0}»:", {found.lookalike->second}));
      w["title"] = translate("⚠ Адреса-двійник!");
      w["known"] = found.lookalike->first;
      w["knownNote"] = translate("← перевірена");
      w["entered"] = v.to;
      w["enteredNote"] = translate("← ви вводите");
      w["after"] = translate(
          "Початок і кінець збігаються, а середина інша. Так шахраї підміняють адреси через "
          "історію транзакцій.");
      warnings.push_back(std::move(w));
      requireTick("lookalike",
                  translate("Я звірив(ла) адресу повністю з отримувачем, і це не підміна"));
    } else if (found.poisonWarning) {
      Json w = warning("planted", "danger",
                       *found.poisonWarning + translate(". Скоріше за все, її підкинули шахраї."));
      w["title"] = translate("⚠ Ця адреса з'явилась у вашій історії через підозрілий переказ.");
      warnings.push_back(std::move(w));
      requireTick("planted",
                  translate("Я отримав(ла) цю адресу напряму від отримувача, не з історії"));
    } else if (!found.knownLabel) {
      warnings.push_back(warning("new", "info",
                                 translate("Ви ще не надсилали на цю адресу. Для великої суми "
                                           "спершу надішліть невелику тестову.")));
      // Set in this branch alone, so an address flagged as a lookalike or as planted is not
      // offered for saving.
      saveOffer = true;
    }
  }
  // The comparison is strict: an estimate of exactly 3000000 sun (3 TRX) gives no hint, 3000001
  // does.
  if (const auto* p = std::get_if<TronPlan>(&plan);
      p && p->token && !p->action && p->estFee > kStakingHintSun) {
    warnings.push_back(warning(
        "staking", "hint",
        translate("💡 Цей переказ спалить ≈{0} TRX. Якщо застейкати TRX на сторінці «Енергія "
                  "TRON», такі перекази стануть безкоштовними.",
                  {formatUnits(p->estFee, 6, 1)})));
  }
  // Texts from the caller are shown as danger but ask for no tick; entries that are not strings
  // are skipped.
  if (const Json* extra = optionalField(facts.options, "warnings"); extra && extra->is_array()) {
    for (const Json& text : *extra)
      if (text.is_string())
        warnings.push_back(warning("caller", "danger", text.get<std::string>()));
  }
  out["warnings"] = std::move(warnings);
  if (tick) out["tick"] = std::move(*tick);
  out["saveOffer"] = saveOffer;
  if (facts.usd) out["usd"] = *facts.usd;
  // The block appears even when the dollar value is unknown; then `usd` is left out and the
  // sentence says that the cost of this transfer is unknown.
  if (facts.limit) {
    Json limit = Json::object();
    limit["spent"] = facts.limit->spent;
    limit["limit"] = facts.limit->limit;
    if (facts.usd) limit["usd"] = *facts.usd;
    limit["title"] = translate("Перевищено денний ліміт");
    const std::string part = facts.usd ? translate(", ця відправка {0}", {formatUsd(*facts.usd)})
                                       : translate(", вартість цієї відправки невідома");
    limit["text"] = translate("За добу вже надіслано {0} з {1}{2}.",
                              {formatUsd(facts.limit->spent), formatUsd(facts.limit->limit), part});
    out["limit"] = std::move(limit);
  }
  if (!v.action)
    out["hint"] = translate(
        "Звірте з отримувачем перші й останні символи адреси (виділені). Відправлену "
        "транзакцію скасувати неможливо.");
  out["signer"] = facts.hot ? "password" : "device";
  // An empty signLabel counts as absent, so the button keeps its default text. For a device the
  // option is ignored.
  if (facts.hot) {
    auto label = optionalString(facts.options, "signLabel");
    out["signLabel"] = label && !label->empty() ? *label : translate("Підписати й надіслати");
  } else {
    out["signLabel"] = translate("Підписати на пристрої");
    out["deviceHint"] = translate(
        "Підключіть пристрій кабелем і розблокуйте його. Звірте на його екрані суму й адресу, "
        "потім утримуйте KEY, щоб підписати.");
  }
  if (facts.energy) out["energy"] = *facts.energy;
  return out;
}

std::string defaultBookName(std::string_view recipient, std::string_view name) {
  // Trimming comes first, so a name made only of spaces also falls back to the shortened
  // recipient.
  std::string given = trimmed(name);
  if (!given.empty()) return given;
  return shortenMiddle(trimmed(recipient), 6);
}

// The match is exact, including case: "binance" gives "Binance", while "Binance" as a key gives
// nothing.
std::optional<std::string> exchangeName(std::string_view key) {
  for (const auto& [k, name] : kExchanges)
    if (k == key) return std::string(name);
  return std::nullopt;
}

std::optional<std::string> bookNameOf(const WalletState& wallet, std::string_view chain,
                                      std::string_view to) {
  const Json& book = wallet.state().book;
  if (!book.is_array()) return std::nullopt;
  // The first entry that matches both chain family and address wins. If it has no name, the answer
  // is an empty string, not nullopt.
  for (const Json& entry : book) {
    if (!entry.is_object() || !sameChainFamily(textOf(entry, "chain"), chain)) continue;
    if (sameAddress(textOf(entry, "address"), to)) return textOf(entry, "name");
  }
  return std::nullopt;
}

// Replaces the whole set without merging: a callback left empty in the new set is absent
// afterwards, even if the earlier set had it.
void setReviewHooks(ReviewHooks installed) {
  hooks() = std::move(installed);
}

// The reference stays valid, but the next setReviewHooks changes what it refers to; copy a
// callback that must survive a wait.
const ReviewHooks& reviewHooks() {
  return hooks();
}

}  // namespace quarnel::app
