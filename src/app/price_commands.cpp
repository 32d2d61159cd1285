/*
 * Keeps the prices on screen up to date and registers the commands for prices, charts, price
 * alerts and the value history. PriceBoard::refreshPrices fetches a table, stores it in the
 * shell's view cache, checks the alerts and sends the "prices" event; both the page's command and
 * the board's timer go through it. Commands given no prices of their own fall back to the table in
 * that cache. Alerts and value points live in the wallet state, and the commands that touch them
 * first require an unlocked profile. After each wait the board checks that the shell's generation
 * or its own lifetime has not ended before it goes on.
 */
#include "app/price_commands.h"

#include <cstdio>
#include <stdexcept>

#include "app/engine.h"
#include "app/state_commands.h"
#include "chains/answer.h"
#include "core/errors.h"
#include "core/translate.h"

namespace quarnel::app {

namespace {

// The id of the profile's wallet named by `walletId`, or of the current one.
std::string walletIdOf(const Json& args, const WalletState& wallet) {
  // The lock test comes before the accounts are read, so a locked profile gives that refusal and
  // not "no such wallet".
  requireUnlocked(wallet);
  if (auto id = optionalString(args, "walletId")) {
    // A given id must belong to this profile, so value points cannot be filed under an unknown
    // wallet. An account without an id yields null here, which never equals a text.
    for (const Json& account : wallet.state().accounts)
      if (account.is_object() && account.value("id", Json()) == *id) return *id;
    throw std::invalid_argument("field 'walletId' names no wallet of this profile");
  }
  const Json* current = wallet.currentAccount();
  // contains() has to come before the index, because operator[] on a const object must not be used
  // with a missing key.
  if (!current || !current->contains("id") || !(*current)["id"].is_string())
    throw std::invalid_argument("the open profile has no wallet");
  return (*current)["id"].get<std::string>();
}

Json alertsJson(const std::vector<PriceAlert>& alerts) {
  Json out = Json::array();
  for (const PriceAlert& alert : alerts) out.push_back(priceAlertJson(alert));
  return out;
}

// The price the user typed, as text ("1,5") or as a number.
double priceArg(const Json& args) {
  // Text and numbers are accepted, and the two failures differ: a price that is not positive is
  // the user's to correct and gets a translated UserError, while another JSON type is a caller's
  // mistake.
  const Json& price = requireField(args, "price");
  if (price.is_string()) return typedPrice(price.get_ref<const std::string&>());
  if (price.is_number()) {
    const double value = price.get<double>();
    // Zero, negative numbers and NaN all fail this comparison and end in the error below.
    if (value > 0) return value;
    throw UserError(translate("Вкажіть ціну"));
  }
  throw std::invalid_argument("field 'price' must be a number or decimal text");
}

}  // namespace

// The price service works with the engine's HTTP client and clock, so the engine has to exist
// before the board and outlast it.
PriceBoard::PriceBoard(Engine& engine)
    : engine_(engine), service_(engine.http(), engine.loop().clock()) {}

// The timer coroutine holds its own share of this flag. It can therefore still read the flag when
// it wakes after the board is gone, and then stops without touching the board.
PriceBoard::~PriceBoard() {
  *alive_ = false;
}

Json PriceBoard::view() const {
  // This reads the view cache and fetches nothing. After a failed refresh it gives the older
  // prices together with the new error.
  const ViewCache& views = engine_.shell().views();
  return Json{{"prices", views.prices}, {"error", views.priceError}};
}

bool PriceBoard::refreshDue() const {
  const AppState& state = engine_.wallet().state();
  // The array test comes first, since accounts may not hold a list when no profile is open.
  return state.unlocked && state.accounts.is_array() && !state.accounts.empty() &&
         engine_.wallet().mode() == "mainnet";
}

Task<Json> PriceBoard::refreshPrices(bool force) {
  Shell& shell = engine_.shell();
  // The generation is noted before the first await. If it is 5 now and 6 when the answer arrives,
  // the caches were reset meanwhile and the answer belongs to the earlier state. The lock state is
  // tested separately, at the time current() is called.
  const int generation = shell.generation();
  auto current = [&] {
    return shell.generation() == generation && engine_.wallet().state().unlocked;
  };
  PriceTable table;
  try {
    table = co_await service_.getPrices(force);
  } catch (const std::exception& e) {
    // A failure that arrives too late is dropped like a late answer, so an old error does not
    // appear in a fresh cache. When still current, it changes the error text and leaves the prices
    // as they were.
    if (current()) {
      shell.views().priceError = e.what();
      shell.emit("prices", view());
    }
    co_return view();
  }
  // The caller still gets {prices, error}, but from the cache as it is now, and no event is sent.
  if (!current()) co_return view();
  // The table is stored before the alerts are checked, so a failure in that check does not cost
  // the page its new prices.
  shell.views().prices = priceTableJson(table);
  shell.views().priceError.clear();
  try {
    // Alerts watch the main networks' prices; test coins have none.
    if (engine_.wallet().mode() == "mainnet")
      co_await checkAlerts(engine_.walletContext(), table, engine_.notifier());
  } catch (const std::exception& e) {
    // The settings could not be written: the alerts stay and fire again at the next refresh.
    std::fprintf(stderr, "quarnel: price alerts: %s\n", e.what());
  }
  // The event waits until the alert check has finished or failed, and view() reads the cache again
  // at that moment.
  shell.emit("prices", view());
  co_return view();
}

void PriceBoard::startTimer() {
  // The flag is not cleared again, so repeated calls never start a second loop.
  if (timerStarted_) return;
  timerStarted_ = true;
  engine_.loop().spawn(timerLoop(this, alive_));
}

Task<void> PriceBoard::timerLoop(PriceBoard* board, std::shared_ptr<bool> alive) {
  // The reference is fetched before the first sleep, while the board surely exists, so later
  // rounds need not go through the board to reach the loop.
  EventLoop& loop = board->engine_.loop();
  for (;;) {
    co_await loop.sleep(kPriceRefreshMs);
    // The board may have been destroyed during the sleep, so this test has to come before the
    // pointer is used.
    if (!*alive) co_return;
    // When no refresh is due the loop goes back to sleep instead of ending, so the timer resumes
    // by itself after an unlock or a change to the main networks.
    if (!board->refreshDue()) continue;
    // Through the cache: a refresh the page asked for moments ago is not repeated.
    try {
      co_await board->refreshPrices(false);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quarnel: prices: %s\n", e.what());
    }
    if (!*alive) co_return;
  }
}

std::shared_ptr<PriceBoard> registerPriceCommands(Router& router, Engine& engine) {
  auto board = std::make_shared<PriceBoard>(engine);
  // The handlers capture this plain pointer, not a share of the board. The returned shared_ptr
  // must therefore be kept for as long as the commands can be called.
  PriceBoard* prices = board.get();
  WalletState& wallet = engine.wallet();

  router.add("getPrices", "{force?}",
             "{symbol: {usd, change24h}} of the assets that have a price; reused for 60000 ms",
             [prices](const Json& args) -> Task<Json> {
               const bool force = optionalBool(args, "force").value_or(false);
               // This asks the service directly: the view cache is not changed, no alert is
               // checked and no event is sent, unlike "refreshPrices".
               co_return priceTableJson(co_await prices->service().getPrices(force));
             });
  router.add(
      "priceOf", "{symbol, prices?}",
      "{usd, change24h} of a symbol (\"tBNB\" looks up BNB) in `prices` or in the prices "
      "on screen, or null",
      [&engine](const Json& args) -> Task<Json> {
        const std::string symbol = requireString(args, "symbol");
        const Json* given = optionalField(args, "prices");
        const Json& shown = engine.shell().views().prices;
        // Given prices win over those on screen. Before the first successful refresh the cached
        // prices are null, and an empty table then leads to a null answer instead of a parsing
        // error.
        const PriceTable table = given             ? priceTableFromJson(*given, "prices")
                                 : shown.is_null() ? PriceTable{}
                                                   : priceTableFromJson(shown, "prices");
        const auto price = priceOf(table, symbol);
        co_return price ? Json{{"usd", price->usd}, {"change24h", price->change24h}} : Json();
      });
  router.add(
      "hasChart", "{symbol}", "whether a price chart exists for the symbol",
      [](const Json& args) -> Task<Json> { co_return hasChart(requireString(args, "symbol")); });
  router.add("getChartPoints", "{symbol, range: 1d|7d|30d|1y}",
             "at least two price points [{t, v}] of the symbol over the range",
             [prices](const Json& args) -> Task<Json> {
               co_return chartPointsJson(co_await prices->service().getChartPoints(
                   requireString(args, "symbol"), requireString(args, "range")));
             });
  router.add(
      "refreshPrices", "{force?}",
      "fetches prices into the view cache and checks the price alerts; gives {prices, "
      "error} and sends the event \"prices\" with the same",
      [prices, &wallet](const Json& args) -> Task<Json> {
        requireUnlocked(wallet);
        co_return co_await prices->refreshPrices(optionalBool(args, "force").value_or(false));
      });
  router.add("priceView", "{}", "{prices, error} of the view cache",
             [prices](const Json&) -> Task<Json> { co_return prices->view(); });
  router.add("priceAlerts", "{symbol?}", "the price alerts [{id, symbol, op, price}]",
             [&wallet](const Json& args) -> Task<Json> {
               requireUnlocked(wallet);
               const std::string symbol = optionalString(args, "symbol").value_or("");
               co_return alertsJson(priceAlerts(wallet.state().settings, symbol));
             });
  router.add("addPriceAlert", "{symbol, op: above|below, price}",
             "adds a price alert (the price as typed, \"1,5\", or a number) and shows "
             "\"Сповіщення увімкнено\"; gives the alert",
             [&engine, &wallet](const Json& args) -> Task<Json> {
               requireUnlocked(wallet);
               const std::string symbol = requireString(args, "symbol");
               const std::string op = requireString(args, "op");
               // The price is parsed before addPriceAlert starts, so an invalid one is refused
               // with nothing stored.
               const double price = priceArg(args);
               co_return priceAlertJson(co_await addPriceAlert(engine.walletContext(), symbol, op,
                                                               price, engine.notifier()));
             });
  router.add("removePriceAlert", "{id}", "removes a price alert; gives the alerts left",
             [&engine, &wallet](const Json& args) -> Task<Json> {
               requireUnlocked(wallet);
               // Removal is awaited before the settings are read again, so the answer reflects the
               // change.
               co_await removePriceAlert(engine.walletContext(), requireString(args, "id"));
               co_return alertsJson(priceAlerts(wallet.state().settings));
             });
  router.add("checkAlerts", "{prices?}",
             "fires the alerts the prices (default: those on screen) have reached and removes "
             "them; gives the fired ones",
             [&engine, &wallet](const Json& args) -> Task<Json> {
               requireUnlocked(wallet);
               const Json* given = optionalField(args, "prices");
               const Json& shown = engine.shell().views().prices;
               // The sources are chosen as in "priceOf". The table is a separate object moved into
               // the check, so a refresh that replaces the cached prices meanwhile does not alter
               // it.
               PriceTable table = given             ? priceTableFromJson(*given, "prices")
                                  : shown.is_null() ? PriceTable{}
                                                    : priceTableFromJson(shown, "prices");
               co_return alertsJson(co_await checkAlerts(engine.walletContext(), std::move(table),
                                                         engine.notifier()));
             });
  router.add("recordSnapshot", "{total, walletId?}",
             "adds the wallet's total dollar value to its value history (main networks only); "
             "gives the wallet's points [{t, v}]",
             [&wallet](const Json& args) -> Task<Json> {
               // Wallet and total are checked before the mode, so wrong arguments are refused on
               // test networks too.
               std::string id = walletIdOf(args, wallet);
               const double total = requireNumber(args, "total");
               // Test coins have no dollar value, so nothing is recorded there. The caller gets
               // the points already stored, or an empty list.
               if (wallet.mode() != "mainnet") {
                 const Json& snapshots = wallet.state().snapshots;
                 co_return snapshots.is_object() && snapshots.contains(id) ? snapshots[id]
                                                                           : Json::array();
               }
               co_return co_await recordSnapshot(wallet, std::move(id), total);
             });
  router.add("valueSnapshots", "{walletId?, range?}",
             "the wallet's value points [{t, v}], oldest first; with `range` (ms, 0 for all) only "
             "those of that last stretch of time",
             [&wallet](const Json& args) -> Task<Json> {
               const std::string id = walletIdOf(args, wallet);
               const Millis range = optionalInt(args, "range", 0, kMaxAnswerTime).value_or(0);
               const Json& snapshots = wallet.state().snapshots;
               Json out = Json::array();
               if (!snapshots.is_object() || !snapshots.contains(id) || !snapshots[id].is_array())
                 co_return out;
               // With now at 1000000 and a range of 60000, since is 940000: a point at 940000 is
               // kept and one at 939999 is left out. A range of 0, also used when the field is
               // absent, switches this filter off.
               const Millis since = wallet.now() - range;
               for (const Json& point : snapshots[id]) {
                 // A damaged point is skipped on its own, so the rest of the history can still be
                 // drawn.
                 if (!point.is_object() || !point.contains("t") || !point["t"].is_number() ||
                     !point.contains("v") || !point["v"].is_number())
                   continue;
                 if (range > 0 && point["t"].get<double>() < static_cast<double>(since)) continue;
                 out.push_back(point);
               }
               co_return out;
             });
  return board;
}

}  // namespace quarnel::app
