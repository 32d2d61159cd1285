#pragma once
// Every user-visible text is a Ukrainian source with "{0}", "{1}", … placeholders. The English
// and Russian catalogues (ui/i18n/*.json, compiled into the program) are keyed by that source.
// A text with a count is an entry {"one": …, "few": …, "many": …, "other": …} (and "count": i
// when the count is value i rather than value 0); its Ukrainian forms are in ui/i18n/uk.json.

#include <concepts>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

/// One value for a placeholder, held as its text: strings as they are, integers in decimal.
class TextValue {
 public:
  TextValue(const char* text) : text_(text) {}
  TextValue(std::string_view text) : text_(text) {}
  TextValue(const std::string& text) : text_(text) {}
  TextValue(std::string&& text) : text_(std::move(text)) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) TextValue(I number)
      : text_(std::to_string(number)) {}

  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct Language {
  std::string_view code;
  std::string_view name;
};

/// The interface languages in the order selectors show them: uk, en, ru.
inline constexpr Language LANGUAGES[] = {
    {"uk", "Українська"}, {"en", "English"}, {"ru", "Русский"}};

/// The text of `source` in the current language with every "{i}" replaced by value i: the
/// catalogue is looked up with the source first (a missing entry gives the source itself), then
/// one pass of substitution, so values are never looked up nor substituted again. A placeholder
/// without a value stays as written.
[[nodiscard]] std::string translate(std::string_view source,
                                    std::initializer_list<TextValue> values = {});
/// As above with the values as texts.
[[nodiscard]] std::string translate(std::string_view source,
                                    const std::vector<std::string>& values);

/// The plural category of the whole number `count` (decimal digits) in language `code` by the
/// CLDR rules: "one" or "other" in English; "one", "few" or "many" in Ukrainian and Russian;
/// "other" for anything that is not a whole number.
[[nodiscard]] std::string_view pluralCategory(std::string_view code, std::string_view count);

/// The sources of the texts with a count in the catalogue of `code`, sorted. For tests.
[[nodiscard]] std::vector<std::string> pluralTexts(std::string_view code);

/// Whether `code` is one of the interface languages.
[[nodiscard]] bool isLanguage(std::string_view code);
/// Makes `code` the language of the whole process; throws std::invalid_argument for any code
/// but "uk", "en", "ru".
void setLanguage(std::string_view code);
/// The current language's code ("uk" until set).
[[nodiscard]] std::string currentLanguage();
/// The number and date locale of the current language: "uk-UA", "en-US" or "ru-RU".
[[nodiscard]] std::string currentLocale();

/// The start-up language: `stored` when it is "uk", "en" or "ru"; else the first of the
/// `preferred` languages (most wanted first, such as "de_DE.UTF-8" or "ru-RU") whose first two
/// letters, lower-cased, are one of those; else "en".
[[nodiscard]] std::string pickLanguage(const std::optional<std::string>& stored,
                                       const std::vector<std::string>& preferred);
/// The system's preferred languages: the entries of LANGUAGE (colon-separated), then the
/// locale of messages (LC_ALL, else LC_MESSAGES, else LANG).
[[nodiscard]] std::vector<std::string> systemLanguages();

/// The plain texts of the catalogue of `code` ("en" or "ru") as compiled in, keyed by the
/// Ukrainian source; an empty list for "uk". For tests and tools.
[[nodiscard]] const std::vector<std::pair<std::string, std::string>>& catalogue(
    std::string_view code);

}  // namespace quarnel
