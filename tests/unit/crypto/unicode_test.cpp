/*
 * Pins the normalization of text to NFKC and NFKD, given and returned as UTF-8, and the refusal of
 * malformed input with a UserError.
 */
#include "crypto/unicode.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"

namespace quarnel::crypto {
namespace {

TEST(Unicode, NfkcFoldsCompatibilityFormsAndComposes) {
  EXPECT_EQ(nfkc("\ufb01").view(), "fi");                      // the "fi" ligature
  EXPECT_EQ(nfkc("\uff30\uff41\uff53\uff53").view(), "Pass");  // full-width letters
  EXPECT_EQ(nfkc("e\u0301").view(), "\u00e9");
  EXPECT_EQ(nfkc("\u00e9").view(), "\u00e9");
  EXPECT_EQ(nfkc("пароль").view(), "пароль");
  EXPECT_EQ(nfkc("").view(), "");
  // The explicit lengths carry the embedded NUL; built from a bare literal, both sides would end
  // after "a".
  EXPECT_EQ(nfkc(std::string("a\0b", 3)).view(), std::string_view("a\0b", 3));
}

TEST(Unicode, NfkdDecomposes) {
  EXPECT_EQ(nfkd("\u00e9").view(), "e\u0301");
  EXPECT_EQ(nfkd("\ufb01").view(), "fi");
  // UAX #15's example: long s with dot above, then dot below.
  EXPECT_EQ(nfkd("\u1e9b\u0323").view(), "s\u0323\u0307");
  EXPECT_EQ(nfkc("\u1e9b\u0323").view(), "\u1e69");
}

TEST(Unicode, InvalidUtf8IsAClearError) {
  // In order: an impossible byte, a cut-off sequence, a lead byte without its continuation, a
  // surrogate, an overlong "/", and U+110000, one past the last code point.
  for (const std::string text :
       {"\xff", "\xc3", "a\xc3(", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"}) {
    try {
      (void)nfkc(text);
      ADD_FAILURE() << "accepted invalid UTF-8";
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), "Недійсний текст UTF-8");
    }
    EXPECT_THROW((void)nfkd(text), UserError);
  }
}

}  // namespace
}  // namespace quarnel::crypto
