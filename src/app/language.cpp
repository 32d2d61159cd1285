/*
 * Makes a language current at start-up and lets two commands change and report it. A change goes
 * to the running interface first and to the store second, where the next start finds it.
 */
#include "app/language.h"

#include <stdexcept>

#include "core/translate.h"
#include "wallet/state.h"

namespace quarnel::app {

void loadLanguage(const KeyValueStore& store) {
  std::optional<std::string> stored;
  // A stored value of another JSON type counts as none.
  if (auto value = store.get(langKey); value && value->is_string())
    stored = value->get<std::string>();
  setLanguage(pickLanguage(stored, systemLanguages()));
}

void registerLanguageCommands(Router& router, KeyValueStore& store) {
  router.add("setLanguage", "{code}", "interface language uk, en or ru, kept for the next start",
             [&store](const Json& args) -> Task<Json> {
               std::string code = requireString(args, "code");
               // Comes before the write, so a code it throws on is not stored.
               setLanguage(code);
               co_await store.set(std::string(langKey), code);
               co_return code;
             });
  router.add("currentLanguage", "{}", "the interface language and its locale",
             [](const Json&) -> Task<Json> {
               co_return Json{{"code", currentLanguage()}, {"locale", currentLocale()}};
             });
}

}  // namespace quarnel::app
