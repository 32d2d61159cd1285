/*
 * Fetches dollar prices and charts, and keeps the price alerts and wallet value history that rest
 * on them. Prices come from CoinGecko with Binance as fallback, charts the other way round, and
 * both are cached for a short time in PriceService. Alerts live in the wallet's settings as JSON;
 * the functions that change them wait for a turn in the wallet's queue first and then check that
 * the wallet is unlocked. Value points live in the wallet's snapshots, where older ones are
 * thinned out as new ones come in.
 */
#include "services/prices.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <set>
#include <stdexcept>

#include "chains/answer.h"
#include "chains/endpoints.h"
#include "chains/http_access.h"
#include "core/amount.h"
#include "core/errors.h"
#include "core/platform/notify.h"
#include "core/translate.h"

namespace quarnel {

namespace {

// No asset of this wallet is priced anywhere near this; a larger figure is a broken answer.
constexpr double kMaxUsd = 1e15;
// Market charts of a year hold a few hundred points; far more is a broken answer.
constexpr std::size_t kMaxChartPoints = 10000;
// A new total within 30 minutes of the last point replaces that point's value.
constexpr Millis kValuePointMergeMs = 1800000;
// 90 days of 86400000 ms; older points are thinned to one a day.
constexpr Millis kValueDetailMs = 7776000000;
constexpr Millis kDayMs = 86400000;

// Must run before upper: "tTRX" becomes "TRX", while after capitalising, the prefix could no
// longer be told from the coin's own T. A capital T stays, so "TRX" is unchanged.
std::string_view withoutLowerT(std::string_view symbol) {
  if (!symbol.empty() && symbol.front() == 't') symbol.remove_prefix(1);
  return symbol;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The match is exact, so callers pass a symbol already stripped of its prefix and in capitals.
std::optional<std::string_view> coinIdOf(std::string_view symbol) {
  for (const auto& [s, id] : kPriceIds)
    if (s == symbol) return id;
  return std::nullopt;
}

// A plain decimal ("65000", "-0.81", ".5", "1e3"); nothing for any other text (hex, "inf",
// "NaN", spaces inside, an empty text).
std::optional<double> decimalText(std::string_view text) {
  // The shape is checked by hand before strtod sees the text, because strtod itself also takes
  // hex, "inf", "nan" and leading blanks.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // Refuses a lone sign or point, while ".5" and "5." each have a digit and pass.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // strtod needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  const double value = std::strtod(copy.c_str(), nullptr);
  // "1e999" has a valid shape but overflows to infinity.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// A JSON number, or decimal text where the service writes numbers as text.
std::optional<double> numberOf(const Json& value, bool textAllowed) {
  // The caller decides whether text counts: the Binance readers allow it for prices, the CoinGecko
  // readers do not.
  if (value.is_number()) {
    const double x = value.get<double>();
    return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
  }
  if (textAllowed && value.is_string()) return decimalText(value.get_ref<const std::string&>());
  return std::nullopt;
}

bool usablePrice(double usd) {
  // NaN fails both comparisons, so it is refused along with zero and negative prices.
  return usd > 0 && usd < kMaxUsd;
}

// A fall of 100 % or more is no price change: it would make the value of a day ago infinite.
bool usableChange(double change) {
  return change > -100 && change < 1e9;
}

Millis pointTime(const Json& value, std::string_view what) {
  const auto t = numberOf(value, false);
  // The range is checked before the cast, because a double outside the range of the integer type
  // has no defined conversion.
  if (!t || *t < 0 || *t > static_cast<double>(kMaxAnswerTime))
    throw AnswerError(std::string(what) + " has no time");
  return static_cast<Millis>(*t);
}

void requireOpen(const WalletState& wallet) {
  if (!wallet.state().unlocked) throw UserError(translate("Гаманець заблоковано"));
}

std::string opWord(const std::string& op) {
  return op == "above" ? translate("вище") : translate("нижче");
}

std::string nowText(double usd) {
  return translate("Зараз {0}", {formatPrice(usd)});
}

// Reads one stored alert strictly: any missing field, wrong type or unknown op gives nothing.
// Callers decide what that means; priceAlerts skips such an item, checkAlerts keeps it in the
// settings.
std::optional<PriceAlert> alertOf(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  auto text = [&item](const char* name) -> std::optional<std::string> {
    auto it = item.find(name);
    if (it == item.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id = text("id");
  auto symbol = text("symbol");
  auto op = text("op");
  auto price = item.find("price");
  if (!id || !symbol || !op || (*op != "above" && *op != "below") || price == item.end() ||
      !price->is_number())
    return std::nullopt;
  const double value = price->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return PriceAlert{*id, *symbol, *op, value};
}

}  // namespace

const ChartRange* findChartRange(std::string_view key) {
  for (const ChartRange& range : kChartRanges)
    if (range.key == key) return &range;
  return nullptr;
}

std::optional<PriceRecord> priceOf(const PriceTable& prices, std::string_view symbol) {
  // Strips the prefix, so "tBTC" gets the price of BTC, but does not capitalise: the rest must
  // match the table's key exactly.
  auto it = prices.find(withoutLowerT(symbol));
  if (it == prices.end()) return std::nullopt;
  return it->second;
}

bool hasChart(std::string_view symbol) {
  return coinIdOf(upper(withoutLowerT(symbol))).has_value();
}

Json priceTableJson(const PriceTable& prices) {
  Json out = Json::object();
  for (const auto& [symbol, id] : kPriceIds) {
    auto it = prices.find(symbol);
    // Symbols without a price are left out rather than written as 0.
    if (it == prices.end()) continue;
    out[std::string(symbol)] = Json{{"usd", it->second.usd}, {"change24h", it->second.change24h}};
  }
  return out;
}

PriceTable priceTableFromJson(const Json& value, std::string_view field) {
  const std::string name(field);
  if (!value.is_object())
    throw std::invalid_argument("field '" + name + "' must be a table {symbol: {usd, change24h}}");
  PriceTable out;
  for (const auto& [symbol, record] : value.items()) {
    // A missing dollar price rejects the whole table, while a missing or non-numeric change leaves
    // the record's default in place.
    if (!record.is_object() || !record.contains("usd") || !record["usd"].is_number())
      throw std::invalid_argument("field '" + name + "': " + symbol + " has no usd price");
    PriceRecord price;
    price.usd = record["usd"].get<double>();
    if (auto change = record.find("change24h"); change != record.end() && change->is_number())
      price.change24h = change->get<double>();
    out[symbol] = price;
  }
  return out;
}

Json chartPointsJson(const std::vector<ChartPoint>& points) {
  Json out = Json::array();
  for (const ChartPoint& point : points) out.push_back(Json{{"t", point.t}, {"v", point.v}});
  return out;
}

PriceService::PriceService(Http& http, const Clock& clock) : http_(http), clock_(clock) {}

// Answers from the cache, from a fetch already running, or from a new one, in that order. Calls
// that overlap therefore share one request; force skips the cache but still joins a running fetch.
// After a failure the old table and its time stay as they were, so the next call tries again.
Task<PriceTable> PriceService::getPrices(bool force) {
  // A fetchedAt_ of 0 means nothing has been fetched yet, so the empty table is never handed out
  // as fresh.
  if (!force && fetchedAt_ != 0 && clock_.now() - fetchedAt_ < kPriceFreshMs) co_return table_;
  if (flight_.running()) co_return co_await flight_.join();
  flight_.start();
  try {
    PriceTable table = co_await fetchPrices();
    table_ = table;
    fetchedAt_ = clock_.now();
    // Comes after the cache is filled, so callers that joined resume with table_ and fetchedAt_
    // already up to date.
    flight_.finish(table);
    co_return table;
  } catch (...) {
    // Ends the flight on failure too; otherwise it would stay started, with the joined callers
    // left waiting.
    flight_.fail(std::current_exception());
    throw;
  }
}

Task<PriceTable> PriceService::fetchPrices() {
  try {
    co_return co_await fromCoinGecko();
  } catch (const std::exception&) {
    // Any failure of CoinGecko (network, status, an answer without Bitcoin) goes to Binance.
  }
  // Stands outside the handler because C++ does not allow co_await inside a catch block.
  co_return co_await fromBinance();
}

Task<PriceTable> PriceService::fromCoinGecko() {
  std::string ids;
  for (const auto& [symbol, id] : kPriceIds) ids += (ids.empty() ? "" : ",") + std::string(id);
  const std::string url = endpoints().coinGecko +
                          "/api/v3/simple/price?ids=" + encodeQueryValue(ids) +
                          "&vs_currencies=usd&include_24hr_change=true";
  const Json answer = co_await getJson(http_, url);
  PriceTable table;
  if (answer.is_object()) {
    for (const auto& [symbol, id] : kPriceIds) {
      auto coin = answer.find(std::string(id));
      if (coin == answer.end() || !coin->is_object()) continue;
      auto usd = coin->find("usd");
      if (usd == coin->end()) continue;
      const auto price = numberOf(*usd, false);
      if (!price || !usablePrice(*price)) continue;
      double change = 0;
      // A missing or null change counts as 0, but one that is present and unusable drops the whole
      // coin, price included.
      if (auto c = coin->find("usd_24h_change"); c != coin->end() && !c->is_null()) {
        const auto value = numberOf(*c, false);
        if (!value || !usableChange(*value)) continue;
        change = *value;
      }
      table[std::string(symbol)] = PriceRecord{*price, change};
    }
  }
  // Bitcoin serves as the test of a usable answer. The error makes fetchPrices turn to Binance,
  // even if other coins were priced.
  if (!table.count("BTC")) throw UserError(translate("CoinGecko: порожня відповідь"));
  co_return table;
}

Task<PriceTable> PriceService::fromBinance() {
  static constexpr std::array<std::string_view, 5> kPairs = {"BTCUSDT", "ETHUSDT", "BNBUSDT",
                                                             "TRXUSDT", "USDCUSDT"};
  std::string symbols = "[";
  // Builds a JSON array by hand: ["BTCUSDT","ETHUSDT",…]. A length above 1 means that a pair
  // already follows the bracket, so a comma is needed.
  for (auto pair : kPairs)
    symbols += (symbols.size() > 1 ? ",\"" : "\"") + std::string(pair) + "\"";
  symbols += "]";
  const std::string url =
      endpoints().binance + "/api/v3/ticker/24hr?symbols=" + encodeQueryValue(symbols);
  const Json answer = co_await getJson(http_, url);
  co_return readAnswer(url, [&] {
    const Json& list = listOf(answer, "the ticker list");
    if (list.size() > 100) throw AnswerError("the ticker list is too long");
    PriceTable table;
    // Set by hand at 1 dollar without change, since the pairs are themselves quoted in USDT and
    // none could price it.
    table["USDT"] = PriceRecord{1, 0};
    for (const Json& item : list) {
      if (!item.is_object()) continue;
      auto name = item.find("symbol");
      if (name == item.end() || !name->is_string()) continue;
      const std::string& pair = name->get_ref<const std::string&>();
      bool asked = false;
      for (auto p : kPairs) asked = asked || p == pair;
      // Keeps unrequested pairs out of the table and guarantees that the name contains "USDT",
      // which the erase below relies on: without a match, erase would throw.
      if (!asked) continue;
      auto last = item.find("lastPrice");
      auto percent = item.find("priceChangePercent");
      if (last == item.end()) continue;
      const auto price = numberOf(*last, true);
      if (!price || !usablePrice(*price)) continue;
      double change = 0;
      if (percent != item.end() && !percent->is_null()) {
        const auto value = numberOf(*percent, true);
        if (!value || !usableChange(*value)) continue;
        change = *value;
      }
      std::string symbol = pair;
      // "BTCUSDT" becomes "BTC". In "USDCUSDT" the first match is at position 4, since "USDC"
      // differs in its last letter, which leaves "USDC".
      symbol.erase(symbol.find("USDT"), 4);
      table[symbol] = PriceRecord{*price, change};
    }
    if (!table.count("BTC")) throw AnswerError("no BTCUSDT price");
    return table;
  });
}

Task<std::vector<ChartPoint>> PriceService::binanceCandles(std::string symbol,
                                                           const ChartRange& range) {
  const std::string url =
      endpoints().binance + "/api/v3/klines?symbol=" + encodeQueryValue(symbol + "USDT") +
      "&interval=" + std::string(range.interval) + "&limit=" + std::to_string(range.candles);
  const Json answer = co_await getJson(http_, url);
  // The candles are checked inside readAnswer, as with the other Binance and chart answers. The
  // range is read again here after the wait, so it must outlive the request.
  co_return readAnswer(url, [&] {
    const Json& list = listOf(answer, "the candle list");
    if (list.size() > static_cast<std::size_t>(range.candles))
      throw AnswerError("more candles than asked for");
    std::vector<ChartPoint> points;
    for (const Json& candle : list) {
      // Five entries are needed because the time is read from position 0 and the close from
      // position 4.
      if (!candle.is_array() || candle.size() < 5) throw AnswerError("a candle is no list");
      const Millis t = pointTime(candle[0], "a candle");
      const auto close = numberOf(candle[4], true);
      if (!close) throw AnswerError("a candle has no close price");
      // A close of zero or less is skipped and the rest kept, whereas an unreadable one rejects
      // the whole answer.
      if (*close <= 0) continue;
      points.push_back({t, *close});
    }
    return points;
  });
}

Task<std::vector<ChartPoint>> PriceService::coinGeckoChart(std::string coinId,
                                                           const ChartRange& range) {
  const std::string url = endpoints().coinGecko + "/api/v3/coins/" + coinId +
                          "/market_chart?vs_currency=usd&days=" + std::to_string(range.days);
  const Json answer = co_await getJson(http_, url);
  co_return readAnswer(url, [&] {
    const Json& prices = memberOf(answer, "prices", "the market chart");
    std::vector<ChartPoint> points;
    // Null prices count as an empty chart, not as a broken answer; getChartPoints then reports
    // that there is no data.
    if (prices.is_null()) return points;
    const Json& list = listOf(prices, "the market chart prices");
    if (list.size() > kMaxChartPoints) throw AnswerError("the market chart is too long");
    for (const Json& pair : list) {
      if (!pair.is_array() || pair.size() < 2) throw AnswerError("a chart point is no pair");
      const Millis t = pointTime(pair[0], "a chart point");
      const auto v = numberOf(pair[1], false);
      if (!v) throw AnswerError("a chart point has no price");
      if (*v <= 0) continue;
      points.push_back({t, *v});
    }
    return points;
  });
}

// Tries the cache, then Binance, then CoinGecko. Any Binance failure or an empty list leads to
// CoinGecko, whose own errors reach the caller.
Task<std::vector<ChartPoint>> PriceService::getChartPoints(std::string symbol, std::string range) {
  const ChartRange* chartRange = findChartRange(range);
  if (!chartRange) throw std::invalid_argument("field 'range' must be 1d, 7d, 30d or 1y");
  // "tBTC" and "BTC" both become "BTC" and so share one cache entry, such as "BTC:7d".
  const std::string normal = upper(withoutLowerT(symbol));
  const std::string key = normal + ":" + range;
  // The one-day chart stays fresh for a minute, the longer ranges for five.
  const Millis freshMs = range == "1d" ? 60000 : 300000;
  if (auto it = charts_.find(key); it != charts_.end() && clock_.now() - it->second.first < freshMs)
    co_return it->second.second;

  std::vector<ChartPoint> points;
  // Binance pairs are built by appending "USDT", and USDT has no pair with itself, so it goes
  // straight to CoinGecko.
  if (normal != "USDT") {
    try {
      points = co_await binanceCandles(normal, *chartRange);
    } catch (const std::exception&) {
      points.clear();  // CoinGecko is asked instead
    }
  }
  if (points.empty()) {
    const auto coinId = coinIdOf(normal);
    if (!coinId) throw UserError(translate("Графік для {0} недоступний", {normal}));
    points = co_await coinGeckoChart(std::string(*coinId), *chartRange);
  }
  // A line needs two points. Raised before the cache is written, so a chart without data is asked
  // for again next time.
  if (points.size() < 2) throw UserError(translate("Немає даних для графіка"));
  charts_[key] = {clock_.now(), points};
  co_return points;
}

// ---- price alerts ----

std::vector<PriceAlert> priceAlerts(const Json& settings, std::string_view symbol) {
  // An empty symbol selects all readable alerts; any other must equal the stored one, which
  // addPriceAlert writes in capitals without the prefix.
  std::vector<PriceAlert> out;
  auto list = settings.find("alerts");
  if (list == settings.end() || !list->is_array()) return out;
  for (const Json& item : *list) {
    auto alert = alertOf(item);
    if (alert && (symbol.empty() || alert->symbol == symbol)) out.push_back(std::move(*alert));
  }
  return out;
}

Json priceAlertJson(const PriceAlert& alert) {
  return Json{{"id", alert.id}, {"symbol", alert.symbol}, {"op", alert.op}, {"price", alert.price}};
}

double typedPrice(std::string_view text) {
  std::string typed = trimText(text);
  // Turns the first comma into a decimal point: "65000,5" gives 65000.5. A second comma stays and
  // makes decimalText refuse the text.
  if (auto comma = typed.find(','); comma != std::string::npos) typed[comma] = '.';
  const auto value = decimalText(typed);
  if (!value || !usablePrice(*value)) throw UserError(translate("Вкажіть ціну"));
  return *value;
}

Task<PriceAlert> addPriceAlert(WalletContext context, std::string symbol, std::string op,
                               double price, Notifier* notifier) {
  // The arguments are checked before waiting for the queue, so a bad request fails at once and
  // leaves the settings alone.
  const std::string normal = upper(withoutLowerT(symbol));
  if (!coinIdOf(normal))
    throw std::invalid_argument("field 'symbol' must be BTC, ETH, BNB, TRX, USDT or USDC");
  if (op != "above" && op != "below")
    throw std::invalid_argument("field 'op' must be above or below");
  if (!std::isfinite(price) || !usablePrice(price)) throw UserError(translate("Вкажіть ціну"));
  auto turn = co_await context.queue.turn();
  // Checked after the turn was granted, because the wallet may have been locked during the wait.
  requireOpen(context.wallet);
  PriceAlert alert{randomUuid(), normal, op, price};
  Json& settings = context.wallet.state().settings;
  // Anything other than an array is replaced, since push_back needs a list to add to.
  if (!settings.contains("alerts") || !settings["alerts"].is_array())
    settings["alerts"] = Json::array();
  settings["alerts"].push_back(priceAlertJson(alert));
  co_await context.wallet.saveSettings();
  std::string body = normal + ": " + opWord(op) + " " + formatPrice(price);
  // Sent after saving, so a failed write ends in an error and not in a message that the alert is
  // on.
  co_await notify(notifier, translate("Сповіщення увімкнено"), std::move(body));
  co_return alert;
}

Task<void> removePriceAlert(WalletContext context, std::string id) {
  auto turn = co_await context.queue.turn();
  requireOpen(context.wallet);
  Json& settings = context.wallet.state().settings;
  if (!settings.contains("alerts") || !settings["alerts"].is_array()) co_return;
  Json kept = Json::array();
  // Items that are no objects or have no id are kept, so removing one alert does not discard
  // entries this code cannot read.
  for (const Json& item : settings["alerts"])
    if (!(item.is_object() && item.value("id", Json()) == id)) kept.push_back(item);
  // Equal sizes mean that no alert had this id; nothing is written then.
  if (kept.size() == settings["alerts"].size()) co_return;
  settings["alerts"] = std::move(kept);
  co_await context.wallet.saveSettings();
}

// Splits the stored alerts into fired and kept, saves the kept ones, then notifies about each
// fired one. A locked wallet or an empty price table gives an empty list instead of an error.
Task<std::vector<PriceAlert>> checkAlerts(WalletContext context, PriceTable prices,
                                          Notifier* notifier) {
  std::vector<PriceAlert> fired;
  if (prices.empty()) co_return fired;
  auto turn = co_await context.queue.turn();
  if (!context.wallet.state().unlocked) co_return fired;
  Json& settings = context.wallet.state().settings;
  if (!settings.contains("alerts") || !settings["alerts"].is_array() || settings["alerts"].empty())
    co_return fired;
  Json kept = Json::array();
  for (const Json& item : settings["alerts"]) {
    auto alert = alertOf(item);
    // An unreadable alert, or one whose coin has no price in this table, counts as not reached and
    // waits for a later check.
    const auto price = alert ? priceOf(prices, alert->symbol) : std::nullopt;
    // The threshold itself counts: an alert above 70000 fires at exactly 70000, and so does one
    // below 70000.
    const bool reached =
        price && (alert->op == "above" ? price->usd >= alert->price : price->usd <= alert->price);
    if (!reached) {
      kept.push_back(item);
      continue;
    }
    fired.push_back(std::move(*alert));
  }
  if (fired.empty()) co_return fired;
  settings["alerts"] = std::move(kept);
  // Removed from memory first, so that an alert never fires twice in a run, even when the
  // settings cannot be written; the user hears of it either way.
  std::exception_ptr saveFailure;
  try {
    co_await context.wallet.saveSettings();
  } catch (...) {
    // Held back so that the notifications below still go out; it is raised again after the last of
    // them.
    saveFailure = std::current_exception();
  }
  for (const PriceAlert& alert : fired) {
    const auto price = priceOf(prices, alert.symbol);
    std::string title = alert.symbol + " " + opWord(alert.op) + " " + formatPrice(alert.price);
    std::string body = nowText(price ? price->usd : 0);
    co_await notify(notifier, std::move(title), std::move(body));
  }
  if (saveFailure) std::rethrow_exception(saveFailure);
  co_return fired;
}

// ---- value snapshots ----

void addValuePoint(Json& points, Millis now, double total) {
  if (!points.is_array()) points = Json::array();
  auto timeOf = [](const Json& point) -> std::optional<Millis> {
    if (!point.is_object()) return std::nullopt;
    auto t = point.find("t");
    if (t == point.end() || !t->is_number()) return std::nullopt;
    return static_cast<Millis>(t->get<double>());
  };
  // Stays empty for an empty list or a last point without a readable time; a new point is then
  // added.
  const std::optional<Millis> lastTime = points.empty() ? std::nullopt : timeOf(points.back());
  // The merge changes the value and keeps the point's time, so the window does not slide. After a
  // point at 10:00, a total at 10:20 overwrites it and one at 10:35 starts a new point. A clock
  // set back gives a negative difference and merges as well.
  if (lastTime && now - *lastTime < kValuePointMergeMs) {
    points.back()["v"] = total;
  } else {
    points.push_back(Json{{"t", now}, {"v", total}});
  }
  Json thinned = Json::array();
  std::set<Millis> days;
  for (Json& point : points) {
    const auto t = timeOf(point);
    // Of the points older than 90 days, the first met for each day stays and later ones of that
    // day are dropped. Newer points and those without a readable time are all kept.
    if (t && *t < now - kValueDetailMs) {
      // Days are counted from the epoch, so they change at midnight UTC: 260000000 / 86400000 is
      // about 3.01, which is day 3.
      const Millis day = static_cast<Millis>(std::floor(static_cast<double>(*t) / kDayMs));
      if (!days.insert(day).second) continue;
    }
    thinned.push_back(std::move(point));
  }
  // The loop moved the kept points out of the old array, so it must be replaced and not read
  // again.
  points = std::move(thinned);
}

Task<Json> recordSnapshot(WalletState& wallet, std::string walletId, double total) {
  // Checked before any state is touched, so a NaN, infinite or negative total leaves the history
  // as it was.
  if (!std::isfinite(total) || total < 0)
    throw std::invalid_argument("field 'total' must be a dollar amount of 0 or more");
  Json& snapshots = wallet.state().snapshots;
  if (!snapshots.is_object()) snapshots = Json::object();
  // A wallet without history gets a null entry here, which addValuePoint turns into an array.
  Json& points = snapshots[walletId];
  addValuePoint(points, wallet.now(), total);
  // Copied before the wait, because points refers into the wallet's state, which other tasks may
  // change while the snapshots are being saved.
  Json copy = points;
  co_await wallet.saveSnapshots();
  co_return copy;
}

}  // namespace quarnel
