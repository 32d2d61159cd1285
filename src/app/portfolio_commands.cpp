/*
 * Registers the portfolio and receive commands, each a small coroutine that checks its JSON
 * arguments and hands the work to the engine's portfolio, wallet, shell or device. Balance loads
 * fill the shell's cache, and the receive commands read it back, so a chain has to be loaded
 * before its address can be shown or compared with the device. Bad arguments end in
 * std::invalid_argument, while an address mismatch on the device is a UserError with a translated
 * text. The handlers hold references into the engine, which must therefore outlive the router's
 * use of them.
 */
#include "app/portfolio_commands.h"

#include <stdexcept>

#include "app/portfolio.h"
#include "app/state_commands.h"
#include "chains/network.h"
#include "core/amount.h"
#include "core/errors.h"
#include "core/translate.h"
#include "services/qr_svg.h"
#include "wallet/accounts.h"
#include "wallet/chain_keys.h"

namespace quarnel::app {

namespace {

std::string chainArg(const Json& args) {
  // The key is checked here, before it reaches the cache or the network configuration, so the code
  // after this call can branch on "btc" or "tron" and treat the rest as EVM chains.
  std::string chain = requireString(args, "chain");
  if (!isChainKey(chain))
    throw std::invalid_argument("field 'chain' must be btc, eth, bsc or tron");
  return chain;
}

bool flagArg(const Json& args, std::string_view name) {
  // An absent flag counts as false, so a load is not quiet and a refresh is not forced unless the
  // caller asks for it.
  return optionalBool(args, name).value_or(false);
}

// The receive address of a loaded chain, or a clear refusal.
Json loadedEntry(const Shell& shell, const std::string& chain) {
  // This is a copy of the cache entry, so a reload that replaces the entry later does not change
  // what the caller is working with.
  Json entry = shell.balances().entry(chain);
  // An entry can also be null or the text "loading", and neither is an object. The type test must
  // come first because value() throws on a non-object.
  if (!entry.is_object() || entry.value("receive", "").empty())
    throw std::invalid_argument("the balances of '" + chain + "' are not loaded");
  return entry;
}

// What the QR code of a receive address holds: a BIP21 URI without parameters for Bitcoin,
// the bare address elsewhere.
std::string receiveQrText(const std::string& chain, const std::string& address) {
  // For example, "btc" with address "bc1qxyz" gives "bitcoin:bc1qxyz", while "eth" with "0x12ab"
  // gives "0x12ab" unchanged.
  return chain == "btc" ? "bitcoin:" + address : address;
}

// The key path whose address the device shows for the receive address of `chain`.
std::string devicePath(const std::string& chain, const Json& entry) {
  if (chain == "btc") {
    // The Bitcoin receive address moves on as addresses get used, so its path is taken from the
    // loaded entry through pageEntry. The other chains use the fixed path with index 0.
    Json page = pageEntry(entry);
    if (!page.contains("receivePath") || !page["receivePath"].is_string())
      throw std::invalid_argument("the next Bitcoin receive address is not known yet");
    return page["receivePath"].get<std::string>();
  }
  return chain == "tron" ? tronSigningPath(0) : evmSigningPath(0);
}

std::string lowered(std::string text) {
  // Changes the ASCII letters A to Z and leaves other bytes alone, whatever the locale, so "0xAB"
  // becomes "0xab".
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

void registerPortfolioCommands(Router& router, Engine& engine) {
  Portfolio& portfolio = engine.portfolio();
  Shell& shell = engine.shell();
  WalletState& wallet = engine.wallet();

  router.add("loadChainBalances", "{chain, quiet?}",
             "loads one chain of the current wallet into the balance cache; gives its entry",
             [&portfolio](const Json& args) -> Task<Json> {
               std::string chain = chainArg(args);
               // Here the caller chooses whether the load is quiet. A non-quiet load turns the
               // entry to "loading" first, a quiet one leaves an already loaded entry in place
               // until the answer is there.
               co_return co_await portfolio.loadChainBalances(std::move(chain),
                                                              flagArg(args, "quiet"));
             });
  router.add("refreshChain", "{chain}", "reloads one chain's balances (not quiet); gives its entry",
             [&portfolio](const Json& args) -> Task<Json> {
               co_return co_await portfolio.loadChainBalances(chainArg(args), false);
             });
  router.add("refreshAll", "{force?}",
             "with force new caches; loads every chain without an entry and, on the main "
             "networks, the prices; gives portfolioView when done",
             [&portfolio](const Json& args) -> Task<Json> {
               // The view is built after the await, so it includes what these loads brought.
               // Without force, chains that already have an entry are not loaded again.
               co_await portfolio.refreshAll(flagArg(args, "force"));
               co_return portfolio.view();
             });
  router.add("reloadBalances", "{}",
             "one tick of the background reload: every loaded chain quietly; gives the chains",
             [&portfolio](const Json&) -> Task<Json> { co_return Json(portfolio.reloadTick()); });
  router.add("assetRows", "{}", "the portfolio's asset rows, largest value first",
             [&portfolio](const Json&) -> Task<Json> { co_return portfolio.assetRows(); });
  router.add("portfolioView", "{}",
             "the chains' states, the asset rows, the total and its 24-hour change",
             [&portfolio, &wallet](const Json&) -> Task<Json> {
               requireUnlocked(wallet);
               co_return portfolio.view();
             });
  router.add("usdValue", "{symbol, amount, decimals}",
             "the dollars of an amount in smallest units; null off the main networks or "
             "without a price",
             [&portfolio](const Json& args) -> Task<Json> {
               // The amount travels as text because smallest units outgrow a double's exact
               // integers: one coin with 18 decimals is 1000000000000000000, far above
               // 9007199254740992.
               auto amount = parseIntegerText(requireString(args, "amount"));
               if (!amount || *amount < 0)
                 throw std::invalid_argument("field 'amount' must be an unsigned integer text");
               const Json& decimals = requireField(args, "decimals");
               // The integer test runs first, since get<int>() throws its own error on text or
               // null instead of the message below.
               if (!decimals.is_number_integer() || decimals.get<int>() < 0 ||
                   decimals.get<int>() > kMaxDecimals)
                 throw std::invalid_argument("field 'decimals' must be an integer from 0 to " +
                                             std::to_string(kMaxDecimals));
               auto value =
                   portfolio.usdValue(requireString(args, "symbol"), *amount, decimals.get<int>());
               // A missing value becomes null rather than 0, so the page can tell "no price" from
               // "worth nothing".
               co_return value ? Json(*value) : Json();
             });
  router.add("chainDisplay", "{}",
             "how screens show each chain: key, name, standard, colour, short name",
             [](const Json&) -> Task<Json> {
               Json out = Json::array();
               for (const auto& d : chainDisplays())
                 out.push_back(Json{{"key", d.key},
                                    {"name", d.name},
                                    {"standard", d.standard},
                                    {"colour", d.colour},
                                    {"short", d.shortName}});
               co_return out;
             });
  router.add("assetDisplay", "{symbol}", "how screens show an asset: name, colour, glyph",
             [](const Json& args) -> Task<Json> {
               co_return assetDisplay(requireString(args, "symbol"));
             });
  router.add("setModalOpen", "{open}",
             "whether the page shows a dialog; the background balance reload waits meanwhile",
             [&portfolio](const Json& args) -> Task<Json> {
               auto open = optionalBool(args, "open");
               // Unlike flagArg, an absent value is refused here: reading it as false would let
               // the background reload resume under an open dialog.
               if (!open) throw std::invalid_argument("field 'open' must be true or false");
               portfolio.setModalOpen(*open);
               co_return Json();
             });
  router.add("qrSvg", "{text}", "the QR code of a text (level L, smallest version) as an SVG image",
             [](const Json& args) -> Task<Json> { co_return qrSvg(requireString(args, "text")); });
  router.add("receiveView", "{chain}",
             "the receive address of a loaded chain, its QR code, explorer page and whether "
             "the device can confirm it",
             [&shell, &wallet](const Json& args) -> Task<Json> {
               requireUnlocked(wallet);
               std::string chain = chainArg(args);
               Json entry = loadedEntry(shell, chain);
               const std::string address = entry["receive"].get<std::string>();
               // The configuration follows the wallet's current mode, so the explorer link points
               // to the network the address is used on.
               const ChainConfig& cfg = chainConfig(wallet.mode(), chain);
               const Json* account = wallet.currentAccount();
               // Without a current account this is false, and the page is not offered a device
               // check.
               const bool cold = account && account->value("kind", "") == "cold";
               // Bitcoin needs the path from the entry. For the other chains devicePath can name
               // one without it, so they count as known.
               const bool pathKnown = chain != "btc" || pageEntry(entry).contains("receivePath");
               Json out = Json::object();
               out["chain"] = chain;
               out["name"] = cfg.name;
               out["address"] = address;
               out["qrText"] = receiveQrText(chain, address);
               out["qrSvg"] = qrSvg(receiveQrText(chain, address));
               out["explorerUrl"] = explorerAddressUrl(cfg, address);
               out["deviceCheck"] = cold && pathKnown;
               co_return out;
             });
  router.add("checkAddressOnDevice", "{chain}",
             "asks the signing device for the receive address of a loaded chain and compares it",
             [&shell, &wallet, &engine](const Json& args) -> Task<Json> {
               requireUnlocked(wallet);
               std::string chain = chainArg(args);
               const Json* account = wallet.currentAccount();
               // A wallet of another kind is refused before the device is contacted.
               if (!account || account->value("kind", "") != "cold")
                 throw std::invalid_argument("the current wallet is not a device wallet");
               Json entry = loadedEntry(shell, chain);
               // Address and path are taken from one copy of the entry before the await. If the
               // cache is reloaded while the device is answering, the comparison still concerns
               // the address and path requested together.
               const std::string shown = entry["receive"].get<std::string>();
               const std::string path = devicePath(chain, entry);
               std::string onDevice = co_await engine.device().deviceAddress(path);
               // The result below is given only after a match. Letter case is ignored because EVM
               // addresses may carry a mixed-case checksum, so "0xAb12" and "0xab12" count as
               // equal.
               if (lowered(onDevice) != lowered(shown))
                 throw UserError(
                     translate("УВАГА: пристрій показує іншу адресу! Не надсилайте на неї кошти."));
               Json out = Json::object();
               out["address"] = shown;
               out["path"] = path;
               out["message"] = translate("Адреса збігається з пристроєм");
               co_return out;
             });
}

}  // namespace quarnel::app
