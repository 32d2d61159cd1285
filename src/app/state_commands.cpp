/*
 * Answers the page's questions about the open profile and the network tables, and applies its
 * changes to settings and address book. Settings go through applySettings, which checks a whole
 * set of changes before any takes effect, after which the handler saves them. stateView builds the
 * one picture of the profile that is shared by the startup and state commands, and leaves out
 * wallets and book while locked. Handlers that need the open profile call requireUnlocked first.
 */
#include "app/state_commands.h"

#include <cctype>
#include <stdexcept>

#include "app/args.h"
#include "chains/book.h"
#include "chains/endpoints.h"
#include "chains/network.h"
#include "core/errors.h"
#include "core/translate.h"
#include "wallet/names.h"

namespace quarnel::app {

namespace {

// The settings the page changes directly. The daily limit, the Telegram link and the price
// alerts have operations of their own that check what they must first.
void applySettings(WalletState& wallet, const Json& changes) {
  if (!changes.is_object()) throw std::invalid_argument("field 'settings' must be an object");
  const AppState& state = wallet.state();
  // All changes go into this copy. If one of them is refused, the exception leaves the live
  // settings untouched: {mode: "testnet", currentId: 5} changes neither.
  Json next = state.settings;
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const std::string& name = it.key();
    const Json& value = it.value();
    // fail always throws, so the assignments after the checks are reached only with an accepted
    // value.
    auto fail = [&](const char* problem) {
      throw std::invalid_argument("setting '" + name + "' " + problem);
    };
    if (name == "mode") {
      if (!value.is_string() || !isNetworkMode(value.get<std::string>())) {
        fail("must be mainnet or testnet");
      }
      next[name] = value;
    } else if (name == "autoLockMin") {
      // 0 is allowed and turns the automatic lock off; 525600 is still accepted. A fraction such
      // as 2.5 fails the integer test.
      if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
          value.get<std::int64_t>() > 525600) {
        fail("must be a whole number of minutes");
      }
      next[name] = value;
    } else if (name == "notifications" || name == "watchOut") {
      // Only watchOut may be cleared with null, which removes it from the settings so that it
      // counts as unset. A null for notifications falls through to the boolean check and is
      // refused.
      if (value.is_null() && name == "watchOut") {
        next.erase(name);
        continue;
      }
      if (!value.is_boolean()) fail("must be true or false");
      next[name] = value;
    } else if (name == "currentId") {
      if (!value.is_string()) fail("must be a wallet id");
      bool known = false;
      for (const Json& account : state.accounts) {
        // Ids are compared as JSON values. An account without an id yields null here, which can
        // never equal the text checked above.
        if (account.is_object() && account.value("id", Json()) == value) known = true;
      }
      if (!known) fail("names no wallet of this profile");
      next[name] = value;
    } else if (name == "tronApiKey" || name == "etherscanKey") {
      // Null, an empty text and one of nothing but blanks all remove the key, so no empty key is
      // ever stored.
      if (value.is_null()) {
        next.erase(name);
        continue;
      }
      if (!value.is_string()) fail("must be text");
      std::string key = trimText(value.get<std::string>());
      if (key.empty()) {
        next.erase(name);
      } else {
        // Checks the trimmed key, the same text that is stored next, so blanks around a pasted key
        // do no harm.
        checkApiKey(key, name);
        next[name] = key;
      }
    } else {
      // Refuses every other name, so a setting with an operation of its own cannot slip past that
      // operation's checks through here.
      fail("is not changed with saveSettings");
    }
  }
  // The only write to the live settings, reached once every change has passed. It changes memory
  // only; saving is the caller's part.
  wallet.state().settings = std::move(next);
}

// Explorer links are opened in the system's browser: only the characters of addresses and
// transaction ids may go into them.
std::string linkPart(const Json& args, std::string_view name) {
  std::string value = requireString(args, name);
  // The limit counts bytes and leaves room for a transaction id of 64 hex digits, with or without
  // 0x.
  if (value.empty() || value.size() > 128) {
    throw std::invalid_argument("field '" + std::string(name) + "' has the wrong length");
  }
  for (char c : value) {
    // The cast matters: passing isalnum a negative char, as bytes above 127 can be, is undefined
    // behaviour.
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      throw std::invalid_argument("field '" + std::string(name) + "' must be letters and digits");
    }
  }
  return value;
}

}  // namespace

// Raises a translated UserError, meant for the person at the screen, whereas malformed arguments
// raise std::invalid_argument.
void requireUnlocked(const WalletState& wallet) {
  if (!wallet.state().unlocked) throw UserError(translate("Гаманець заблоковано"));
}

