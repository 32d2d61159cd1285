#pragma once
// The interface language: chosen at start-up and kept under the store key "lang", one value
// for the whole installation (not per profile).

#include "app/router.h"
#include "wallet/store.h"

namespace quarnel::app {

/// Makes the start-up language current: the stored "lang" when it is "uk", "en" or "ru", else
/// the system's preferred languages, else English. Writes nothing.
void loadLanguage(const KeyValueStore& store);

/// setLanguage (makes the language current and stores it) and currentLanguage.
void registerLanguageCommands(Router& router, KeyValueStore& store);

}  // namespace quarnel::app
