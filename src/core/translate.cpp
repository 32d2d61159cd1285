/*
 * Turns a source text into the current language and fills in its values. A catalogue is parsed
 * from its embedded JSON at first use and then kept, unchanged, for the life of the process.
 * translate renders the values as strings, lookup picks the plain text or the plural form their
 * count asks for, and substitute makes the final string. The shared state that changes is one
 * atomic index, written by setLanguage and read afresh by each call, so texts already returned
 * keep their old language.
 */
#include "core/translate.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <unordered_map>

#include "core/json.h"

namespace quarnel::generated {
// Compiled from ui/i18n/en.json and ui/i18n/ru.json at build time (see CMakeLists.txt).
extern const unsigned char catalogueEn[];
extern const std::size_t catalogueEnSize;
extern const unsigned char catalogueRu[];
extern const std::size_t catalogueRuSize;
extern const unsigned char catalogueUk[];
extern const std::size_t catalogueUkSize;
}  // namespace quarnel::generated

namespace quarnel {

namespace {

// A text with a count: one form per plural category, and which value is the count.
struct PluralEntry {
  std::size_t count = 0;
  std::unordered_map<std::string, std::string> forms;
};

// The views in `byKey` point into the strings of `entries`, so `entries` must not change once
// `byKey` is filled. Moving a Catalogue keeps those strings in place; a copy's views would still
// point into the original.
struct Catalogue {
  std::vector<std::pair<std::string, std::string>> entries;
  std::unordered_map<std::string_view, std::string_view> byKey;
  std::unordered_map<std::string, PluralEntry> plurals;
};

Catalogue load(const unsigned char* data, std::size_t size) {
  auto json = parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json || !json->is_object())
    throw std::logic_error("compiled-in catalogue is not a JSON object");
  Catalogue catalogue;
  for (const auto& [key, value] : json->items()) {
    if (value.is_string()) {
      catalogue.entries.emplace_back(key, value.get<std::string>());
      continue;
    }
    // The "other" form is mandatory because lookup falls back to it and dereferences the result
    // unchecked.
    if (!value.is_object() || !value.contains("other") || !value["other"].is_string())
      throw std::logic_error(
          "compiled-in catalogue holds an entry that is neither text nor plural");
    PluralEntry plural;
    for (const auto& [category, form] : value.items()) {
      if (category == "count") {
        plural.count = form.get<std::size_t>();
      } else {
        plural.forms.emplace(category, form.get<std::string>());
      }
    }
    catalogue.plurals.emplace(key, std::move(plural));
  }
  // Indexed only after `entries` has stopped growing: a reallocation moves the strings, and views
  // of short ones stored inline would dangle.
  for (const auto& [key, value] : catalogue.entries) catalogue.byKey.emplace(key, value);
  return catalogue;
}

const Catalogue& ukrainian() {
  static const Catalogue catalogue = load(generated::catalogueUk, generated::catalogueUkSize);
  return catalogue;
}

const Catalogue& english() {
  static const Catalogue catalogue = load(generated::catalogueEn, generated::catalogueEnSize);
  return catalogue;
}

const Catalogue& russian() {
  static const Catalogue catalogue = load(generated::catalogueRu, generated::catalogueRuSize);
  return catalogue;
}

// Index into LANGUAGES.
std::atomic<int> language{0};

// The case numbers are positions in LANGUAGES (0 uk, 1 en, 2 ru). currentLocale repeats them, so a
// reordering there must be followed in both switches.
const Catalogue& catalogueOf(int index) {
  switch (index) {
    case 1:
      return english();
    case 2:
      return russian();
    default:
      return ukrainian();
  }
}

// Output is never scanned again: "{0} / {1}" with the values "{1}" and "5" gives "{1} / 5".
template <class Values>
std::string substitute(std::string_view text, const Values& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      std::size_t j = i + 1;
      std::size_t index = 0;
      bool tooLarge = false;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
        // Tested before the multiplication, so an unflagged index cannot overflow. The flag stays
        // set because a long run of digits may wrap round to a small index that does have a value.
        if (index > 1000000) tooLarge = true;
        index = index * 10 + static_cast<std::size_t>(text[j] - '0');
        ++j;
      }
      // Needs at least one digit and a closing brace. Otherwise only the "{" is copied and
      // scanning goes on right after it, so "{}" stays as it is and "{{0}" gives "{" followed by
      // value 0.
      if (j > i + 1 && j < text.size() && text[j] == '}') {
        if (!tooLarge && index < std::size(values)) {
          out += std::data(values)[index];
        } else {
          out.append(text.substr(i, j + 1 - i));  // no such value: the placeholder stays
        }
        i = j + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// The text to fill for `source`: for a text with a count, the form its count's category asks
// for (the "other" form when the language has no such form or the count is missing).
std::string_view lookup(std::string_view source, const std::vector<std::string>& values) {
  // Read once, so the catalogue and the plural rule belong to the same language even if
  // setLanguage runs meanwhile.
  int index = language.load();
  const Catalogue& catalogue = catalogueOf(index);
  if (auto plural = catalogue.plurals.find(std::string(source));
      plural != catalogue.plurals.end()) {
    const PluralEntry& entry = plural->second;
    std::string_view count;
    if (entry.count < values.size()) count = values[entry.count];
    auto form = entry.forms.find(std::string(pluralCategory(LANGUAGES[index].code, count)));
    if (form == entry.forms.end()) form = entry.forms.find("other");
    return form->second;
  }
  auto it = catalogue.byKey.find(source);
  // The result may be a view of `source` itself, so the caller's text must outlive its use.
  return it == catalogue.byKey.end() ? source : it->second;
}

}  // namespace

std::string translate(std::string_view source, std::initializer_list<TextValue> values) {
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (const auto& value : values) texts.push_back(value.text());
  return substitute(lookup(source, texts), texts);
}

std::string translate(std::string_view source, const std::vector<std::string>& values) {
  return substitute(lookup(source, values), values);
}

std::string_view pluralCategory(std::string_view code, std::string_view count) {
  // Whole numbers only: a count with a sign, a fraction or nothing at all is "other".
  if (count.empty() || count.size() > 18) return "other";
  // At most 18 digits get here, so n stays below 10^18 and fits in 64 bits.
  std::uint64_t n = 0;
  for (char c : count) {
    if (c < '0' || c > '9') return "other";
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (code == "en") return n == 1 ? "one" : "other";
  if (code != "uk" && code != "ru") return "other";
  // The last two digits single out the teens: 1 and 21 are "one" but 11 is "many"; 22 is "few" but
  // 12 and 112 are "many"; 0 and 5 are "many".
  std::uint64_t units = n % 10;
  std::uint64_t tens = n % 100;
  if (units == 1 && tens != 11) return "one";
  if (units >= 2 && units <= 4 && (tens < 12 || tens > 14)) return "few";
  return "many";
}

bool isLanguage(std::string_view code) {
  for (const auto& l : LANGUAGES)
    if (l.code == code) return true;
  return false;
}

void setLanguage(std::string_view code) {
  for (int i = 0; i < static_cast<int>(std::size(LANGUAGES)); ++i) {
    if (LANGUAGES[i].code == code) {
      language.store(i);
      return;
    }
  }
  // Reached without a store, so an unknown code leaves the current language as it was.
  throw std::invalid_argument("unknown language code");
}

std::string currentLanguage() {
  return std::string(LANGUAGES[language.load()].code);
}

std::string currentLocale() {
  switch (language.load()) {
    case 1:
      return "en-US";
    case 2:
      return "ru-RU";
    default:
      return "uk-UA";
  }
}

std::string pickLanguage(const std::optional<std::string>& stored,
                         const std::vector<std::string>& preferred) {
  // The stored code must match exactly, case included; only the preferred entries are lower-cased
  // and cut to two letters.
  if (stored && isLanguage(*stored)) return *stored;
  for (const auto& entry : preferred) {
    if (entry.size() < 2) continue;
    std::string prefix;
    for (char c : entry.substr(0, 2)) prefix += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (prefix == "uk" || prefix == "ru" || prefix == "en") return prefix;
  }
  return "en";
}

std::vector<std::string> systemLanguages() {
  std::vector<std::string> languages;
  if (const char* list = std::getenv("LANGUAGE")) {
    std::string_view rest(list);
    while (!rest.empty()) {
      auto colon = rest.find(':');
      if (colon != 0) languages.emplace_back(rest.substr(0, colon));
      // Must come before the removal: npos + 1 wraps to 0, nothing would be removed and the loop
      // would not end. "uk::en" gives "uk", skips the empty entry, then gives "en" and stops here.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset, so the next name is tried.
    if (value && *value) {
      languages.emplace_back(value);
      break;
    }
  }
  return languages;
}

const std::vector<std::pair<std::string, std::string>>& catalogue(std::string_view code) {
  static const std::vector<std::pair<std::string, std::string>> none;
  if (code == "en") return english().entries;
  if (code == "ru") return russian().entries;
  return none;
}

std::vector<std::string> pluralTexts(std::string_view code) {
  const Catalogue* catalogue = code == "en"   ? &english()
                               : code == "ru" ? &russian()
                               : code == "uk" ? &ukrainian()
                                              : nullptr;
  std::vector<std::string> keys;
  if (catalogue)
    for (const auto& [key, entry] : catalogue->plurals) keys.push_back(key);
  // The map's iteration order is unspecified; sorting makes the result repeatable.
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace quarnel
