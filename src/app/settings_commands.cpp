/*
 * Registers the commands behind the settings dialog: reading the settings, flipping two switches,
 * making and ending the Telegram link, and removing a wallet. Setting changes go into the open
 * profile's in-memory settings first and are then written by saveSettings, while settingsView only
 * reads. The handlers are coroutines that share one engine, so the state may change during any
 * co_await; tgConfirm compares session ids for that reason. Wallet removal depends on its order:
 * password, then the other features' steps, then the wallet, then the caches.
 */
#include "app/settings_commands.h"

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/args.h"
#include "app/backend_commands.h"
#include "app/identity.h"
#include "app/state_commands.h"
#include "core/errors.h"
#include "core/platform/notify.h"
#include "core/translate.h"
#include "wallet/daily_limit.h"
#include "wallet/passwords.h"
#include "wallet/wallets.h"

namespace quarnel::app {
namespace {

using crypto::SecretString;

// Switches default to on: a missing or non-boolean value counts as on, and only a stored false
// turns one off.
bool settingOn(const Json& settings, const char* name) {
  auto it = settings.find(name);
  return it == settings.end() || !it->is_boolean() || it->get<bool>();
}

// Empty text stands for "not linked", both in the settings view and when disconnecting.
std::string tgCodeOf(const Json& settings) {
  auto it = settings.find("tgCode");
  return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The Telegram link belongs to the main profile; the decoy shows no trace of it.
void requireMainProfile(const WalletState& wallet) {
  if (wallet.state().profile != "main")
    throw std::invalid_argument("the Telegram link is made from the main profile only");
}

// Stored values of the wrong type are replaced in the view only; the settings themselves are left
// as they are.
Json settingsView(Engine& engine) {
  const WalletState& wallet = engine.wallet();
  const AppState& s = wallet.state();
  const Json& settings = s.settings;
  Json view = Json::object();
  view["profile"] = s.profile;
  view["language"] = currentLanguage();
  view["wallet"] = nullptr;
  // Without a current account `wallet` stays null, so the page must handle that case.
  if (const Json* account = wallet.currentAccount()) {
    const std::string id = account->value("id", std::string());
    Json warnings = Json::array();
    // `holds` may be empty, and calling an empty std::function throws, hence the test before the
    // call. The warning is translated at this point, so it follows the current language.
    for (const Shell::RemovalStep& step : engine.shell().removalSteps())
      if (step.holds && step.holds(id)) warnings.push_back(translate(step.warning));
    view["wallet"] = Json{
        {"id", id},
        {"name", account->value("name", std::string())},
        {"kind", account->value("kind", std::string())},
        {"removalWarnings", warnings},
        {"vault", s.btcVault.is_object() && s.btcVault.contains(id) && !s.btcVault[id].is_null()}};
  }
  // The default of value() covers a missing key only, so the type is checked afterwards: a stored
  // "5" or 7.5 also reads as 10.
  const Json minutes = settings.value("autoLockMin", Json(10));
  view["autoLockMin"] = minutes.is_number_integer() ? minutes : Json(10);
  Json choices = Json::array();
  for (int choice : kAutoLockChoices) choices.push_back(choice);
  view["autoLockChoices"] = choices;
  const Json limit = settings.value("dailyLimitUsd", Json(0));
  view["dailyLimitUsd"] = limit.is_number() ? limit : Json(0);
  view["hasLimitCode"] = s.hasLimitCode;
  view["spentLast24h"] = spentLast24h(wallet);
  // Inside the decoy the duress password reads as set, as it would in the main profile.
  view["duressOn"] = s.hasDuress || s.profile == "duress";
  view["notifications"] = settingOn(settings, "notifications");
  view["watchOut"] = settingOn(settings, "watchOut");
  view["telegram"] =
      s.profile == "main" ? Json{{"linked", !tgCodeOf(settings).empty()}} : Json(nullptr);
  view["version"] = kVersion;
  return view;
}

}  // namespace

// Call this once per router, because Router::add throws std::logic_error on a repeated name. The
// handlers keep a reference to `engine`, which must outlive the router.
void registerSettingsCommands(Router& router, Engine& engine) {
  router.add("settingsView", "{}",
             "what the settings dialog shows: {profile, language, wallet: {id, name, kind, "
             "removalWarnings, vault} | null, autoLockMin, autoLockChoices, dailyLimitUsd, "
             "hasLimitCode, spentLast24h, duressOn, notifications, watchOut, telegram: {linked} "
             "(main profile only, else null), version}",
             [&engine](const Json&) -> Task<Json> {
               requireUnlocked(engine.wallet());
               co_return settingsView(engine);
             });

  router.add("saveSwitch", "{name: notifications|watchOut, on}",
             "turns a switch of the open profile on or off and saves it; turning notifications on "
             "also shows a desktop notification; gives the settings",
             [&engine](const Json& args) -> Task<Json> {
               WalletState& wallet = engine.wallet();
               requireUnlocked(wallet);
               const std::string name = requireString(args, "name");
               // The name becomes the settings key below. Without this check a caller could
               // overwrite any setting, such as tgCode or dailyLimitUsd, with a boolean.
               if (name != "notifications" && name != "watchOut")
                 throw std::invalid_argument("field 'name' must be notifications or watchOut");
               const bool on = requireBool(args, "on");
               wallet.state().settings[name] = on;
               // Saved before the notification, so a failed save throws and the user is not told
               // that notifications are on.
               co_await wallet.saveSettings();
               if (name == "notifications" && on) {
                 std::string title = translate("Сповіщення увімкнено");
                 std::string body =
                     translate("Ви дізнаєтесь про вхідні кошти, поки додаток відкритий");
                 co_await notify(engine.notifier(), std::move(title), std::move(body));
               }
               co_return wallet.state().settings;
             });

  router.add(
      "tgConfirm", "{code}",
      "asks the bot whether the link of `code` (from tgLink) is confirmed; once it is, keeps "
      "it as settings.tgCode, sends the watched addresses and runs the work that follows a "
      "link; gives {linked}",
      [&engine](const Json& args) -> Task<Json> {
        WalletState& wallet = engine.wallet();
        requireUnlocked(wallet);
        requireMainProfile(wallet);
        std::string code = requireString(args, "code");
        // Accepts 1 to 128 bytes and rejects the rest before the backend is asked.
        if (code.empty() || code.size() > 128)
          throw std::invalid_argument("field 'code' must be the code tgLink gave");
        // Must be read before the wait: taken afterwards, it would be compared with itself and a
        // lock in between would go unnoticed.
        const std::uint64_t session = engine.shell().sessionId();
        const bool linked = co_await engine.backend().tgStatus(code);
        if (!linked) co_return Json{{"linked", false}};
        // The answer may come after a lock: the code belongs to the session that asked.
        if (engine.shell().sessionId() != session) co_return Json{{"linked", false}};
        wallet.state().settings["tgCode"] = code;
        co_await wallet.saveSettings();
        // The link is already saved at this point, so a failure to send the addresses is only
        // logged; telegramLinked still runs and the answer is still linked.
        try {
          (void)co_await registerWatchedAddresses(engine);
        } catch (const std::exception& e) {
          std::cerr << "watched addresses: " << e.what() << "\n";
        }
        engine.shell().telegramLinked();
        co_return Json{{"linked", true}};
      });

  router.add("tgDisconnect", "{}",
             "ends the Telegram link: tells the bot (its failures are ignored) and forgets "
             "settings.tgCode",
             [&engine](const Json&) -> Task<Json> {
               WalletState& wallet = engine.wallet();
               requireUnlocked(wallet);
               requireMainProfile(wallet);
               // A copy, because the code is still needed while the bot is being told, and the
               // setting is erased afterwards.
               std::string code = tgCodeOf(wallet.state().settings);
               // Without a stored code the bot is not contacted, but the erase and the save still
               // run, so disconnecting twice does no harm.
               if (!code.empty()) {
                 try {
                   co_await engine.backend().tgUnlink(code);
                 } catch (const std::exception& e) {
                   // The link ends here whatever the bot says.
                   std::cerr << "tgUnlink: " << e.what() << "\n";
                 }
               }
               wallet.state().settings.erase("tgCode");
               co_await wallet.saveSettings();
               co_return wallet.state().settings;
             });

  router.add(
      "removeWalletFromApp", "{walletId, password}",
      "the settings' removal: checks the password, ends what other features hold for the wallet "
      "(its inheritance), removes it with its seed and value snapshots (the watched addresses "
      "follow) and empties the view caches; gives appState",
      [&engine](const Json& args) -> Task<Json> {
        WalletState& wallet = engine.wallet();
        // The id is copied out as a string, since the steps below still need it while the wallet's
        // own record is being removed.
        std::string id = requireString(namedWalletArg(args, wallet), "id");
        const Json& password = requireField(args, "password");
        if (!password.is_string()) throw std::invalid_argument("field 'password' must be a string");
        // get_ref reads the password in place instead of making another plain string. The
        // arguments themselves are the router's copy, which it wipes when the command ends.
        SecretString secret(password.get_ref<const std::string&>());
        // Checked before any step runs: a wrong password must not end an inheritance while the
        // wallet stays.
        const bool ok = co_await checkAppPassword(engine.walletContext(), secret);
        if (!ok) throw UserError(translate("Невірний пароль"));
        // All matching steps are picked before the first one ends, so ending one cannot change
        // which others are chosen. The pointers refer to the shell's list, which must not change
        // while the steps run. A step without `end` can still warn in settingsView but is skipped
        // here.
        std::vector<const Shell::RemovalStep*> steps;
        for (const Shell::RemovalStep& step : engine.shell().removalSteps())
          if (step.holds && step.end && step.holds(id)) steps.push_back(&step);
        // Steps run one after another. If one throws, the wallet is not removed, but the steps
        // already finished stay ended.
        for (const Shell::RemovalStep* step : steps) co_await step->end(id);
        // Saving the wallets sends the watched addresses again.
        co_await removeWallet(engine.walletContext(), id, std::move(secret));
        // Reached only after the removal succeeded; the caches are emptied before the new state is
        // handed out, so views do not go on showing the removed wallet's data.
        engine.shell().resetCaches();
        co_return stateView(wallet);
      });
}

}  // namespace quarnel::app
