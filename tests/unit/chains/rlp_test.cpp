#include "chains/evm/rlp.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::evm {
namespace {

RlpItem str(std::string_view text) {
  return RlpItem::string(toBytes(text));
}

// The examples of the RLP definition (Ethereum wiki / yellow paper appendix B).
TEST(Rlp, PublishedExamplesEncodeAndDecodeBack) {
  struct Case {
    RlpItem item;
    const char* hex;
  };
  const RlpItem empty = RlpItem::list({});
  const Case cases[] = {
      {str("dog"), "83646f67"},
      {RlpItem::list({str("cat"), str("dog")}), "c88363617483646f67"},
      {str(""), "80"},
      {empty, "c0"},
      {RlpItem::string(Bytes{0x00}), "00"},
      {RlpItem::string(Bytes{0x0f}), "0f"},
      {RlpItem::string(Bytes{0x04, 0x00}), "820400"},
      {RlpItem::list(
           {empty, RlpItem::list({empty}), RlpItem::list({empty, RlpItem::list({empty})})}),
       "c7c0c1c0c3c0c1c0"},
      {str("Lorem ipsum dolor sit amet, consectetur adipisicing elit"),
       "b8384c6f72656d20697073756d20646f6c6f722073697420616d65742c20636f6e7365637465747572206164"
       "697069736963696e6720656c6974"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toHex(rlpEncode(c.item)), c.hex);
    auto decoded = rlpDecode(fromHex(c.hex));
    ASSERT_TRUE(decoded) << c.hex;
    EXPECT_EQ(*decoded, c.item) << c.hex;
  }
}

TEST(Rlp, IntegersAreMinimalBigEndian) {
  EXPECT_EQ(toHex(rlpEncodeUint(0)), "80");
  EXPECT_EQ(toHex(rlpEncodeUint(15)), "0f");
  EXPECT_EQ(toHex(rlpEncodeUint(127)), "7f");
  EXPECT_EQ(toHex(rlpEncodeUint(128)), "8180");
  EXPECT_EQ(toHex(rlpEncodeUint(1024)), "820400");
  EXPECT_THROW((void)rlpEncodeUint(-1), std::invalid_argument);
}

TEST(Rlp, LongListsUseTheLengthOfLength) {
  std::vector<Bytes> items(60, rlpEncodeUint(1));
  Bytes encoded = rlpEncodeList(items);
  EXPECT_EQ(toHex(Bytes(encoded.begin(), encoded.begin() + 2)), "f83c");
  auto decoded = rlpDecode(encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->items.size(), 60u);
}

TEST(Rlp, DecoderRefusesNonCanonicalAndBrokenInput) {
  const char* refused[] = {
      "",            // nothing
      "8100",        // a byte below 0x80 wrapped in a string header
      "817f",        // the same
      "b800",        // long form for a short string
      "b90001",      // long form with a leading zero in the length
      "83646f",      // string cut short
      "c883636174",  // list cut short
      "c0c0",        // bytes left over
      "f800",        // long list form for a short list
      "bf",          // length of length runs past the end
  };
  for (const char* hex : refused) EXPECT_FALSE(rlpDecode(fromHex(hex))) << hex;
  // Nesting beyond the limit.
  Bytes nested = {0xc0};
  for (std::size_t i = 0; i < kRlpMaxDepth + 1; ++i) nested = rlpEncodeList({nested});
  EXPECT_FALSE(rlpDecode(nested));
}

}  // namespace
}  // namespace quarnel::evm