Json stateView(const WalletState& wallet) {
  const AppState& s = wallet.state();
  // The view starts out as the locked one: flags and settings are present in either state, while
  // wallets and book stay empty lists and currentId null.
  Json view{
      {"profile", s.profile},           {"hasPassword", s.hasPassword}, {"hasDuress", s.hasDuress},
      {"hasLimitCode", s.hasLimitCode}, {"unlocked", s.unlocked},       {"settings", s.settings},
      {"accounts", Json::array()},      {"currentId", nullptr},         {"book", Json::array()}};
  // A devnet run says so, for the interface's banner.
  view["devnet"] = devnetBase().empty() ? Json() : Json(devnetBase());
  if (s.unlocked) {
    view["accounts"] = s.accounts;
    // A profile may have no current wallet yet; currentId then stays null even though it is
    // unlocked.
    if (const Json* current = wallet.currentAccount())
      view["currentId"] = current->value("id", Json());
    view["book"] = s.book;
  }
  return view;
}

void registerStateCommands(Router& router, WalletState& wallet) {
  router.add("loadStartupState", "{}",
             "reads the password flags and the main profile (while locked); gives appState",
             [&wallet](const Json&) -> Task<Json> {
               // Once unlocked, the open profile stays until the lock.
               if (!wallet.state().unlocked) wallet.loadStartupState();
               co_return stateView(wallet);
             });
  router.add("appState", "{}", "the flags, settings and, while unlocked, wallets and address book",
             [&wallet](const Json&) -> Task<Json> { co_return stateView(wallet); });
  router.add("saveSettings",
             "{settings: {mode?, autoLockMin?, notifications?, watchOut?, "
             "currentId?, tronApiKey?, etherscanKey?}}",
             "changes those settings of the open profile and saves them; gives the settings",
             [&wallet](const Json& args) -> Task<Json> {
               requireUnlocked(wallet);
               // Must come before the two calls below, which act on the wallet's new settings. Bad
               // input throws here, so nothing is handed on or saved.
               applySettings(wallet, requireField(args, "settings"));
               wallet.handOnApiKeys();
               co_await wallet.saveSettings();
               co_return wallet.state().settings;
             });
  router.add("currentAccount", "{}", "the wallet the screens show, or null",
             [&wallet](const Json&) -> Task<Json> {
               requireUnlocked(wallet);
               const Json* account = wallet.currentAccount();
               co_return account ? *account : Json();
             });
  router.add("saveBookEntry", "{name, chain, address, id?, exchange?}",
             "adds an address-book entry, or updates the one with that id; gives the entry",
             [&wallet](const Json& args) -> Task<Json> {
               requireUnlocked(wallet);
               co_return co_await saveCheckedBookEntry(wallet, args);
             });
  router.add("removeBookEntry", "{id}", "removes the address-book entry; gives the book",
             [&wallet](const Json& args) -> Task<Json> {
               requireUnlocked(wallet);
               co_await wallet.removeBookEntry(requireString(args, "id"));
               // Answers with the whole remaining book, so the page can redraw its list without
               // asking again.
               co_return wallet.state().book;
             });
}

// Takes the wallet as const: these commands read it for defaults, such as the mode or the current
// wallet, and never change it. Only chainAddresses needs it unlocked.
void registerNetworkCommands(Router& router, const WalletState& wallet) {
  router.add("chainOrder", "{}", "the chain keys in their fixed order",
             [](const Json&) -> Task<Json> {
               Json keys = Json::array();
               for (auto key : chainOrder) keys.push_back(key);
               co_return keys;
             });
  router.add("chainConfig", "{chain, mode?}", "the network table's record of the chain",
             [&wallet](const Json& args) -> Task<Json> {
               co_return chainConfigJson(chainConfigArg(args, wallet));
             });
  router.add("networkTable", "{mode?}", "the records of the four chains in chain order",
             [&wallet](const Json& args) -> Task<Json> {
               // Resolved once before the loop, so all records in one answer belong to the same
               // mode.
               const std::string mode = modeArg(args, wallet);
               Json list = Json::array();
               for (auto key : chainOrder) list.push_back(chainConfigJson(chainConfig(mode, key)));
               co_return list;
             });
  router.add(
      "chainAddresses", "{walletId?}",
      "the eth, bsc and tron addresses of a wallet (the current one by default), or null",
      [&wallet](const Json& args) -> Task<Json> {
        requireUnlocked(wallet);
        // Without a wallet named and none in the profile there are no addresses yet.
        if (!walletIdArg(args) && !wallet.currentAccount()) co_return Json();
        ChainAddresses addresses = chainAddresses(walletArg(args, wallet));
        co_return Json{{"eth", addresses.eth}, {"bsc", addresses.bsc}, {"tron", addresses.tron}};
      });
  router.add("explorerTxUrl", "{chain, txid, mode?}", "the block explorer's link to a transaction",
             [&wallet](const Json& args) -> Task<Json> {
               co_return explorerTxUrl(chainConfigArg(args, wallet), linkPart(args, "txid"));
             });
  router.add("explorerAddressUrl", "{chain, address, mode?}",
             "the block explorer's link to an address", [&wallet](const Json& args) -> Task<Json> {
               // Addresses starting with 0x and TRON's Base58 ones consist of letters and digits
               // and pass linkPart; characters such as "/", "?" or "#", which could change the
               // link's target, do not.
               co_return explorerAddressUrl(chainConfigArg(args, wallet),
                                            linkPart(args, "address"));
             });
}

}  // namespace quarnel::app
