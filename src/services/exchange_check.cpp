/*
 * Judges a deposit to an exchange against the backend's JSON, laid out as exchanges, then coins,
 * then chains with their terms. Lookups go through member, which passes null along, so a missing
 * level anywhere ends as a null pointer instead of an exception. exchangeWarning holds the reasons
 * to refuse or caution, exchangeReviewLine the confirmation once that check has passed, and
 * exchangeBlock the overview for the form, which reuses the warning. Chains without a case of
 * their own are treated as Bitcoin in labels and fees.
 */
#include "services/exchange_check.h"

#include <cmath>
#include <sstream>

#include "chains/network.h"
#include "core/translate.h"

namespace quarnel::services {

namespace {

// The chains of a deposit line, in the order the form lists them.
constexpr std::string_view kLineOrder[] = {"tron", "bsc", "eth", "btc"};

// Takes null and non-objects, so calls can be nested without checks in between. The pointer leads
// into the caller's JSON and is valid while that stays unchanged. A key holding JSON null still
// gives a pointer, so callers test the type as well.
const Json* member(const Json* object, std::string_view name) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(std::string(name));
  return it == object->end() ? nullptr : &*it;
}

const Json* exchangeOf(const Json* data, std::string_view exchange) {
  return member(member(data, "exchanges"), exchange);
}

// The minimum as the data gives it, as a plain number ("0.0001", "10").
std::optional<std::string> minimumText(const Json* terms) {
  const Json* min = member(terms, "min");
  if (!min || !min->is_number()) return std::nullopt;
  const double value = min->get<double>();
  // Written as a negation so that NaN is refused too; zero and negative minimums count as none.
  if (!(value > 0) || !std::isfinite(value)) return std::nullopt;
  std::ostringstream out;
  // The default of 6 digits would turn 1234567 into "1.23457e+06". Fifteen digits keep it whole
  // and still print 0.1 as "0.1", without the binary remainder that 17 digits would show.
  out.precision(15);
  out << value;
  return out.str();
}

// Closed means an explicit false. A missing or non-boolean entry counts as open, so incomplete
// data does not block a deposit.
bool depositOpen(const Json* terms) {
  const Json* deposit = member(terms, "deposit");
  return !(deposit && deposit->is_boolean() && !deposit->get<bool>());
}

std::string nativeSymbol(std::string_view chain) {
  if (chain == "eth") return "ETH";
  if (chain == "bsc") return "BNB";
  if (chain == "tron") return "TRX";
  return "BTC";
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& exchangeTable() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"binance", "Binance"}, {"bybit", "Bybit"}, {"okx", "OKX"},      {"whitebit", "WhiteBIT"},
      {"kucoin", "KuCoin"},   {"gate", "Gate"},   {"mexc", "MEXC"},    {"bitget", "Bitget"},
      {"htx", "HTX"},         {"bingx", "BingX"}, {"kraken", "Kraken"}};
  return table;
}

std::string exchangeName(const Json* data, std::string_view exchange) {
  // An empty name in the data is skipped, so the built-in table gets its turn.
  if (const Json* name = member(exchangeOf(data, exchange), "name");
      name && name->is_string() && !name->get<std::string>().empty())
    return name->get<std::string>();
  for (const auto& [key, name] : exchangeTable())
    if (key == exchange) return name;
  return std::string(exchange);
}

std::string depositChainLabel(std::string_view chain) {
  if (chain == "eth") return "ERC20";
  if (chain == "bsc") return "BEP20";
  if (chain == "tron") return "TRC20";
  return "Bitcoin";
}

// The checks run from broad to narrow: coin, chain, open deposits, minimum. The first that fails
// supplies the text, so a closed chain is reported even when the amount is too small as well.
std::optional<std::string> exchangeWarning(const Json& data, std::string_view exchange,
                                           std::string_view symbol, std::string_view chain,
                                           std::optional<double> amount) {
  const Json* entry = exchangeOf(&data, exchange);
  if (!entry) return std::nullopt;
  const std::string name = exchangeName(&data, exchange);
  const Json* chains = member(member(entry, "coins"), symbol);
  if (!chains || !chains->is_object())
    return translate("{0} не приймає {1} у жодній з мереж цього гаманця", {name, symbol});
  // Gathers the other chains whose deposits are open, as a way out for the user. If TRC20 is asked
  // for and ERC20 is the other open one, the text ends with "Приймає: ERC20."; with none open
  // nothing is added.
  std::vector<std::string> other;
  for (const auto& [key, terms] : chains->items())
    if (key != chain && depositOpen(&terms)) other.push_back(depositChainLabel(key));
  std::string others;
  if (!other.empty()) {
    std::string list;
    for (const std::string& label : other) list += (list.empty() ? "" : ", ") + label;
    others = " " + translate("Приймає: {0}.", {list});
  }
  const std::string label = depositChainLabel(chain);
  if (const Json* terms = member(chains, chain)) {
    if (!depositOpen(terms))
      return translate(
                 "{0} зараз закрила депозит {1} мережею {2} (обслуговування мережі). Надсилати "
                 "не можна.",
                 {name, symbol, label}) +
             others;
    const Json* min = member(terms, "min");
    // An amount equal to the minimum passes: with a minimum of 10, 9.99 is warned about and 10 is
    // not. Without an amount the check is skipped.
    if (amount && min && min->is_number() && *amount < min->get<double>())
      return translate(
          "Мінімальний депозит {0} на {1} мережею {2} — {3}. Меншу суму біржа не зарахує.",
          {symbol, name, label, minimumText(terms).value_or("0")});
    return std::nullopt;
  }
  return translate("{0} не приймає {1} мережею {2} — монети буде втрачено.",
                   {name, symbol, label}) +
         others;
}

