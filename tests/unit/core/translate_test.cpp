/*
 * Checks the translation catalogues as files, then the lookup and language choice built on them.
 * The JSON files are read line by line, so that order, layout and duplicate keys can be checked as
 * well as content, and the result is compared with what catalogue() and pluralTexts() return. Keys
 * are the Ukrainian source texts, so the Ukrainian file needs entries only where a count selects a
 * form. The remaining tests change process-wide state, the current language and environment
 * variables, and put it back when done.
 */
#include "core/translate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/json.h"

namespace quarnel {
namespace {

// Binary mode keeps the bytes exactly as stored. A missing file gives an empty string, which the
// catalogue reader reports through its check for the opening brace.
std::string readFile(const std::string& relative) {
  std::ifstream in(std::string(QUARNEL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The catalogue's keys and values in file order, one entry per line as the files are kept. A
// text with a count is its object written as compact JSON.
std::vector<std::pair<std::string, Json>> readCatalogueLines(const std::string& file) {
  std::istringstream in(readFile(file));
  std::string line;
  std::vector<std::pair<std::string, Json>> entries;
  std::getline(in, line);
  EXPECT_EQ(line, "{") << file;
  // The loop also ends when the file runs out. In that case line is not "}", and the check after
  // the loop fails.
  while (std::getline(in, line) && line != "}") {
    std::string entry = line;
    // Without its separating comma, a line put in braces is a complete object: "a": "b", becomes
    // {"a": "b"}. The last entry has no comma to remove.
    if (!entry.empty() && entry.back() == ',') entry.pop_back();
    auto parsed = parseJson("{" + entry + "}");
    EXPECT_TRUE(parsed && parsed->size() == 1) << file << ": not one entry on a line: " << line;
    if (!parsed || parsed->size() != 1) continue;
    entries.emplace_back(parsed->begin().key(), parsed->begin().value());
  }
  EXPECT_EQ(line, "}") << file;
  return entries;
}

// Drops the entries with a count, leaving the same form as catalogue() returns.
std::vector<std::pair<std::string, std::string>> plainEntries(
    const std::vector<std::pair<std::string, Json>>& entries) {
  std::vector<std::pair<std::string, std::string>> plain;
  for (const auto& [key, value] : entries)
    if (value.is_string()) plain.emplace_back(key, value.get<std::string>());
  return plain;
}

// A multiset keeps repeats, so a text using {0} twice needs a translation that also uses it twice.
std::multiset<std::string> placeholders(const std::string& text) {
  static const std::regex placeholder(R"(\{\d+\})");
  std::multiset<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder);
       it != std::sregex_iterator(); ++it)
    found.insert(it->str());
  return found;
}

std::multiset<std::string> placeholders(const Json& value) {
  return value.is_string() ? placeholders(value.get<std::string>()) : std::multiset<std::string>{};
}

// A text with a count: the forms its language needs, each keeping the key's placeholders
// (the count itself may or may not be shown).
void checkPlural(const std::string& file, const std::string& key, const Json& entry,
                 std::initializer_list<const char*> categories) {
  // The ASSERT checks below leave only this helper, so the calling test goes on to its next entry.
  SCOPED_TRACE(file + ": " + key);
  ASSERT_TRUE(entry.is_object());
  // This is the index of the placeholder that carries the count, not a quantity. It is 0 when the
  // entry does not name one.
  std::size_t count = entry.contains("count") ? entry["count"].get<std::size_t>() : 0;
  auto keyPlaceholders = placeholders(key);
  keyPlaceholders.insert("{" + std::to_string(count) + "}");  // a form may show the count
  std::set<std::string> allowed(categories.begin(), categories.end());
  // "count" sits beside the forms in the same object, so the check for unknown forms has to let it
  // through.
  allowed.insert("count");
  for (const auto& [category, form] : entry.items())
    EXPECT_TRUE(allowed.count(category)) << "no such form in this language: " << category;
  for (const char* category : categories) {
    ASSERT_TRUE(entry.contains(category)) << "missing form " << category;
    const std::string form = entry[category].get<std::string>();
    EXPECT_FALSE(form.empty());
    for (const auto& p : placeholders(form)) EXPECT_TRUE(keyPlaceholders.count(p)) << form;
    auto withoutCount = keyPlaceholders;
    // Erasing by value removes every copy, both the one added above and any from the key. What
    // remains must appear in every form.
    withoutCount.erase("{" + std::to_string(count) + "}");
    // The count may be left out of a form only if the key does not show it either.
    if (placeholders(key).count("{" + std::to_string(count) + "}")) {
      EXPECT_TRUE(placeholders(form).count("{" + std::to_string(count) + "}")) << form;
    }
    for (const auto& p : withoutCount) EXPECT_TRUE(placeholders(form).count(p)) << form;
  }
}

TEST(Catalogues, SameKeysSortedOneEntryPerLineWithPlaceholdersKept) {
  auto en = readCatalogueLines("ui/i18n/en.json");
  auto ru = readCatalogueLines("ui/i18n/ru.json");
  auto uk = readCatalogueLines("ui/i18n/uk.json");
  ASSERT_FALSE(en.empty());
  // Fatal, because the loop below indexes both lists with the same i.
  ASSERT_EQ(en.size(), ru.size());
  std::set<std::string> pluralKeys;
  for (std::size_t i = 0; i < en.size(); ++i) {
    // Keys are compared position by position, so the sorting check on the English list covers the
    // Russian one too.
    EXPECT_EQ(en[i].first, ru[i].first) << "the key sets differ at entry " << i;
    // Sorted by UTF-8 bytes, i.e. by code point, each key once.
    if (i > 0) {
      EXPECT_LT(en[i - 1].first, en[i].first) << "not sorted or repeated: " << en[i].first;
    }
    EXPECT_EQ(en[i].second.is_string(), ru[i].second.is_string()) << en[i].first;
    if (!en[i].second.is_string()) {
      pluralKeys.insert(en[i].first);
      checkPlural("en", en[i].first, en[i].second, {"one", "other"});
      checkPlural("ru", ru[i].first, ru[i].second, {"one", "few", "many", "other"});
      continue;
    }
    EXPECT_EQ(placeholders(en[i].first), placeholders(en[i].second)) << en[i].first;
    EXPECT_EQ(placeholders(ru[i].first), placeholders(ru[i].second)) << ru[i].first;
    EXPECT_FALSE(en[i].second.get<std::string>().empty());
    EXPECT_FALSE(ru[i].second.get<std::string>().empty());
  }
  // The Ukrainian file holds the forms of exactly the texts with a count, sorted the same way.
  std::set<std::string> ukKeys;
  for (std::size_t i = 0; i < uk.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(uk[i - 1].first, uk[i].first);
    }
    ukKeys.insert(uk[i].first);
    checkPlural("uk", uk[i].first, uk[i].second, {"one", "few", "many", "other"});
    for (const auto& [key, value] : en) {
      // When the English entry names the count's index, the Ukrainian one must name the same
      // index, or the two languages would choose forms by different values.
      if (key == uk[i].first && value.contains("count")) {
        EXPECT_EQ(value["count"], uk[i].second["count"]);
      }
    }
  }
  EXPECT_EQ(ukKeys, pluralKeys);
  EXPECT_FALSE(pluralKeys.empty());
  // The set iterates in sorted order, so this also fixes the order in which pluralTexts returns
  // its keys.
  EXPECT_EQ(pluralTexts("uk"), std::vector<std::string>(pluralKeys.begin(), pluralKeys.end()));
  EXPECT_EQ(pluralTexts("en"), pluralTexts("ru"));
  // What is compiled in is what the files say.
  EXPECT_EQ(catalogue("en"), plainEntries(en));
  EXPECT_EQ(catalogue("ru"), plainEntries(ru));
  EXPECT_TRUE(catalogue("uk").empty());
}

// Restoring Ukrainian matters to other tests: the first one below expects it as the language it
// starts with.
class Translate : public ::testing::Test {
 protected:
  void TearDown() override { setLanguage("uk"); }
};

TEST_F(Translate, LanguageIsProcessWideAndChecked) {
  EXPECT_EQ(currentLanguage(), "uk");
  EXPECT_EQ(currentLocale(), "uk-UA");
  setLanguage("ru");
  EXPECT_EQ(currentLanguage(), "ru");
  EXPECT_EQ(currentLocale(), "ru-RU");
  EXPECT_EQ(translate("Помилка запуску"), "Ошибка запуска");
  setLanguage("en");
  EXPECT_EQ(currentLocale(), "en-US");
  EXPECT_EQ(translate("Помилка запуску"), "Startup error");
  EXPECT_THROW(setLanguage("de"), std::invalid_argument);
  EXPECT_THROW(setLanguage("EN"), std::invalid_argument);
  // A refused code leaves the previous language in place.
  EXPECT_EQ(currentLanguage(), "en");
  ASSERT_EQ(std::size(LANGUAGES), 3u);
  EXPECT_EQ(LANGUAGES[0].code, "uk");
  EXPECT_EQ(LANGUAGES[1].code, "en");
  EXPECT_EQ(LANGUAGES[2].name, "Русский");
}

TEST_F(Translate, ValuesOfAnyKindAreFilledOnceAfterTheLookup) {
  setLanguage("en");
  EXPECT_EQ(translate("Забагато знаків після коми (макс. {0})", {6}),
            "Too many decimal places (max. 6)");
  // A value that itself looks like a placeholder must come out unchanged.
  EXPECT_EQ(translate("{0}: не вдалося завантажити ({1})", {"BTC", std::string("{1}")}),
            "BTC: failed to load ({1})");
  // The largest 64-bit unsigned value, 2^64 - 1, would come out wrong if it passed through a
  // signed integer or a double.
  std::uint64_t big = 18446744073709551615u;
  EXPECT_EQ(translate("Гаманець {0}", {big}), "Wallet 18446744073709551615");
  EXPECT_EQ(translate("Гаманець {0}", {-3}), "Wallet -3");
  // A source whose key is missing shows in Ukrainian, values filled.
  EXPECT_EQ(translate("Немає ключа {0}", {std::string_view("x")}), "Немає ключа x");
  // A huge placeholder index is simply no value.
  EXPECT_EQ(translate("{99999999999999999999999}", {"a"}), "{99999999999999999999999}");
}

TEST(StartupLanguage, StoredCodeFirstThenTheSystemListThenEnglish) {
  EXPECT_EQ(pickLanguage("ru", {"en_US.UTF-8"}), "ru");
  EXPECT_EQ(pickLanguage(std::nullopt, {"de_DE.UTF-8", "ru_RU.UTF-8"}), "ru");
  // System names match by their language part, with either separator and in any letter case.
  EXPECT_EQ(pickLanguage(std::nullopt, {"de-DE", "RU-ru"}), "ru");
  EXPECT_EQ(pickLanguage(std::nullopt, {"de_DE"}), "en");  // German shows English, not Ukrainian
  EXPECT_EQ(pickLanguage(std::nullopt, {}), "en");
  EXPECT_EQ(pickLanguage("de", {"uk_UA"}), "uk");  // a stored unknown code is ignored
  // An empty stored code counts as none, and "C.UTF-8" and "u" match no language, so the third
  // name decides.
  EXPECT_EQ(pickLanguage("", {"C.UTF-8", "u", "uk"}), "uk");
  // Stored codes, unlike system names, must match exactly, so "UK" is ignored and the empty list
  // leads to English.
  EXPECT_EQ(pickLanguage("UK", {}), "en");
}

TEST(StartupLanguage, SystemListFromTheEnvironment) {
  // Copies the value, since later setenv calls may invalidate the pointer from getenv. An unset
  // variable stays distinct from an empty one, so each can be restored as it was.
  auto keep = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
    saved.emplace_back(name, keep(name));
  // The empty item between the two colons is dropped. The empty LC_MESSAGES below is passed over
  // in favour of LANG, whose value follows the LANGUAGE items.
  setenv("LANGUAGE", "de_DE::ru", 1);
  unsetenv("LC_ALL");
  setenv("LC_MESSAGES", "", 1);
  setenv("LANG", "uk_UA.UTF-8", 1);
  EXPECT_EQ(systemLanguages(), (std::vector<std::string>{"de_DE", "ru", "uk_UA.UTF-8"}));
  // LC_ALL now takes precedence over LANG, which is still set but no longer listed.
  setenv("LC_ALL", "en_GB.UTF-8", 1);
  unsetenv("LANGUAGE");
  EXPECT_EQ(systemLanguages(), (std::vector<std::string>{"en_GB.UTF-8"}));
  for (const auto& [name, value] : saved) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
}

}  // namespace
}  // namespace quarnel
