/*
 * Loads each chain's balances, keeps them as entries in the shell, and turns those entries and the
 * prices into the JSON of the portfolio page. A load captures the wallet, mode and generation,
 * waits for the network, and stores its snapshot only if the generation is still the same; it then
 * looks for increased amounts and announces the entry. view and assetRows only read stored data
 * and start no requests. Once started, a timer loop quietly reloads the chains that are already
 * loaded. Code that resumes after a wait checks the shared alive_ flag before it touches the
 * object.
 */
#include "app/portfolio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "app/state_commands.h"
#include "chains/balances.h"
#include "chains/network.h"
#include "core/async.h"
#include "core/platform/notify.h"
#include "core/translate.h"
#include "wallet/chain_keys.h"

namespace quarnel::app {

namespace {

// Every chain of chainOrder needs a row here, since chainDisplay throws for a key it does not find
// and both assetRows and view call it for those chains.
constexpr std::array<ChainDisplay, 4> kChainDisplays{{
    {"btc", "Bitcoin", "", "#f7931a", "BTC"},
    {"eth", "Ethereum", "ERC20", "#627eea", "ETH"},
    {"bsc", "BNB Chain", "BEP20", "#f0b90b", "BNB"},
    {"tron", "TRON", "TRC20", "#ef0027", "TRON"},
}};

struct AssetLook {
  std::string_view symbol;
  std::string_view name;
  std::string_view colour;
  std::string_view glyph;
};

constexpr std::array<AssetLook, 7> kAssets{{
    {"BTC", "Bitcoin", "#f7931a", "₿"},
    {"ETH", "Ethereum", "#627eea", "Ξ"},
    {"BNB", "BNB", "#f0b90b", "B"},
    {"tBNB", "BNB (тест)", "#f0b90b", "B"},
    {"TRX", "TRON", "#ef0027", "T"},
    {"USDT", "Tether USD", "#26a17b", "₮"},
    {"USDC", "USD Coin", "#2775ca", "$"},
}};

// A setting that is missing or not a boolean, such as the text "true" or the number 1, gives the
// fallback.
bool settingOn(const AppState& state, const char* name, bool fallback) {
  auto it = state.settings.find(name);
  if (it == state.settings.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

// A loaded entry is a snapshot; absent is null and a running load the text "loading".
bool loaded(const Json& entry) {
  return entry.is_object();
}

// Wallet and mode are part of the key, so switching either never compares one wallet's amounts
// with another's. A token goes by its `token` field, which keeps two tokens of the same symbol
// apart; a coin without one goes by its symbol, as in "w1:mainnet:eth:ETH".
std::string seenKey(const std::string& walletId, const std::string& mode, const std::string& chain,
                    const Json& balance) {
  const Json* token = optionalField(balance, "token");
  std::string asset = token && token->is_string() ? token->get<std::string>()
                                                  : balance["symbol"].get<std::string>();
  return walletId + ":" + mode + ":" + chain + ":" + asset;
}

Amount amountOf(const Json& balance) {
  auto amount = parseIntegerText(balance["amount"].get<std::string>());
  if (!amount || *amount < 0) throw std::logic_error("balance amount is not an unsigned integer");
  return *amount;
}

}  // namespace

const std::array<ChainDisplay, 4>& chainDisplays() {
  return kChainDisplays;
}

const ChainDisplay& chainDisplay(std::string_view chain) {
  for (const auto& display : kChainDisplays)
    if (display.key == chain) return display;
  throw std::invalid_argument("not a chain key: " + std::string(chain));
}

// Never fails: a symbol outside the table shows under its own name in grey, with its first
// character as the glyph, or "?" when it is empty.
Json assetDisplay(std::string_view symbol) {
  for (const auto& asset : kAssets) {
    if (asset.symbol != symbol) continue;
    // The test coin's name is a label; the others are proper names.
    std::string name = asset.symbol == "tBNB" ? translate("BNB (тест)") : std::string(asset.name);
    return Json{{"name", name}, {"colour", asset.colour}, {"glyph", asset.glyph}};
  }
  std::string glyph = "?";
  if (!symbol.empty()) {
    // The first character, whole: a symbol may begin with a multi-byte one.
    std::size_t length = 1;
    // The cast matters where char is signed: the lead byte 0xE2 of "₮" would be negative and pass
    // none of the tests. As 0xE2 it gives a length of 3. The min below guards a symbol cut off
    // inside a character.
    const auto lead = static_cast<unsigned char>(symbol[0]);
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    glyph = std::string(symbol.substr(0, std::min(length, symbol.size())));
  }
  return Json{{"name", std::string(symbol)}, {"colour", "#5c6370"}, {"glyph", glyph}};
}

Json priceFor(const Json& prices, std::string_view symbol) {
  if (!prices.is_object()) return nullptr;
  // Test coins share the price of the real one: tBNB is looked up as BNB. Only a lowercase t is
  // removed, so TRX stays whole.
  if (!symbol.empty() && symbol[0] == 't') symbol.remove_prefix(1);
  auto it = prices.find(std::string(symbol));
  if (it == prices.end() || !it->is_object()) return nullptr;
  const Json* usd = optionalField(*it, "usd");
  // Without a finite price the result is null, while a missing or unusable 24-hour change only
  // counts as 0, so the price itself stays usable.
  if (!usd || !usd->is_number() || !std::isfinite(usd->get<double>())) return nullptr;
  const Json* change = optionalField(*it, "change24h");
  double change24h = change && change->is_number() && std::isfinite(change->get<double>())
                         ? change->get<double>()
                         : 0.0;
  return Json{{"usd", usd->get<double>()}, {"change24h", change24h}};
}

// For values in dollars only: 1500000 with 6 decimals gives 1.5, but a double cannot hold every
// digit of a large amount.
double amountNumber(const Amount& amount, int decimals) {
  return std::stod(formatUnits(amount, decimals));
}

// Works on a copy, so the stored entry keeps its `btc` block. Null and "loading" pass through
// unchanged.
Json pageEntry(const Json& entry) {
  if (!loaded(entry)) return entry;
  Json out = entry;
  if (auto it = out.find("btc"); it != out.end()) {
    // The path has to be read before the erase below, which destroys the block it comes from.
    if (it->is_object() && it->contains("nextReceive"))
      out["receivePath"] = (*it)["nextReceive"]["path"];
    out.erase("btc");
  }
  return out;
}

Portfolio::Portfolio(Shell& shell, WalletState& wallet, ChainAccess& access, EventLoop& loop)
    : shell_(shell), wallet_(wallet), access_(access), loop_(loop) {}

Portfolio::~Portfolio() {
  *alive_ = false;
}

// Reads the entry back from the store, so the event shows what is kept, and adds the generation so
// that a receiver can recognise an outdated event.
void Portfolio::emitEntry(const std::string& chain) const {
  shell_.emit("balances", Json{{"generation", shell_.generation()},
                               {"chain", chain},
                               {"entry", pageEntry(shell_.balances().entry(chain))}});
}

void Portfolio::noteAmounts(const Json& snapshot, const std::string& walletId,
                            const std::string& walletName, const std::string& mode) {
  const std::string chain = snapshot["chain"].get<std::string>();
  bool received = false;
  for (const Json& balance : snapshot["balances"]) {
    const std::string key = seenKey(walletId, mode, chain, balance);
    Amount amount = amountOf(balance);
    auto it = seenAmounts_.find(key);
    // An amount seen for the first time is only a baseline, so opening a wallet does not report
    // its whole balance as received.
    const bool known = it != seenAmounts_.end();
    const Amount before = known ? it->second : Amount(0);
    // Stored before the checks below, so that a decrease or a switched-off notification still
    // moves the baseline: 100, then 80, then 90 reports 10. `before` is a copy because this line
    // overwrites the value behind `it`.
    seenAmounts_.insert_or_assign(key, amount);
    if (!known || amount <= before || !settingOn(wallet_.state(), "notifications", true)) continue;
    received = true;
    const std::string difference = formatAmount(amount - before, balance["decimals"].get<int>()) +
                                   " " + balance["symbol"].get<std::string>();
    const std::string network = chainConfig(mode, chain).name;
    loop_.spawn(notify(notifier_, translate("Надійшли кошти"),
                       difference + " · " + network + " · " + walletName));
    shell_.emit("toast", Json{{"text", translate("Надійшло {0}", {difference})}, {"kind", "ok"}});
  }
  // Done once after the loop, as one snapshot can show several increases. The history cached for
  // the chain may predate the incoming transaction.
  if (!received) return;
  if (dropHistory_)
    dropHistory_(chain);
  else
    shell_.views().history.erase(chain);
}

Task<Json> Portfolio::loadChainBalances(std::string chain, bool quiet) {
  if (!isChainKey(chain))
    throw std::invalid_argument("field 'chain' must be btc, eth, bsc or tron");
  requireUnlocked(wallet_);
  const Json* current = wallet_.currentAccount();
  if (!current) throw std::invalid_argument("the open profile has no wallet");
  // Copied, along with the id, name, mode and generation, because the wallet state can change
  // while the load waits and the pointer may then no longer be valid.
  const Json account = *current;
  const std::string walletId = account.value("id", "");
  const std::string walletName = account.value("name", "");
  const std::string mode = wallet_.mode();
  const int generation = shell_.generation();

  // A quiet load leaves an existing entry on show while it runs. If there is none, even a quiet
  // load marks the chain as loading.
  if (!(quiet && !shell_.balances().entry(chain).is_null())) {
    shell_.balances().markLoading(chain);
    emitEntry(chain);
  }
  // The flag is held by the frame, so it can still be read after the wait if the portfolio itself
  // has been destroyed. The check must come before any use of a member.
  std::shared_ptr<bool> alive = alive_;
  ChainSnapshot snapshot = co_await loadChain(access_, account, mode, chain);
  if (!*alive) co_return Json();
  // The shell moved on during the wait, so the snapshot belongs to an earlier state. It is dropped
  // and the caller gets whatever entry is there now.
  if (shell_.generation() != generation) co_return pageEntry(shell_.balances().entry(chain));
  // A failed background reload keeps the last loaded entry and sends no event, so a brief network
  // failure does not replace balances with an error.
  if (quiet && snapshot.error && loaded(shell_.balances().entry(chain)))
    co_return pageEntry(shell_.balances().entry(chain));
  Json stored = chainSnapshotJson(snapshot);
  (void)shell_.balances().store(chain, stored, generation, shell_.generation());
  // Amounts from a snapshot with an error are not compared, since a wrong low value would become
  // the baseline and the next good load would look like a deposit.
  if (!snapshot.error) noteAmounts(stored, walletId, walletName, mode);
  emitEntry(chain);
  co_return pageEntry(stored);
}

Task<void> Portfolio::refreshAll(bool force) {
  requireUnlocked(wallet_);
  if (force) shell_.resetCaches();
  // Drops the result, so that balance loads and the price refresh fit in one list of Task<void>.
  auto settle = [](Task<Json> load) -> Task<void> { (void)co_await std::move(load); };
  std::vector<Task<void>> work;
  // Only chains with no entry are started; one that is loaded or loading is left alone.
  for (auto chain : chainOrder)
    if (shell_.balances().entry(chain).is_null())
      work.push_back(settle(loadChainBalances(std::string(chain), false)));
  if (wallet_.mode() == "mainnet" && refreshPrices_) work.push_back(refreshPrices_(force));
  // Loads never raise on a network failure: each ends as its chain's entry.
  co_await whenAll(std::move(work));
}

// No value is different from a value of 0: test networks and symbols without a price give nullopt.
// With a price of 2 dollars, 1500000 units at 6 decimals give 3.
std::optional<double> Portfolio::usdValue(std::string_view symbol, const Amount& amount,
                                          int decimals) const {
  if (wallet_.mode() != "mainnet") return std::nullopt;
  Json price = priceFor(shell_.views().prices, symbol);
  if (price.is_null()) return std::nullopt;
  return amountNumber(amount, decimals) * price["usd"].get<double>();
}

Json Portfolio::assetRows() const {
  struct Row {
    Json json;
    double value;
    bool nonZero;
  };
  const bool mainnet = wallet_.mode() == "mainnet";
  const Json& prices = shell_.views().prices;
  std::vector<Row> rows;
  for (auto chain : chainOrder) {
    Json entry = shell_.balances().entry(chain);
    if (!loaded(entry)) continue;
    const ChainDisplay& display = chainDisplay(chain);
    // The position within the chain's own balances, kept in the row because sorting loses it.
    int idx = 0;
    for (const Json& balance : entry["balances"]) {
      Amount amount = amountOf(balance);
      const std::string symbol = balance["symbol"].get<std::string>();
      Json price = mainnet ? priceFor(prices, symbol) : Json();
      // An unpriced asset counts as 0 in sums and sorting, while its `price` stays null so that it
      // can be told apart from a worthless one.
      double value = price.is_null() ? 0.0
                                     : amountNumber(amount, balance["decimals"].get<int>()) *
                                           price["usd"].get<double>();
      Json look = assetDisplay(symbol);
      look["chainName"] = display.name;
      look["chainColour"] = display.colour;
      look["standard"] = display.standard;
      Json row{{"chain", chain}, {"idx", idx},     {"b", balance},
               {"price", price}, {"value", value}, {"display", std::move(look)}};
      rows.push_back(Row{std::move(row), value, amount != 0});
      ++idx;
    }
  }
  // Highest value first; among equal values, held assets come before empty ones. An unpriced token
  // with a balance thus ranks above an empty coin but below anything worth a cent. Being stable,
  // the sort leaves other ties in chain order.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.value != b.value) return a.value > b.value;
    return a.nonZero && !b.nonZero;
  });
  Json out = Json::array();
  for (auto& row : rows) out.push_back(std::move(row.json));
  return out;
}

Json Portfolio::view() const {
  const std::string mode = wallet_.mode();
  const bool testnet = mode != "mainnet";
  const Json& prices = shell_.views().prices;
  Json rows = assetRows();
  double total = 0;
  double before = 0;
  for (const Json& row : rows) {
    const double value = row["value"].get<double>();
    total += value;
    // Works back to the value of 24 hours ago: 110 dollars after a rise of 10 percent was 100,
    // which gives a change of 10 and 10 percent. Unpriced rows add nothing to either sum.
    if (!row["price"].is_null())
      before += value / (1 + row["price"]["change24h"].get<double>() / 100);
  }
  const double change = total - before;
  // With nothing priced `before` is 0, and the test avoids dividing by it.
  const double percent = before > 0 ? change / before * 100 : 0;

  const Json* account = wallet_.currentAccount();
  Json chains = Json::array();
  bool loading = false;
  bool anyError = false;
  for (auto chain : chainOrder) {
    Json entry = shell_.balances().entry(chain);
    Json item{{"chain", chain}, {"name", chainConfig(mode, chain).name}};
    const ChainDisplay& display = chainDisplay(chain);
    item["colour"] = display.colour;
    item["standard"] = display.standard;
    item["short"] = display.shortName;
    // An entry that was never requested also counts as loading, so the total is not taken as
    // complete until each chain has a result.
    if (entry.is_null() || entry.is_string()) {
      loading = true;
      item["state"] = entry.is_null() ? "absent" : "loading";
      // The account chains' one address needs no network; Bitcoin's next one needs the scan.
      if (chain != "btc" && account) {
        try {
          ChainAddresses addresses = chainAddresses(*account);
          // eth and bsc use the same address; only tron has its own here.
          item["receive"] = chain == "tron" ? addresses.tron : addresses.eth;
        } catch (const std::invalid_argument&) {
          // A record without valid keys shows no address; its load reports why.
        }
      }
    } else {
      item["state"] = "loaded";
      item["receive"] = entry["receive"];
      // An entry with an error is still in the state "loaded"; the page learns of the failure from
      // `error` and `anyError`.
      if (entry.contains("error")) {
        anyError = true;
        item["error"] = entry["error"];
      }
      Json symbols = Json::array();
      for (const Json& balance : entry["balances"]) symbols.push_back(balance["symbol"]);
      item["symbols"] = std::move(symbols);
      if (auto page = pageEntry(entry); page.contains("receivePath"))
        item["receivePath"] = page["receivePath"];
    }
    chains.push_back(std::move(item));
  }
  const bool pricesPresent = prices.is_object() && !prices.empty();
  Json out = Json::object();
  out["walletId"] = account ? account->value("id", "") : "";
  out["mode"] = mode;
  out["testnet"] = testnet;
  out["generation"] = shell_.generation();
  out["chains"] = std::move(chains);
  out["rows"] = std::move(rows);
  out["total"] = total;
  out["change"] = change;
  out["percent"] = percent;
  out["loading"] = loading;
  out["anyError"] = anyError;
  out["pricesPresent"] = pricesPresent;
  out["priceError"] = shell_.views().priceError.empty() ? Json() : Json(shell_.views().priceError);
  // The value history gains a point only from a complete, priced main-network total.
  out["snapshotDue"] = !testnet && !loading && !anyError && pricesPresent;
  return out;
}

// Skips the tick while locked, without wallets or while a modal is open. The list names the chains
// whose reload was started, not finished.
std::vector<std::string> Portfolio::reloadTick() {
  std::vector<std::string> started;
  const AppState& state = wallet_.state();
  if (!state.unlocked || !state.accounts.is_array() || state.accounts.empty() || modalOpen_)
    return started;
  for (auto chain : chainOrder) {
    if (!loaded(shell_.balances().entry(chain))) continue;
    started.emplace_back(chain);
    // The lambda captures nothing and takes its values as parameters, which the coroutine frame
    // keeps; captures would vanish with the temporary closure. Catching per chain keeps one
    // failure, such as a lock in the meantime, from affecting the others.
    loop_.spawn([](Portfolio* self, std::string key) -> Task<void> {
      try {
        (void)co_await self->loadChainBalances(std::move(key), true);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "quarnel: balance reload: %s\n", e.what());
      }
    }(this, std::string(chain)));
  }
  return started;
}

void Portfolio::startTimers() {
  // A second call would start a second loop and double the reloads.
  if (timersStarted_) return;
  timersStarted_ = true;
  loop_.spawn(reloadLoop(this, alive_));
}

Task<void> Portfolio::reloadLoop(Portfolio* self, std::shared_ptr<bool> alive) {
  // Taken before the first wait, because `self` may be gone after any sleep and must not be read
  // until the flag is checked. The loop sleeps first, so the first reload comes one full period
  // after the start, and slow loads do not delay later ticks.
  EventLoop& loop = self->loop_;
  for (;;) {
    co_await loop.sleep(kBalanceReloadMs);
    if (!*alive) co_return;
    (void)self->reloadTick();
  }
}

}  // namespace quarnel::app