std::string exchangeReviewLine(const Json* data, std::string_view exchange, std::string_view symbol,
                               std::string_view chain) {
  // Neither closed deposits nor the amount are looked at here, so exchangeWarning must have
  // returned nothing before this line is shown. Null data is accepted and gives the text about a
  // test sum.
  const std::string name = exchangeName(data, exchange);
  const Json* terms = member(member(member(exchangeOf(data, exchange), "coins"), symbol), chain);
  if (!terms)
    return translate("Не вдалося перевірити {0}: спершу надішліть невелику тестову суму.", {name});
  std::string minimum;
  if (auto min = minimumText(terms)) minimum = translate(", мінімум {0}", {*min});
  return translate("✓ {0} приймає {1} мережею {2}{3}.",
                   {name, symbol, depositChainLabel(chain), minimum});
}

Json exchangeBlock(const Json* data, std::string_view exchange, std::string_view symbol,
                   std::string_view chain,
                   const std::function<std::string(std::string_view)>& feeText) {
  const std::string name = exchangeName(data, exchange);
  // No data at all and no entry for this exchange are told apart: the first asks the user to check
  // the network and send a test sum, the second to compare the network on the exchange's site.
  if (!data)
    return Json{{"text", translate("Не вдалося отримати дані бірж. Перевірте на {0}, що депозит "
                                   "{1} мережею {2} відкритий, і спершу надішліть невелику "
                                   "тестову суму.",
                                   {name, symbol, depositChainLabel(chain)})}};
  const Json* entry = exchangeOf(data, exchange);
  if (!entry)
    return Json{{"text", translate("Для {0} даних немає — звірте мережу на сайті біржі.", {name})}};
  Json block = Json::object();
  // Called without an amount, so the minimum never causes a warning here; it appears in the lines
  // below instead.
  if (auto warning = exchangeWarning(*data, exchange, symbol, chain, std::nullopt))
    block["warning"] = "⚠ " + *warning;
  Json lines = Json::array();
  if (const Json* chains = member(member(entry, "coins"), symbol); chains && chains->is_object()) {
    block["header"] = translate("{0} приймає {1}:", {name, symbol});
    // Walks the fixed order, not the JSON's own, so the lines stay in place whatever the backend
    // sends. Chains outside that list are not shown.
    for (std::string_view key : kLineOrder) {
      const Json* terms = member(chains, key);
      if (!terms) continue;
      const bool open = depositOpen(terms);
      // A closed chain is listed too, with a cross. A full line reads like "✓ TRC20 · мін. 10 USDT
      // · ≈ 0–1 TRX ← ця мережа", with the fee part taken from feeText.
      std::string text = std::string(open ? "✓" : "✗") + " " + depositChainLabel(key);
      if (auto min = minimumText(terms)) text += " · " + translate("мін. {0} {1}", {*min, symbol});
      text += " · " + feeText(key);
      if (key == chain) text += " ← " + translate("ця мережа");
      lines.push_back(Json{{"open", open}, {"text", text}});
    }
  }
  // Present in every block that gets this far; an empty array means the exchange does not list the
  // symbol.
  block["lines"] = std::move(lines);
  if (const Json* stale = member(data, "stale"); stale && stale->is_boolean() && stale->get<bool>())
    block["stale"] = translate("Дані бірж оновлювались понад 3 год тому.");
  return block;
}

std::string feeEstimateText(std::string_view chain, std::string_view symbol) {
  // Anything but the chain's own coin counts as a token, which costs more on TRON and Ethereum.
  // The comparison is exact, so the symbol must be in capitals.
  const bool token = symbol != nativeSymbol(chain);
  if (chain == "tron")
    return token ? translate("≈ 13–27 TRX без енергії (≈ $3–7)") : std::string("≈ 0–1 TRX");
  if (chain == "bsc") return "≈ $0.02–0.1";
  if (chain == "eth") return token ? "≈ $0.5–5" : "≈ $0.3–3";
  return translate("залежить від завантаження мережі");
}

}  // namespace quarnel::services
