/*
 * Feeds text to checkName and checkApiKey and compares the refusal, if there is one, with the
 * exact message expected. The helper turns a UserError into its text and acceptance into "", so
 * accepted and refused input share one table. Messages depend on the current language, which is
 * global state: the tables expect Ukrainian, and a test that switches language has to switch back.
 */
#include "wallet/names.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/translate.h"

namespace quarnel {
namespace {

// The refusal's text, or "" when the text is accepted.
template <class Check>
std::string refusal(Check check, const std::string& text) {
  // The label "name" is what the expected messages start with. Only UserError is caught, so an
  // exception of another type fails the test instead of passing for a refusal.
  try {
    check(text, "name");
  } catch (const UserError& e) {
    return e.what();
  }
  return "";
}

TEST(Names, LengthCountsUtf16UnitsAndControlAndDirectionCharactersAreRefused) {
  const std::string tooLong = "name: не більше 40 символів";
  const std::string unprintable =
      "name: лише друковані символи, без керівних і знаків напрямку тексту";
  // Both strings sit exactly on the limit of 40 units though each is 80 bytes long: 40 letters of
  // one unit, or 20 emoji of two. One more character makes 41 and is refused.
  std::string cyrillic40;
  for (int i = 0; i < 40; ++i) cyrillic40 += "ж";
  std::string emoji20;
  for (int i = 0; i < 20; ++i) emoji20 += "🙂";  // two UTF-16 units each
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"", ""},
      {"Мама · Binance 🙂", ""},
      {std::string(40, 'a'), ""},
      {cyrillic40, ""},
      {emoji20, ""},
      {std::string(41, 'a'), tooLong},
      {cyrillic40 + "ж", tooLong},
      {emoji20 + "a", tooLong},
      {std::string(500 * 1024, 'a'), tooLong},
      {std::string("a\0b", 3), unprintable},
      {"tab\there", unprintable},
      {"line\r\nbreak", unprintable},
      {"del\x7f", unprintable},
      {"c1\xc2\x85", unprintable},  // U+0085
      {"\u202Aembedded", unprintable},
      {"Savings\u202Egnp.exe", unprintable},  // the override that shows "exe.png"
      {"\u2066isolate\u2069", unprintable},
      {"\u2068first strong", unprintable},
      {"\xff\xfe", unprintable},      // not UTF-8
      {"\xc0\xaf", unprintable},      // overlong "/"
      {"\xed\xa0\x80", unprintable},  // a lone surrogate
      {"\u200Ezero-width mark", ""},  // marks that cannot reorder text stay allowed
  };
  for (const Case& c : cases) {
    // Cut to 20 bytes because one row is 500 KiB long and would flood the output of a failure.
    SCOPED_TRACE(c.name.substr(0, 20));
    EXPECT_EQ(refusal(checkName, c.name), c.error);
  }
  setLanguage("en");
  EXPECT_EQ(refusal(checkName, std::string(41, 'a')), "name: at most 40 characters");
  // Put back so that tests run later in this process still see Ukrainian messages.
  setLanguage("uk");
}

TEST(ApiKeys, OnlyVisibleAsciiThatAHeaderCarries) {
  const std::string refused =
      "name: від 1 до 200 видимих символів ASCII, без пробілів і керівних символів";
  struct Case {
    std::string key;
    bool ok;
  };
  // The lengths 200 and 201 bracket the limit. A line break inside a key could begin a second
  // header, so it is refused, and the row with a NUL passes its length of 4 because the
  // constructor would otherwise stop at the NUL.
  const Case cases[] = {
      {"9f2c1d3e-aaaa-4bbb-8ccc-0123456789ab", true},
      {"ABCdef_123.~!$", true},
      {std::string(200, 'k'), true},
      {std::string(201, 'k'), false},
      {std::string(500 * 1024, 'k'), false},
      {"", false},
      {"key\r\nX-Injected: 1", false},
      {std::string("key\0", 4), false},
      {"two words", false},
      {"ключ", false},
      {"key\x7f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.substr(0, 20));
    EXPECT_EQ(refusal(checkApiKey, c.key), c.ok ? "" : refused);
  }
}

}  // namespace
}  // namespace quarnel
