/*
 * Pins down the text that passes between the program and a signing device: how an answer line
 * splits into id, status and payload, how bad bytes are replaced, how error codes turn into
 * messages and how signature payloads are decoded. Most tests are tables of input against expected
 * result, so a new case is a new row. Malformed payloads must raise a DeviceError with code
 * "proto", while a line that is not an answer just gives an empty optional. The message tests
 * switch the language of the whole process and put it back afterwards.
 */
#include "device/line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "core/translate.h"
#include "device/device_error.h"
#include "device/device_manager.h"
#include "device/device_signer.h"

namespace quarnel::device {
namespace {

// An answer is decimal digits, exactly one space, then OK or ERR followed by a space or the end of
// the line. Anything else, such as log output sharing the line, must give no answer rather than an
// error.
TEST(DeviceLine, RecognisesOnlyWholeAnswers) {
  struct Case {
    std::string line;
    bool answer;
    std::string id;
    bool ok;
    std::string result, code, detail;
  };
  // Only the one space after OK is a separator, so "12 OK  two  spaces " gives " two  spaces ":
  // the second leading space stays and the trailing one goes. For ERR the first word is the code,
  // and runs of spaces in the detail shrink to one.
  const std::vector<Case> cases = {
      {"7 OK", true, "7", true, "", "", ""},
      {"7 OK ", true, "7", true, "", "", ""},
      {"7 OK Quarnel 1.0.0 ready", true, "7", true, "Quarnel 1.0.0 ready", "", ""},
      {"12 OK  two  spaces ", true, "12", true, " two  spaces ", "", ""},
      {"7 ERR busy", true, "7", false, "", "busy", ""},
      {"7 ERR badtx fee too high", true, "7", false, "", "badtx", "fee too high"},
      {"7 ERR badtx  fee   too high", true, "7", false, "", "badtx", "fee too high"},
      {"7 ERR", true, "7", false, "", "", ""},
      {"007 OK", true, "007", true, "", "", ""},  // the id is kept as sent, so it matches no "7"
      {"7 OKAY", false, "", false, "", "", ""},
      {"7 ERRATA x", false, "", false, "", "", ""},
      {"7 ok", false, "", false, "", "", ""},
      {"7  OK", false, "", false, "", "", ""},
      {"7OK", false, "", false, "", "", ""},
      {" 7 OK", false, "", false, "", "", ""},
      {"x7 OK", false, "", false, "", "", ""},
      {"-7 OK", false, "", false, "", "", ""},
      {"7", false, "", false, "", "", ""},
      {"7 ", false, "", false, "", "", ""},
      {"", false, "", false, "", "", ""},
      {"OK", false, "", false, "", "", ""},
      {"I (312) main: ready", false, "", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto answer = parseAnswerLine(c.line);
    // A mismatch has to stop the test here, since the checks below read through the optional.
    ASSERT_EQ(answer.has_value(), c.answer);
    if (!answer) continue;
    EXPECT_EQ(answer->id, c.id);
    EXPECT_EQ(answer->ok, c.ok);
    EXPECT_EQ(answer->result, c.result);
    EXPECT_EQ(answer->code, c.code);
    EXPECT_EQ(answer->detail, c.detail);
  }
}

TEST(DeviceLine, IgnoresLinesLongerThanTheLinkKeepsWhole) {
  // The prefix "3 OK " takes 5 bytes, so this line is exactly at the limit and still counts. One
  // more byte turns it into a non-answer.
  std::string line = "3 OK " + std::string(kMaxDeviceLineBytes - 5, 'a');
  EXPECT_TRUE(parseAnswerLine(line).has_value());
  line += 'a';
  EXPECT_FALSE(parseAnswerLine(line).has_value());
}

TEST(DeviceLine, SanitisesBytesThatAreNotUtf8) {
  EXPECT_EQ(sanitizeUtf8("ok Привіт €𝄞"), "ok Привіт €𝄞");
  // The literal is split because a hex escape takes in every hex digit after it, so "\xffb" would
  // not be two characters.
  EXPECT_EQ(sanitizeUtf8(std::string("a\xff"
                                     "b",
                                     3)),
            "a\xEF\xBF\xBD"
            "b");
  // Each rejected byte gets its own U+FFFD, not each bad sequence: two bytes in give two marks
  // out, and the three surrogate bytes give three.
  EXPECT_EQ(sanitizeUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  EXPECT_EQ(sanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(sanitizeUtf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // cut short
  std::string dumped = dumpJson(Json(sanitizeUtf8(std::string("\x80\xfe\xf5", 3))));
  EXPECT_EQ(dumped, "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

// The chosen language outlives a test, and other tests compare Ukrainian text, so "uk" has to be
// restored even when a check fails.
class EnglishTexts : public ::testing::Test {
 protected:
  void SetUp() override { setLanguage("en"); }
  void TearDown() override { setLanguage("uk"); }
};

// A code without its own message, such as "overheat", falls back to the general one, and an empty
// detail must leave no trailing space.
TEST_F(EnglishTexts, EveryDeviceErrorHasItsMessage) {
  const std::vector<std::vector<std::string>> cases = {
      {"locked", "", "The device is locked: enter the PIN on it and try again"},
      {"noseed", "",
       "There is no wallet on the device yet: create or restore it on the device screen"},
      {"busy", "", "The device is busy: go back to its home screen and try again"},
      {"rejected", "", "Rejected on the device"},
      {"cancelled", "", "Cancelled"},
      {"badtx", "fee too high", "The device refused the transaction: fee too high"},
      {"badpath", "m/1", "The device does not sign for this address: m/1"},
      {"timeout", "", "The device did not answer in time"},
      {"closed", "", "Lost the connection to the device: reconnect the cable"},
      {"overheat", "at 90C", "Device error: overheat at 90C"},
      {"overheat", "", "Device error: overheat"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deviceErrorText(c[0], c[1]), c[2]);
    DeviceError error = makeDeviceError(c[0], c[1]);
    EXPECT_EQ(error.code(), c[0]);
    EXPECT_EQ(std::string(error.what()), c[2]);
  }
}

TEST(DeviceSignatureText, TakesExactly65BytesWithRecoveryZeroOrOne) {
  // 64 hex digits make 32 bytes each, so r, s and the recovery byte come to 65 bytes, or 130
  // digits.
  std::string r(64, 'a'), s(64, 'b');
  auto signature = parseDeviceSignature("  " + r + s + "01\r\n");
  EXPECT_EQ(signature.r[0], 0xaa);
  EXPECT_EQ(signature.s[31], 0xbb);
  EXPECT_EQ(signature.recovery, 1);
  EXPECT_EQ(parseDeviceSignature(r + s + "00").recovery, 0);
  EXPECT_EQ(parseDeviceSignature(std::string(128, 'F') + "00").r[0], 0xff);
  // In order: no recovery byte, recovery 2, recovery 27 (0x1b), an odd number of digits, 66 bytes,
  // a digit that is not hex, and nothing at all.
  for (const std::string& bad : {r + s, r + s + "02", r + s + "1b", r + s + "0", r + s + "0011",
                                 r + s + "0g", std::string()}) {
    SCOPED_TRACE(bad);
    try {
      (void)parseDeviceSignature(bad);
      ADD_FAILURE() << "accepted";
    } catch (const DeviceError& error) {
      EXPECT_EQ(error.code(), "proto");
      EXPECT_EQ(std::string(error.what()), translate("Пристрій дав невірний підпис"));
    }
  }
}

// Items keep the order of the answer, here 1 before 0, and are not sorted by index.
TEST(DeviceBtcSignatureText, ReadsItemsAndRefusesOddOnes) {
  auto items = parseDeviceBtcSignatures("1,02aa,3044 0,03bb,3045");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].index, 1u);
  EXPECT_EQ(items[0].publicKey, (Bytes{0x02, 0xaa}));
  EXPECT_EQ(items[0].signature, (Bytes{0x30, 0x44}));
  EXPECT_EQ(items[1].index, 0u);
  // One bad item spoils the whole answer. An index is plain digits without a sign, each item has
  // exactly three non-empty fields, and a doubled or leading space is refused because it makes an
  // empty item.
  for (std::string bad : std::vector<std::string>{
           "1a,02aa,3044", "-1,02aa,3044", "+1,02aa,3044", ",02aa,3044", "1,,3044", "1,02aa,",
           "1,02aa", "1,02aa,3044,00", "1,zz,3044", "1,02a,3044", "99999999999,02aa,3044",
           "0,02aa,3044  1,02aa,3044", "", " 0,02aa,3044"}) {
    SCOPED_TRACE(bad);
    try {
      (void)parseDeviceBtcSignatures(bad);
      ADD_FAILURE() << "accepted";
    } catch (const DeviceError& error) {
      EXPECT_EQ(error.code(), "proto");
      EXPECT_EQ(std::string(error.what()), translate("Пристрій відповів незрозуміло"));
    }
  }
}

}  // namespace
}  // namespace quarnel::device
