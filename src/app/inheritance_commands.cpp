/*
 * Serves both sides of an inheritance arrangement: the owner sets it up, renews it and ends it,
 * and the heir claims and opens it. Setup turns the decrypted seed into a kit, sends part of it to
 * the service and stores a record without the code or the shares. Renewal pings the service with
 * the stored records while the main profile is open. The profile and the record list can change
 * during an await, so values are copied before it and the record is looked up again after it.
 * Making and opening kits runs on the KDF pool.
 */
#include "app/inheritance_commands.h"

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/args.h"
#include "app/engine.h"
#include "app/state_commands.h"
#include "chains/http_access.h"
#include "core/errors.h"
#include "core/translate.h"
#include "protect/inheritance.h"
#include "wallet/passwords.h"

namespace quarnel::app {

namespace {

using crypto::SecretString;

// gcc 12 miscompiles some temporaries inside co_await expressions: every handler names its
// arguments before it awaits.

SecretString secretText(const Json& args, std::string_view name) {
  const Json& value = requireField(args, name);
  if (!value.is_string())
    throw std::invalid_argument("field '" + std::string(name) + "' must be a string");
  // Reads the text by reference, so no further plain std::string copy of the secret is made on the
  // way.
  return SecretString(value.get_ref<const std::string&>());
}

// A missing or null field gives the default period, or an error when the caller requires a choice.
// Otherwise only an integer from the list passes: 365 is accepted, 100 and 365.0 are not.
int daysArg(const Json& args, bool required) {
  const Json* value = optionalField(args, "days");
  if (!value || value->is_null()) {
    if (required) throw std::invalid_argument("field 'days' is required: 90, 180, 365 or 730");
    return protect::kDefaultInactivityDays;
  }
  if (!value->is_number_integer() || !protect::isInactivityChoice(value->get<std::int64_t>()))
    throw std::invalid_argument("field 'days' must be 90, 180, 365 or 730");
  return value->get<int>();
}

// Never throws on damaged data: a value that is not an object, a missing field and a field that is
// not text all give the fallback.
std::string textOr(const Json& object, std::string_view name, std::string fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// An empty code means that no Telegram is linked; statusOf relies on this for telegramLinked.
std::string tgCodeOf(const WalletState& wallet) {
  return textOr(wallet.state().settings, "tgCode", "");
}

std::string walletName(const WalletState& wallet, const std::string& accountId) {
  for (const Json& account : wallet.state().accounts)
    if (textOr(account, "id", "") == accountId) return textOr(account, "name", "?");
  return "?";
}

// The index of the record of `accountId` in the open profile's list; records that are not
// objects with text id and token are passed over (a damaged store is never sent anywhere).
std::optional<std::size_t> recordIndexOf(const Json& legacy, std::string_view field,
                                         const std::string& value) {
  if (!legacy.is_array()) return std::nullopt;
  for (std::size_t i = 0; i < legacy.size(); ++i) {
    const Json& r = legacy[i];
    // Because of this filter, a caller that gets an index can rely on both id and token being
    // filled in, and may send them without checking again.
    if (!r.is_object() || textOr(r, "id", "").empty() || textOr(r, "token", "").empty()) continue;
    if (textOr(r, field, "") == value) return i;
  }
  return std::nullopt;
}

// `days` and `openAt` of a service answer into the record, as the service confirmed them.
void applyAnswer(Json& record, const Json& answer, Millis now) {
  if (answer.is_object()) {
    // A period outside 1 to 36500 days is not taken over, and the record keeps the one it had.
    if (auto days = answer.find("days"); days != answer.end() && days->is_number_integer() &&
                                         days->get<std::int64_t>() > 0 &&
                                         days->get<std::int64_t>() <= 36500)
      record["days"] = days->get<std::int64_t>();
    // An answer object without a positive openAt clears the old date, so no outdated one stays on
    // display. An answer that is no object leaves days and openAt as they were.
    if (auto openAt = answer.find("openAt");
        openAt != answer.end() && openAt->is_number_integer() && openAt->get<std::int64_t>() > 0)
      record["openAt"] = openAt->get<std::int64_t>();
    else
      record.erase("openAt");
  }
  // Reached for any answer, as the service did reply. This time is in milliseconds, while openAt
  // is kept in seconds.
  record["lastPing"] = now;
  record.erase("pingError");
}

// What the page draws of a record: never the token.
Json recordView(const Json& record) {
  Json out = Json::object();
  out["accountId"] = textOr(record, "accountId", "");
  out["id"] = textOr(record, "id", "");
  out["days"] = record.value("days", Json());
  out["createdAt"] = record.value("createdAt", Json());
  out["lastPing"] = record.value("lastPing", Json());
  // The presence test must come first, because operator[] on a const Json may not be used with a
  // missing key. The date helper takes milliseconds, so 1700000000 is passed on as 1700000000000.
  if (record.contains("openAt") && record["openAt"].is_number_integer()) {
    out["openAt"] = record["openAt"];
    out["openAtText"] = protect::longLocalDate(record["openAt"].get<std::int64_t>() * 1000);
  }
  if (record.contains("pingError") && record["pingError"].is_string())
    out["pingError"] = record["pingError"];
  return out;
}

Json statusOf(Engine& engine, const Json& account) {
  const WalletState& wallet = engine.wallet();
  const std::string id = textOr(account, "id", "");
  Json out = Json::object();
  out["walletId"] = id;
  out["name"] = textOr(account, "name", "?");
  out["kind"] = textOr(account, "kind", "hot");
  out["telegramLinked"] = !tgCodeOf(wallet).empty();
  out["choices"] = protect::kInactivityChoices;
  out["defaultDays"] = protect::kDefaultInactivityDays;
  out["claimWaitDays"] = protect::kClaimWaitDays;
  const auto index = recordIndexOf(wallet.state().legacy, "accountId", id);
  // A wallet without an arrangement gets an explicit null here, so the field is present either
  // way.
  out["record"] = index ? recordView(wallet.state().legacy[*index]) : Json();
  return out;
}

Json kitJson(const protect::InheritanceKit& kit) {
  // The id and the token together are what later pings and the deletion have to present to the
  // service.
  return Json{{"id", kit.id},
              {"token", kit.token},
              {"code", std::string(kit.code.view())},
              {"heirShare", std::string(kit.heirShare.view())},
              {"spareShare", std::string(kit.spareShare.view())},
              {"blob", kit.blob}};
}

}  // namespace

Task<Json> renewInheritances(Engine& engine) {
  WalletState& wallet = engine.wallet();
  // The duress profile's unlocks are no sign of the owner's life.
  auto mainOpen = [&wallet] { return wallet.state().unlocked && wallet.state().profile == "main"; };
  if (!mainOpen()) co_return Json{{"skipped", "the main profile is not open"}};
  struct Target {
    std::string id, token, accountId;
  };
  // Copied out before the first await: the list may be changed or replaced while a ping is under
  // way, which would invalidate a reference or an iterator into it.
  std::vector<Target> targets;
  for (const Json& r : wallet.state().legacy) {
    const Target t{textOr(r, "id", ""), textOr(r, "token", ""), textOr(r, "accountId", "")};
    if (!t.id.empty() && !t.token.empty()) targets.push_back(t);
  }
  if (targets.empty()) co_return Json{{"skipped", "no inheritance arrangements"}};
  int renewed = 0, failed = 0;
  for (const Target& target : targets) {
    const std::string name = walletName(wallet, target.accountId);
    Json body = Json::object();
    body["id"] = target.id;
    body["token"] = target.token;
    // Read again for each ping, so a Telegram link made during the loop goes out with the
    // remaining ones.
    body["tgCode"] = tgCodeOf(wallet);
    body["name"] = name;
    Json answer;
    std::string error;
    try {
      answer = co_await engine.backend().legacyPing(std::move(body));
    } catch (const std::exception& e) {
      // Only noted here, since the record may be touched only after the checks below have shown
      // that the profile is still open and the record still exists.
      error = e.what();
    }
    // Leaves without saving, because the state in memory may no longer be the main profile's.
    if (!mainOpen()) co_return Json{{"skipped", "locked meanwhile"}};
    // Searched by arrangement id and not by wallet: if the wallet got a new arrangement meanwhile,
    // this answer must not be written into it.
    const auto index = recordIndexOf(wallet.state().legacy, "id", target.id);
    if (!index) continue;  // turned off meanwhile
    Json& record = wallet.state().legacy[*index];
    if (!error.empty()) {
      // Kept in the record so that the status can show it. One failure does not stop the others,
      // and the next successful renewal clears it.
      record["pingError"] = error;
      ++failed;
      continue;
    }
    applyAnswer(record, answer, wallet.now());
    ++renewed;
    // The service reports a claim that this ping cancelled by its time in seconds; without a
    // positive one there is nothing to tell the owner.
    const Json* cancelled = answer.is_object() ? optionalField(answer, "cancelledClaim") : nullptr;
    if (cancelled && cancelled->is_number_integer() && cancelled->get<std::int64_t>() > 0) {
      // The sentence's own full stop follows the date: "р." and "г." keep one.
      std::string date = protect::longLocalDate(cancelled->get<std::int64_t>() * 1000);
      if (date.ends_with('.')) date.pop_back();
      const std::string text = translate(
          "Спадкоємець «{0}» запитував доступ {1}. Ви активні — запит скасовано.", {name, date});
      Json event{{"kind", "claim"}, {"accountId", target.accountId}, {"text", text}};
      // The record reference above is not used past this await, which may let the list change.
      co_await wallet.addSecurityEvent(std::move(event));
      // The log and the toast always; the desktop notification as the user's setting says.
      const Json& settings = wallet.state().settings;
      // Only an explicit false silences the notification; missing settings or a missing key leave
      // it on.
      const bool notify = !(settings.is_object() && settings.contains("notifications") &&
                            settings["notifications"] == Json(false));
      if (Notifier* notifier = engine.notifier(); notifier && notify)
        notifier->show(translate("Запит на спадщину скасовано"), text);
      engine.shell().emit("toast", Json{{"text", text}, {"kind", "err"}});
      // Writing the event suspended once more, so the profile has to be checked again before the
      // loop goes on or the list is saved.
      if (!mainOpen()) co_return Json{{"skipped", "locked meanwhile"}};
    }
  }
  // One save after the loop stores the renewed dates and the errors together.
  co_await wallet.saveLegacy();
  co_return Json{{"renewed", renewed}, {"failed", failed}};
}

// A record without id or token does not count, as there would be nothing to send the service to
// end it.
bool hasInheritance(const WalletState& wallet, const std::string& accountId) {
  return recordIndexOf(wallet.state().legacy, "accountId", accountId).has_value();
}

// Deletes at the service first and then locally. If the service call throws, the record stays with
// its token, so the removal can be tried again.
Task<void> removeInheritanceOf(Engine& engine, std::string accountId) {
  WalletState& wallet = engine.wallet();
  const auto index = recordIndexOf(wallet.state().legacy, "accountId", accountId);
  if (!index) co_return;
  // Copied before the await, after which the index may point to another record or past the end.
  std::string id = textOr(wallet.state().legacy[*index], "id", "");
  std::string token = textOr(wallet.state().legacy[*index], "token", "");
  const std::string profile = wallet.state().profile;
  co_await engine.backend().legacyDelete(id, std::move(token));
  // The list now belongs to another profile, which must not lose a record or be saved on this
  // one's behalf.
  if (wallet.state().profile != profile) co_return;
  if (auto now = recordIndexOf(wallet.state().legacy, "id", id)) {
    wallet.state().legacy.erase(*now);
    co_await wallet.saveLegacy();
  }
}

void registerInheritanceCommands(Router& router, Engine& engine) {
  engine.shell().onUnlock([&engine] {
    // The engine is passed as a parameter and not captured: the coroutine copies its parameters
    // into its frame, whereas the lambda object with its captures is gone once this statement
    // ends. Nobody awaits the spawned task, so errors are caught and logged inside it.
    engine.loop().spawn([](Engine* e) -> Task<void> {
      try {
        (void)co_await renewInheritances(*e);
      } catch (const std::exception& error) {
        std::cerr << "inheritance renewal: " << error.what() << "\n";
      }
    }(&engine));
  });
  // The callback needs no check of its own, since renewInheritances returns "skipped" before any
  // request when the main profile is not open.
  engine.shell().addPeriodic(
      "inheritance renewal", protect::kRenewalIntervalMs,
      [&engine]() -> Task<void> { (void)co_await renewInheritances(engine); });
  // A new Telegram link is told of at once by the next renewal.
  engine.shell().onTelegramLinked([&engine] {
    engine.loop().spawn([](Engine* e) -> Task<void> {
      try {
        (void)co_await renewInheritances(*e);
      } catch (const std::exception& error) {
        std::cerr << "inheritance renewal: " << error.what() << "\n";
      }
    }(&engine));
  });
  // Removing a wallet from the settings ends its arrangement first; a refusal stops the removal.
  engine.shell().addRemovalStep(Shell::RemovalStep{
      "inheritance", "Спадщину для нього теж буде вимкнено.",
      [&engine](const std::string& walletId) { return hasInheritance(engine.wallet(), walletId); },
      [&engine](std::string walletId) -> Task<void> {
        co_await removeInheritanceOf(engine, std::move(walletId));
      }});

  router.add("createInheritanceKit", "{phrase, passphrase?}",
             "a new heir kit of a phrase: {id, token, code, heirShare, spareShare, blob}; "
             "nothing is sent or stored",
             [&engine](const Json& args) -> Task<Json> {
               // Without a passphrase field the payload's passphrase stays empty.
               SecretPayload seed{secretText(args, "phrase"), {}};
               if (optionalField(args, "passphrase"))
                 seed.passphrase = secretText(args, "passphrase");
               const ScryptParams params = engine.walletContext().kdf.newRecordParams();
               // The job captures copies because it runs on the KDF pool and must not reach into
               // the engine's state from there.
               auto job = [seed, params] {
                 return kitJson(protect::createInheritanceKit(seed, params));
               };
               co_return co_await engine.walletContext().kdf.run(std::move(job));
             });
  router.add("parseInheritanceCode", "{code}",
             "the arrangement id and the key of an inheritance code as the heir typed it",
             [](const Json& args) -> Task<Json> {
               // The SecretString is a temporary, so the view given to the parser is valid only
               // within this statement.
               const protect::InheritanceCode code =
                   protect::parseInheritanceCode(secretText(args, "code").view());
               co_return Json{{"id", code.id}, {"key", std::string(code.key.view())}};
             });
  router.add("openInheritance", "{code, words, blob}",
             "the wallet's {phrase, passphrase} from the code, the heir's words and the "
             "released blob",
             [&engine](const Json& args) -> Task<Json> {
               // Needs no unlocked wallet: the heir's code and words with the released blob are
               // enough to recover the seed.
               SecretString code = secretText(args, "code");
               SecretString words = secretText(args, "words");
               Json blob = requireField(args, "blob");
               auto job = [code, words, blob] {
                 const SecretPayload seed =
                     protect::openInheritance(code.view(), words.view(), blob);
                 return Json{{"phrase", std::string(seed.mnemonic.view())},
                             {"passphrase", std::string(seed.passphrase.view())}};
               };
               co_return co_await engine.walletContext().kdf.run(std::move(job));
             });
  router.add("setupInheritance", "{walletId?, password, days?: 90|180|365|730}",
             "arranges inheritance for a hot wallet: the kit goes to the service and the record is "
             "stored; gives {record, code, heirShare, spareShare} to print once",
             [&engine](const Json& args) -> Task<Json> {
               WalletState& wallet = engine.wallet();
               requireUnlocked(wallet);
               const std::string accountId = requireString(walletArg(args, wallet), "id");
               const int days = daysArg(args, false);
               SecretString password = secretText(args, "password");
               // Remembered before the first await and compared once the service has answered, to
               // notice a switch of profile in between.
               const std::string profile = wallet.state().profile;
               // Comes before the old arrangement is removed, so a password that does not open the
               // seed ends the command with that arrangement intact.
               SecretPayload seed =
                   co_await decryptSeed(engine.walletContext(), accountId, std::move(password));
               // An arrangement the wallet already has ends first: left at the service without
               // its renewals, it would open to the old kit while the owner is still active.
               co_await removeInheritanceOf(engine, accountId);
               const ScryptParams params = engine.walletContext().kdf.newRecordParams();
               auto job = [seed = std::move(seed), params] {
                 return protect::createInheritanceKit(seed, params);
               };
               protect::InheritanceKit kit =
                   co_await engine.walletContext().kdf.run(std::move(job));
               Json body = Json::object();
               body["id"] = kit.id;
               body["token"] = kit.token;
               // Sent as JSON text and not as a nested object.
               body["blob"] = kit.blob.dump();
               body["days"] = days;
               body["tgCode"] = tgCodeOf(wallet);
               body["name"] = walletName(wallet, accountId);
               // The record is written only after this succeeds, so a refusal by the service
               // leaves no local trace of the new kit.
               Json answer = co_await engine.backend().legacyCreate(std::move(body));
               // The new kit is withdrawn at the service too, because without a stored record it
               // could be neither renewed nor turned off from here.
               if (wallet.state().profile != profile) {
                 // Another profile opened meanwhile: nothing of this one is written into it.
                 co_await engine.backend().legacyDelete(kit.id, kit.token);
                 throw UserError(translate("Гаманець заблоковано"));
               }
               const Millis now = wallet.now();
               Json record = Json::object();
               record["accountId"] = accountId;
               record["id"] = kit.id;
               record["token"] = kit.token;
               record["days"] = days;
               record["createdAt"] = now;
               // Applied after the requested days are set, so a period confirmed by the service
               // wins and the requested one stands if the answer has none.
               applyAnswer(record, answer, now);
               Json& legacy = wallet.state().legacy;
               if (!legacy.is_array()) legacy = Json::array();
               // Runs from the back so that an erase does not shift entries still to be visited;
               // with three records i takes 2, 1 and 0. It also clears this wallet's records
               // without id or token, which recordIndexOf passes over.
               for (std::size_t i = legacy.size(); i-- > 0;)
                 if (textOr(legacy[i], "accountId", "") == accountId) legacy.erase(i);
               legacy.push_back(record);
               co_await wallet.saveLegacy();
               // The code and the shares leave only in this answer. The stored record has none of
               // them, so they cannot be shown again later.
               co_return Json{{"record", recordView(record)},
                              {"code", std::string(kit.code.view())},
                              {"heirShare", std::string(kit.heirShare.view())},
                              {"spareShare", std::string(kit.spareShare.view())},
                              {"claimWaitDays", protect::kClaimWaitDays}};
             });
  router.add("inheritanceStatus", "{walletId?}",
             "the inheritance section of a wallet: {walletId, name, kind, telegramLinked, "
             "choices, defaultDays, claimWaitDays, record (null when none)}",
             [&engine](const Json& args) -> Task<Json> {
               co_return statusOf(engine, walletArg(args, engine.wallet()));
             });
  router.add("renewInheritances", "{}",
             "renews every arrangement of the main profile now; gives {renewed, failed} or "
             "{skipped}",
             [&engine](const Json&) -> Task<Json> {
               Json answer = co_await renewInheritances(engine);
               co_return answer;
             });
  router.add("changeInheritancePeriod", "{walletId?, days: 90|180|365|730}",
             "changes the inactivity period at the service; gives the wallet's status",
             [&engine](const Json& args) -> Task<Json> {
               WalletState& wallet = engine.wallet();
               const std::string accountId = requireString(walletArg(args, wallet), "id");
               const int days = daysArg(args, true);
               const auto index = recordIndexOf(wallet.state().legacy, "accountId", accountId);
               if (!index) throw std::invalid_argument("the wallet has no inheritance arrangement");
               const std::string id = textOr(wallet.state().legacy[*index], "id", "");
               Json body = Json::object();
               body["id"] = id;
               body["token"] = textOr(wallet.state().legacy[*index], "token", "");
               body["days"] = days;
               const std::string profile = wallet.state().profile;
               // The period is changed through the same call as a renewal, with days added to the
               // body, so it also updates lastPing and clears an earlier pingError.
               Json answer = co_await engine.backend().legacyPing(std::move(body));
               if (wallet.state().profile == profile) {
                 // Looked up again by id, since the arrangement may have been turned off or
                 // replaced during the request.
                 if (auto now = recordIndexOf(wallet.state().legacy, "id", id)) {
                   applyAnswer(wallet.state().legacy[*now], answer, wallet.now());
                   co_await wallet.saveLegacy();
                 }
               }
               // The wallet is resolved anew from its id, as account data read before the awaits
               // may be out of date.
               co_return statusOf(engine, walletArg(Json{{"walletId", accountId}}, wallet));
             });
  router.add("turnOffInheritance", "{walletId?}",
             "deletes the arrangement at the service (an unknown one counts as deleted) and "
             "the record",
             [&engine](const Json& args) -> Task<Json> {
               std::string accountId = requireString(walletArg(args, engine.wallet()), "id");
               // A wallet without an arrangement is no error: the call returns at once and the
               // answer is the same empty object.
               co_await removeInheritanceOf(engine, std::move(accountId));
               co_return Json::object();
             });
  router.add(
      "claimInheritance", "{code, words}",
      "the heir's claim: {status: waiting, openAt (seconds), openAtText} while the service "
      "waits, else the wallet's {phrase, passphrase}",
      [&engine](const Json& args) -> Task<Json> {
        SecretString words = protect::normalizeHeirWords(secretText(args, "words").view());
        SecretString code = secretText(args, "code");
        // The code is parsed and the words are counted before the service is asked, so mistyped
        // input sends no claim.
        const protect::InheritanceCode parsed = protect::parseInheritanceCode(code.view());
        protect::requireHeirWordCount(words.view());
        // Only the id goes to the service. The key in the code and the heir's words stay in this
        // process and are used when the blob is opened.
        std::string id = parsed.id;
        std::optional<Json> answer = co_await engine.backend().legacyClaim(std::move(id));
        // No answer value means that the service does not know the id, which is told apart from a
        // malformed answer below.
        if (!answer)
          throw UserError(translate(
              "Спадщину з таким кодом не знайдено: перевірте код або її вимкнув власник"));
        if (!answer->is_object()) throw std::runtime_error("malformed inheritance claim answer");
        if (textOr(*answer, "status", "") == "waiting") {
          // A waiting answer must carry a positive time in seconds, since the heir is shown the
          // date on which access opens.
          const Json openAt = answer->value("openAt", Json());
          if (!openAt.is_number_integer() || openAt.get<std::int64_t>() <= 0)
            throw std::runtime_error("inheritance claim answer without openAt");
          co_return Json{{"status", "waiting"},
                         {"openAt", openAt},
                         {"openAtText", protect::longLocalDate(openAt.get<std::int64_t>() * 1000)}};
        }
        // Any status other than waiting is treated as a release, so the blob must be there.
        if (!answer->contains("blob"))
          throw std::runtime_error("inheritance claim answer without blob");
        Json blob = (*answer)["blob"];
        auto job = [code, words, blob] {
          const SecretPayload seed = protect::openInheritance(code.view(), words.view(), blob);
          return Json{{"phrase", std::string(seed.mnemonic.view())},
                      {"passphrase", std::string(seed.passphrase.view())}};
        };
        // Opens the kit as openInheritance does, so the heir gets the phrase from a single command
        // once the wait is over.
        co_return co_await engine.walletContext().kdf.run(std::move(job));
      });
}

}  // namespace quarnel::app
