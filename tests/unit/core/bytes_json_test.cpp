/*
 * Covers the helpers that turn outside text into bytes and JSON values: hex in both directions,
 * the readers for single JSON fields, and the parsers with their dump. The cases pair accepted
 * input with near misses, since the refusals and their wording matter as much as the results. Each
 * test builds its own input and shares nothing with the others.
 */
#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/json.h"

namespace quarnel {
namespace {

TEST(Hex, RoundTripsAndRefusesBadText) {
  Bytes bytes{0x00, 0x01, 0xab, 0xff};
  EXPECT_EQ(toHex(bytes), "0001abff");
  EXPECT_EQ(fromHex("0001ABff"), bytes);
  EXPECT_EQ(fromHex("0x0001abff"), bytes);
  EXPECT_EQ(fromHex("0X0001abff"), bytes);
  EXPECT_EQ(fromHex(""), Bytes{});
  EXPECT_EQ(fromHex("0x"), Bytes{});
  // Odd digit counts, letters outside a-f, blanks, a second prefix and a sign are refused as a
  // whole. tryFromHex reports this as no value and fromHex by throwing, and both must agree on
  // each text.
  for (const char* bad : {"0", "0x0", "zz", "0x0g", " 00", "00 ", "0x0x00", "+0"}) {
    EXPECT_FALSE(tryFromHex(bad)) << bad;
    EXPECT_THROW((void)fromHex(bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(concat({fromHex("01"), Bytes{}, fromHex("0203")}), fromHex("010203"));
  EXPECT_EQ(toHex(asBytes("Az")), "417a");
}

TEST(JsonFields, ReadersNameTheFaultyField) {
  Json args = Json::parse(
      R"({"s": "x", "i": 7, "f": 1.5, "b": true, "n": null, "big": 18446744073709551615})");
  EXPECT_EQ(requireString(args, "s"), "x");
  EXPECT_EQ(requireInt(args, "i", 0, 10), 7);
  EXPECT_EQ(requireNumber(args, "f"), 1.5);
  EXPECT_EQ(requireNumber(args, "i"), 7.0);
  EXPECT_TRUE(requireBool(args, "b"));
  EXPECT_FALSE(optionalString(args, "n"));
  EXPECT_FALSE(optionalInt(args, "missing"));
  // Runs one reader and gives the text of its error. Only std::invalid_argument is caught, so a
  // reader that throws another type fails the test instead of matching a message.
  auto message = [&](auto read) -> std::string {
    try {
      read();
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message([&] { (void)requireString(args, "i"); }), "field 'i' must be a string");
  // A null counts as a missing field, not as one of the wrong type; optionalString above treats it
  // the same way.
  EXPECT_EQ(message([&] { (void)requireString(args, "n"); }), "field 'n' is missing");
  EXPECT_EQ(message([&] { (void)requireInt(args, "f"); }), "field 'f' must be an integer");
  EXPECT_EQ(message([&] { (void)requireInt(args, "b"); }), "field 'b' must be an integer");
  EXPECT_EQ(message([&] { (void)requireInt(args, "s"); }), "field 's' must be an integer");
  EXPECT_EQ(message([&] { (void)requireInt(args, "i", 0, 5); }),
            "field 'i' must be between 0 and 5");
  // 18446744073709551615 is 2^64 - 1, above the largest signed 64-bit value. It must be refused
  // even without bounds in the call, rather than wrap to -1.
  EXPECT_EQ(message([&] { (void)requireInt(args, "big"); }), "field 'big' is out of range");
  EXPECT_EQ(message([&] { (void)requireNumber(args, "s"); }), "field 's' must be a number");
  EXPECT_EQ(message([&] { (void)requireBool(args, "i"); }), "field 'i' must be true or false");
  EXPECT_EQ(message([&] { (void)requireString(Json::array(), "s"); }), "expected a JSON object");
}

TEST(JsonText, ParseRefusesAnythingButOneValueAndDumpNeverThrows) {
  EXPECT_EQ(*parseJson(R"({"b":1,"a":2})"), Json::parse(R"({"b":1,"a":2})"));
  EXPECT_EQ(parseJson(R"({"b":1,"a":2})")->dump(), R"({"b":1,"a":2})");  // order kept
  for (std::string bad : {"", "{", "{} {}", "[1,]", "nul", "\"\xff\"", "\"\xc3\"", "{'a':1}"}) {
    EXPECT_FALSE(parseJson(bad)) << bad;
  }
  // The value takes the invalid byte unchecked, so the fault only shows on dumping, where U+FFFD
  // (ef bf bd) replaces it.
  Json broken = std::string("a\xff");
  EXPECT_EQ(dumpJson(broken), "\"a\xef\xbf\xbd\"");
}

// The library stops at a NUL byte as if the text ended there.
TEST(JsonText, ANulByteAnywhereIsRefused) {
  using namespace std::string_literals;
  for (const std::string& bad :
       {"{}\0"s, "{\"a\":1}\0garbage"s, "\0{}"s, "{\"a\":\"x\0y\"}"s, "[1\0]"s}) {
    // Prints the NUL bytes in escaped form, so that a failing case can be told from the others.
    SCOPED_TRACE(testing::PrintToString(bad));
    EXPECT_FALSE(parseJson(bad));
    EXPECT_FALSE(parseJsonUniqueKeys(bad));
  }
  EXPECT_EQ(parseJson(R"({"a":"x\u0000y"})")->at("a").get<std::string>(), "x\0y"s);  // escaped
}

TEST(JsonText, UniqueKeysRefusesAKeyTwiceInAnyObject) {
  struct Case {
    const char* text;
    std::optional<std::string> repeated;  // nothing: parses
  };
  const Case cases[] = {
      {R"({"vaults": {"a": 1}, "accounts": [], "vaults": {}})", "vaults"},
      {R"({"settings": {"mode": "mainnet", "mode": "testnet"}})", "mode"},
      {R"({"book": [{"id": 1}, {"id": 2, "name": "x", "id": 3}]})", "id"},
      {R"({"a": 1, "\u0061": 2})", "a"},  // the same key once escaped
      {R"({"": 1, "": 2})", ""},
      // The same key in sibling and nested objects is no repeat.
      {R"({"id": 1, "x": {"id": 2, "y": {"id": 3}}, "z": [{"id": 4}, {"id": 5}]})", std::nullopt},
      {R"({"a": 1, "A": 2, "a ": 3})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::string> repeated;
    auto parsed = parseJsonUniqueKeys(c.text, &repeated);
    EXPECT_EQ(repeated, c.repeated);
    // A repeat and a parsed value exclude each other, so callers never get an object from which
    // one of two equal keys was silently dropped.
    EXPECT_EQ(parsed.has_value(), !c.repeated);
    if (parsed) {
      EXPECT_EQ(*parsed, *parseJson(c.text));
    }
  }
  std::optional<std::string> repeated;
  EXPECT_FALSE(parseJsonUniqueKeys("{\"a\": 1, \"a\": ", &repeated));  // broken: no key named
  EXPECT_FALSE(repeated);
}

}  // namespace
}  // namespace quarnel
