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
  auto message = [&](auto read) -> std::string {
    try {
      read();
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message([&] { (void)requireString(args, "i"); }), "field 'i' must be a string");
  EXPECT_EQ(message([&] { (void)requireString(args, "n"); }), "field 'n' is missing");
  EXPECT_EQ(message([&] { (void)requireInt(args, "f"); }), "field 'f' must be an integer");
  EXPECT_EQ(message([&] { (void)requireInt(args, "b"); }), "field 'b' must be an integer");
  EXPECT_EQ(message([&] { (void)requireInt(args, "s"); }), "field 's' must be an integer");
  EXPECT_EQ(message([&] { (void)requireInt(args, "i", 0, 5); }),
            "field 'i' must be between 0 and 5");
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
  Json broken = std::string("a\xff");
  EXPECT_EQ(dumpJson(broken), "\"a\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace quarnel
