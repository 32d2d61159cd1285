/*
 * Connects the app's commands to the service backend: a typical handler checks its JSON arguments,
 * makes one backend call and passes the answer on. The watch registration does more: it gathers
 * addresses from the accounts, the loaded balances and the vaults, and sends them as one list
 * under the Telegram code in settings.tgCode. It runs on unlock, on wallet changes, on a timer and
 * by command, and it is also the place where a dead link is noticed and the code erased.
 */
#include "app/backend_commands.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <stdexcept>

#include "app/args.h"
#include "app/energy_step.h"
#include "app/engine.h"
#include "app/state_commands.h"
#include "app/vault_commands.h"
#include "chains/earnings.h"
#include "chains/endpoints.h"
#include "chains/http_access.h"
#include "chains/network.h"
#include "chains/tron/address.h"
#include "services/backend.h"
#include "services/exchange_check.h"

namespace quarnel::app {

namespace {

// Every 30 minutes while unlocked the bot's list is sent again.
constexpr Millis kWatchRegistrationMs = 1800000;
constexpr std::size_t kMaxBtcWatched = 10;

// The wallet's Telegram link code: `code` when given, else settings.tgCode.
std::string linkCode(const Json& args, const WalletState& wallet) {
  // An empty code counts as not given, so the saved one is used.
  if (auto code = optionalString(args, "code"); code && !code->empty()) return *code;
  const Json& settings = wallet.state().settings;
  // find also copes with a missing key; operator[] on a const Json would be undefined there.
  if (auto it = settings.find("tgCode");
      it != settings.end() && it->is_string() && !it->get<std::string>().empty())
    return it->get<std::string>();
  throw std::invalid_argument(
      "field 'code' is missing and Telegram is not linked (settings.tgCode)");
}

// Gives "?" for a missing or non-text name, so a label is never empty for lack of the field. The
// conditional makes a temporary, and the const reference keeps it alive until the return.
std::string accountName(const Json& account) {
  const Json& name = account.contains("name") ? account["name"] : Json();
  return name.is_string() ? name.get<std::string>() : std::string("?");
}

// The Bitcoin addresses the bot watches for the current wallet: those holding unspent outputs,
// then the next receive address; at most 10, without repeats.
std::vector<std::string> btcWatchAddresses(const Json& entry) {
  std::vector<std::string> out;
  if (!entry.is_object()) return out;
  const Json* state = entry.contains("btc") ? &entry["btc"] : nullptr;
  if (!state || !state->is_object()) return out;
  std::set<std::string> seen;
  // Every candidate passes through here, so the limit, the type checks and the duplicate test
  // apply to outputs and the receive address alike. The set finds repeats while the vector keeps
  // the order: outputs on A, A and B with next receive C give A, B, C. Ten distinct addresses from
  // the outputs leave no slot for the receive address.
  auto add = [&](const Json& addr) {
    if (out.size() >= kMaxBtcWatched || !addr.is_object()) return;
    const Json& address = addr.contains("address") ? addr["address"] : Json();
    if (!address.is_string()) return;
    if (seen.insert(address.get<std::string>()).second) out.push_back(address.get<std::string>());
  };
  if (auto utxos = state->find("utxos"); utxos != state->end() && utxos->is_array())
    for (const Json& utxo : *utxos)
      if (utxo.is_object() && utxo.contains("addr")) add(utxo["addr"]);
  if (auto next = state->find("nextReceive"); next != state->end()) add(*next);
  return out;
}

}  // namespace

Task<Json> registerWatchedAddresses(Engine& engine) {
  WalletState& wallet = engine.wallet();
  const AppState& s = wallet.state();
  // Leaves before anything is collected, so the wallets of a duress profile are not sent to the
  // bot.
  if (s.profile != "main") co_return Json{{"skipped", "duress profile"}};
  const Json tgCode = s.settings.value("tgCode", Json());
  if (!tgCode.is_string() || tgCode.get<std::string>().empty())
    co_return Json{{"skipped", "Telegram is not linked"}};
  std::vector<services::WatchedItem> items;
  for (const Json& account : s.accounts) {
    if (!account.is_object()) continue;
    // Declared outside the try block because the items below still need it. The catch covers only
    // the address lookup, so one unusable record does not stop the other wallets from being
    // registered.
    ChainAddresses addresses;
    try {
      addresses = chainAddresses(account);
    } catch (const std::invalid_argument&) {
      continue;  // a record without keys has nothing to watch
    }
    const std::string label = accountName(account);
    items.push_back({"eth", addresses.eth, label});
    items.push_back({"bsc", addresses.bsc, label});
    items.push_back({"tron", addresses.tron, label});
  }
  // Bitcoin addresses come from the loaded balances of the current wallet, so they are added only
  // while the main network is selected. The three chains above are taken from each account record,
  // whatever the mode.
  if (wallet.mode() == "mainnet") {
    if (const Json* current = wallet.currentAccount()) {
      const std::string label = accountName(*current);
      for (const std::string& address : btcWatchAddresses(engine.shell().balances().entry("btc")))
        items.push_back({"btc", address, label});
    }
  }
  // Main-network vault deposits, whichever network the screens show.
  for (const Json& pair : vaultWatchAddresses(engine))
    items.push_back({"btc", pair["address"].get<std::string>(), pair["label"].get<std::string>()});
  // Counted now, because the list is moved into the call below and can't be relied on afterwards.
  const std::size_t count = items.size();
  // C++ does not allow co_await inside a catch handler, so the handler only sets this flag and the
  // saving is done after it.
  bool linkGone = false;
  try {
    co_await engine.backend().watchSet(tgCode.get<std::string>(), std::move(items));
  } catch (const HttpError& e) {
    // Only 404 means a dead link. Any other status is passed on and the code is kept, so a passing
    // failure does not unlink the wallet.
    if (e.status() != 404) throw;
    linkGone = true;
  }
  if (linkGone) {
    // The bot no longer knows this link: forget it, as an unlink would.
    wallet.state().settings.erase("tgCode");
    // The erase above changed only the state in memory; without this save the dead code could come
    // back with the stored settings.
    co_await wallet.saveSettings();
    co_return Json{{"skipped", "the Telegram link is gone"}, {"unlinked", true}};
  }
  co_return Json{{"registered", count}};
}

// The handlers keep references to the engine, its wallet and its backend, so the engine must
// outlive the router's use of them. Arguments are checked before the backend is called, so a bad
// field raises without a request being made.
void registerBackendCommands(Router& router, Engine& engine) {
  services::ServiceBackend& backend = engine.backend();
  WalletState& wallet = engine.wallet();

  // Triggers of the watch registration; failures are the bot's loss only, so they are logged.
  auto registerQuietly = [&engine]() {
    // The engine is passed as a parameter, not captured. This lambda object dies at the end of the
    // statement while its coroutine may still be waiting; parameters are copied into the
    // coroutine's frame, but captures would be left dangling.
    engine.loop().spawn([](Engine* e) -> Task<void> {
      try {
        (void)co_await registerWatchedAddresses(*e);
      } catch (const std::exception& error) {
        std::cerr << "watched addresses: " << error.what() << "\n";
      }
    }(&engine));
  };
  installBackendReviewHooks(engine);
  engine.shell().onUnlock(registerQuietly);
  wallet.setWalletsListener(registerQuietly);
  // Unlike registerQuietly this catches nothing, so a failure reaches whatever runs the periodic
  // task. The coroutine reads `engine` through the lambda's capture, so the stored lambda has to
  // stay alive while a run is waiting.
  engine.shell().addPeriodic("watched addresses", kWatchRegistrationMs, [&engine]() -> Task<void> {
    (void)co_await registerWatchedAddresses(engine);
  });

  router.add("serviceInfo", "{}",
             "what the service backend offers: {energy, onramp, checksTron, payTo}; all off "
             "when it cannot be reached",
             [&backend](const Json&) -> Task<Json> {
               const services::ServiceInfo info = co_await backend.serviceInfo();
               co_return services::serviceInfoJson(info);
             });
  router.add("energyQuote", "{energy, address?, walletId?}",
             "the backend's offer for `energy` units of TRON energy to the address (the wallet's "
             "TRON address by default); null when none is offered; prices in sun",
             [&backend, &wallet](const Json& args) -> Task<Json> {
               const std::int64_t energy = requireInt(args, "energy", 1, 1000000000);
               std::string address;
               // A given address is parsed and encoded again, so the backend receives one standard
               // spelling and a malformed address raises first. Only the fallback goes through
               // walletArg and so needs an unlocked profile.
               if (auto given = optionalString(args, "address")) {
                 address = tron::encodeTronAddress(tron::requireTronAddress(*given));
               } else {
                 address = chainAddresses(walletArg(args, wallet)).tron;
               }
               auto quote = co_await backend.energyQuote(std::move(address), energy,
                                                         earningsConfig().feeAddressTron);
               co_return quote ? services::energyQuoteJson(*quote) : Json();
             });
  router.add("energyOrder", "{quote, txid}",
             "orders the energy of a paid quote; gives the backend's {status}",
             [&backend](const Json& args) -> Task<Json> {
               // Copied out of the const arguments so that it can be moved into the call; its
               // contents are not looked at here.
               Json quote = requireField(args, "quote");
               std::string txid = requireString(args, "txid");
               Json answer = co_await backend.energyOrder(std::move(quote), std::move(txid));
               co_return answer;
             });
  router.add(
      "onrampUrl", "{crypto?, walletId?}",
      "the card-purchase page for the wallet's addresses; gives {url}",
      [&backend, &wallet, &engine](const Json& args) -> Task<Json> {
        const Json& account = walletArg(args, wallet);
        const ChainAddresses addresses = chainAddresses(account);
        Json wallets{{"eth", addresses.eth}, {"bsc", addresses.bsc}, {"tron", addresses.tron}};
        // The Bitcoin receive address is known once the current wallet's balances loaded.
        const Json btc = engine.shell().balances().entry("btc");
        // The loaded balances belong to the current wallet, so their receive address would be
        // wrong for any other. The records are compared by identity, not by content. When the
        // wallet is another one, or the balances have not loaded yet, the page is still requested,
        // just without a "btc" entry.
        if (&account == wallet.currentAccount() && btc.is_object() &&
            btc.value("receive", Json()).is_string() && !btc["receive"].get<std::string>().empty())
          wallets["btc"] = btc["receive"];
        std::string crypto = optionalString(args, "crypto").value_or("");
        std::string url = co_await backend.onrampUrl(std::move(wallets), std::move(crypto),
                                                     endpoints().onramperPagePrefix);
        co_return Json{{"url", url}};
      });
  router.add("checkQuote", "{sender}",
             "the backend's price of a TRC20 check (sun); its payTo must be the wallet's fee "
             "address",
             [&backend](const Json& args) -> Task<Json> {
               std::string sender =
                   tron::encodeTronAddress(tron::requireTronAddress(requireString(args, "sender")));
               Json quote =
                   co_await backend.checkQuote(std::move(sender), earningsConfig().feeAddressTron);
               co_return quote;
             });
  router.add("checkRegister", "{quote, txid, address}",
             "registers a paid check; gives the backend's {status}",
             [&backend](const Json& args) -> Task<Json> {
               Json quote = requireField(args, "quote");
               std::string txid = requireString(args, "txid");
               std::string address = requireString(args, "address");
               Json answer = co_await backend.checkRegister(std::move(quote), std::move(txid),
                                                            std::move(address));
               co_return answer;
             });
  router.add("checkEnergy", "{address, ts, pubkey, sig}",
             "asks energy for a check's claim with its signed proof",
             [&backend](const Json& args) -> Task<Json> {
               std::string address = requireString(args, "address");
               // The upper bound is 2^40, or 1099511627776. The LL suffix is needed: shifting a
               // 32-bit int by 40 places is undefined.
               const std::int64_t ts = requireInt(args, "ts", 0, 1LL << 40);
               std::string pubkey = requireString(args, "pubkey");
               std::string sig = requireString(args, "sig");
               co_await backend.checkEnergy(std::move(address), ts, std::move(pubkey),
                                            std::move(sig));
               // There is nothing to report, so an empty object stands for success; a failure
               // arrives as an exception.
               co_return Json::object();
             });
  router.add("exchangeData", "{}",
             "exchange deposit terms {exchanges, stale}, kept 10 minutes; null when unavailable",
             [&backend](const Json&) -> Task<Json> {
               auto data = co_await backend.exchangeData();
               co_return data ? *data : Json();
             });
  router.add("exchangeTable", "{}", "the exchanges a deposit can go to: [{key, name}], in order",
             [](const Json&) -> Task<Json> {
               Json out = Json::array();
               // Built as a list of records because their order matters to the caller, and a JSON
               // object need not keep it.
               for (const auto& [key, name] : services::exchangeTable())
                 out.push_back(Json{{"key", key}, {"name", name}});
               co_return out;
             });
  router.add(
      "exchangeWarning", "{exchange, symbol, chain, amount?}",
      "why a deposit of `symbol` on `chain` to the exchange must not be sent ({warning}, "
      "null when it may); amount in whole coins as a number",
      [&backend](const Json& args) -> Task<Json> {
        const std::string exchange = requireString(args, "exchange");
        const std::string symbol = requireString(args, "symbol");
        const std::string chain = chainArg(args);
        std::optional<double> amount;
        if (const Json* value = optionalField(args, "amount")) {
          // Written as a negated comparison so that NaN is refused too: NaN >= 0 is false, while a
          // plain test for < 0 would let it through.
          if (!value->is_number() || !(value->get<double>() >= 0))
            throw std::invalid_argument(
                "field 'amount' must be a number of whole coins, 0 or more");
          amount = value->get<double>();
        }
        auto data = co_await backend.exchangeData();
        Json out = Json::object();
        // Set first so that the key is present in every answer. It stays null when the deposit may
        // be sent, but also when the exchange terms could not be had, so null alone does not show
        // that the terms were checked. The review line is made in both cases.
        out["warning"] = Json();
        if (data) {
          if (auto warning = services::exchangeWarning(*data, exchange, symbol, chain, amount))
            out["warning"] = *warning;
          out["review"] = services::exchangeReviewLine(&*data, exchange, symbol, chain);
        } else {
          out["review"] = services::exchangeReviewLine(nullptr, exchange, symbol, chain);
        }
        co_return out;
      });
  router.add("exchangeBlock", "{exchange, symbol, chain}",
             "the send form's exchange block: {text} or {warning?, header?, lines, stale?}",
             [&backend](const Json& args) -> Task<Json> {
               const std::string exchange = requireString(args, "exchange");
               const std::string symbol = requireString(args, "symbol");
               const std::string chain = chainArg(args);
               auto data = co_await backend.exchangeData();
               // A null table stands for terms that are not available. The fee text is supplied as
               // a callback that takes a chain key, with the symbol already filled in; capturing
               // the symbol by reference is enough, since the block is complete before the handler
               // ends.
               co_return services::exchangeBlock(
                   data ? &*data : nullptr, exchange, symbol, chain,
                   [&symbol](std::string_view c) { return services::feeEstimateText(c, symbol); });
             });
  router.add(
      "feeEstimateText", "{chain, symbol}",
      "the rough fee of a send on the main network, as the send form shows it",
      [](const Json& args) -> Task<Json> {
        co_return Json(services::feeEstimateText(chainArg(args), requireString(args, "symbol")));
      });
  router.add("tgLink", "{}",
             "starts a Telegram link; gives {code, url} (the bot's https://t.me/ page)",
             [&backend](const Json&) -> Task<Json> {
               Json link = co_await backend.tgLink();
               // The page opens the link in the system's browser: only the bot's own page.
               const std::string url = link.value("url", std::string());
               // Admits only the characters from '!' to '~'. Spaces and control characters fail
               // the first comparison. Bytes outside ASCII fail one or the other, depending on
               // whether char is signed.
               const bool plain =
                   std::all_of(url.begin(), url.end(), [](char c) { return c > ' ' && c < 127; });
               // A missing url was read as empty text, which passes the character test but fails
               // here. The slash after the host belongs to the prefix, so a longer host name that
               // merely begins the same way is refused.
               if (!url.starts_with("https://t.me/") || !plain)
                 throw std::runtime_error("the service backend's Telegram link is not a t.me page");
               co_return link;
             });
  router.add("tgStatus", "{code}", "whether the Telegram link of `code` is confirmed",
             [&backend](const Json& args) -> Task<Json> {
               std::string code = requireString(args, "code");
               // Only reports the state; a confirmed code is not written to settings.tgCode here.
               const bool linked = co_await backend.tgStatus(std::move(code));
               co_return Json{{"linked", linked}};
             });
  router.add("tgUnlink", "{code?}", "ends the Telegram link (settings.tgCode by default)",
             [&backend, &wallet](const Json& args) -> Task<Json> {
               std::string code = linkCode(args, wallet);
               // Ends the link at the backend; this handler leaves settings.tgCode as it is.
               co_await backend.tgUnlink(std::move(code));
               co_return Json::object();
             });
  router.add("watchSet", "{items: [{chain, address, label}], code?}",
             "replaces the bot's list of watched addresses",
             [&backend, &wallet](const Json& args) -> Task<Json> {
               std::string code = linkCode(args, wallet);
               const Json& list = requireField(args, "items");
               if (!list.is_array()) throw std::invalid_argument("field 'items' must be a list");
               std::vector<services::WatchedItem> items;
               // The whole list is read before the call, so one bad item raises and the bot's
               // present list stays untouched.
               for (const Json& item : list) {
                 std::string chain = requireString(item, "chain");
                 if (chain != "eth" && chain != "bsc" && chain != "tron" && chain != "btc")
                   throw std::invalid_argument("items: 'chain' must be one of btc, eth, bsc, tron");
                 items.push_back({chain, requireString(item, "address"),
                                  optionalString(item, "label").value_or("")});
               }
               co_await backend.watchSet(std::move(code), std::move(items));
               co_return Json::object();
             });
  router.add("watchOwn", "{chain, txid, code?}",
             "tells the bot that this wallet made the transaction",
             [&backend, &wallet](const Json& args) -> Task<Json> {
               // Read first, so a wallet without a link hears about that before any missing field.
               std::string code = linkCode(args, wallet);
               std::string chain = requireString(args, "chain");
               std::string txid = requireString(args, "txid");
               co_await backend.watchOwn(std::move(code), std::move(chain), std::move(txid));
               co_return Json::object();
             });
  router.add("legacyCreate", "{id, token, blob, days, tgCode, name}",
             "stores the heir's encrypted share with the backend; gives {days, openAt}",
             [&backend](const Json& args) -> Task<Json> {
               Json body = Json::object();
               body["id"] = requireString(args, "id");
               body["token"] = requireString(args, "token");
               body["blob"] = requireString(args, "blob");
               // From one day to 36500, which is 100 years of 365 days. The optional texts below
               // are sent as empty strings when absent, so the body has the same keys each time.
               body["days"] = requireInt(args, "days", 1, 36500);
               body["tgCode"] = optionalString(args, "tgCode").value_or("");
               body["name"] = optionalString(args, "name").value_or("");
               Json answer = co_await backend.legacyCreate(std::move(body));
               co_return answer;
             });
  router.add("legacyPing", "{id, token, tgCode?, name?} | {id, token, days}",
             "renews the arrangement, or changes its period with `days`; gives {days, openAt, "
             "cancelledClaim?}",
             [&backend](const Json& args) -> Task<Json> {
               Json body = Json::object();
               body["id"] = requireString(args, "id");
               body["token"] = requireString(args, "token");
               // The presence of `days` picks the form of the request. With {id, token, days: 90}
               // the body holds those three and a given tgCode or name is ignored; without it the
               // two texts are sent and no period. The pointer serves only as that test, as
               // requireInt reads the field again and checks its range.
               if (const Json* days = optionalField(args, "days")) {
                 (void)days;
                 body["days"] = requireInt(args, "days", 1, 36500);
               } else {
                 body["tgCode"] = optionalString(args, "tgCode").value_or("");
                 body["name"] = optionalString(args, "name").value_or("");
               }
               Json answer = co_await backend.legacyPing(std::move(body));
               co_return answer;
             });
  router.add("legacyDelete", "{id, token}", "ends the arrangement (an unknown one counts as ended)",
             [&backend](const Json& args) -> Task<Json> {
               std::string id = requireString(args, "id");
               std::string token = requireString(args, "token");
               co_await backend.legacyDelete(std::move(id), std::move(token));
               co_return Json::object();
             });
  router.add("legacyClaim", "{id}",
             "the heir's claim: {status: waiting, openAt} or {blob}; null for an unknown code",
             [&backend](const Json& args) -> Task<Json> {
               std::string id = requireString(args, "id");
               auto answer = co_await backend.legacyClaim(std::move(id));
               co_return answer ? *answer : Json();
             });
  router.add("registerWatchedAddresses", "{}",
             "sends the watched addresses to the backend now; gives {registered} or {skipped}",
             [&engine](const Json&) -> Task<Json> {
               // The command runs the same steps as the triggers, but a failure here reaches the
               // caller instead of the log.
               Json answer = co_await registerWatchedAddresses(engine);
               co_return answer;
             });
}

}  // namespace quarnel::app
