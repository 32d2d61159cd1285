/*
 * Pins the bytes that the TRON transaction code writes and the address text it accepts. The tests
 * fill a TronRawTransaction, by hand or through makeRawTransaction, compare the hex from encodeRaw
 * with a known message, and expect decodeRaw to give back an equal one. Others alter a good
 * encoding slightly and expect a refusal. The tests share hexAddress and no state, so their order
 * is free.
 */
#include <gtest/gtest.h>

#include "chains/evm/erc20.h"
#include "chains/tron/address.h"
#include "chains/tron/transaction.h"
#include "core/errors.h"
#include "crypto/hash.h"

namespace quarnel::tron {
namespace {

// The text must decode to no more bytes than a TronAddress holds, because the copy has no bound of
// its own; a shorter text would leave zeros at the end.
TronAddress hexAddress(std::string_view hex) {
  Bytes bytes = fromHex(hex);
  TronAddress out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// A TRX transfer as the TRON HTTP API documentation prints it (raw_data and raw_data_hex).
TEST(TronTransaction, PublishedTransferEncodesByteForByte) {
  TronRawTransaction raw;
  raw.refBlockBytes = {0x5e, 0x4b};
  const Bytes hash = fromHex("47c9dc89341b300d");
  std::copy(hash.begin(), hash.end(), raw.refBlockHash.begin());
  raw.expiration = 1591089627000;
  raw.timestamp = 1591089567635;
  raw.contract.type = ContractType::kTransfer;
  raw.contract.owner = hexAddress("41608f8da72479edc7dd921e4c30bb7e7cddbe722e");
  raw.contract.target = hexAddress("41e9d79cc47518930bc322d9bf7cddd260a0260a8d");
  raw.contract.amount = 1000;
  // The nested lengths have to agree: the transfer is 49 bytes (31) and its type URL 45 (2d),
  // which with their own tags and lengths make 98 (62), and with the type number 0801 in front 102
  // (66). The amount 1000 is the varint e807.
  const std::string expected =
      "0a025e4b220847c9dc89341b300d40f8fed3a2a72e5a66080112620a2d747970652e676f6f676c65617069732e"
      "636f6d2f70726f746f636f6c2e5472616e73666572436f6e747261637412310a1541608f8da72479edc7dd921e"
      "4c30bb7e7cddbe722e121541e9d79cc47518930bc322d9bf7cddd260a0260a8d18e8077093afd0a2a72e";
  const Bytes bytes = encodeRaw(raw);
  EXPECT_EQ(toHex(bytes), expected);
  EXPECT_EQ(txid(bytes), toHex(crypto::sha256(bytes)));
  EXPECT_EQ(decodeRaw(bytes), raw);
}

TEST(TronTransaction, BlockReferenceAndExpiration) {
  // Only the low two bytes of the block number are kept, so 0x1234abcd gives abcd, and the hash
  // part is bytes 8 to 15 of the block id. The expiration is the block's time plus 600000 ms,
  // whatever timestamp is passed.
  TronBlockRef block{0x1234abcd, "00000000012345678899aabbccddeeff0011223344556677ffffffffffffffff",
                     1700000000000};
  TronContract contract;
  contract.type = ContractType::kWithdrawExpireUnfreeze;
  contract.owner = hexAddress("41608f8da72479edc7dd921e4c30bb7e7cddbe722e");
  TronRawTransaction raw = makeRawTransaction(block, 1700000001234, contract, std::nullopt);
  EXPECT_EQ(toHex(raw.refBlockBytes), "abcd");
  EXPECT_EQ(toHex(raw.refBlockHash), "8899aabbccddeeff");
  EXPECT_EQ(raw.expiration, 1700000600000);
  EXPECT_EQ(raw.timestamp, 1700000001234);
  // The text stays 64 characters long, so its length alone does not give it away; fromHex would
  // accept the prefix and return 31 bytes.
  block.blockId = "0x" + block.blockId.substr(2);
  EXPECT_THROW((void)makeRawTransaction(block, 0, contract, std::nullopt), std::invalid_argument);
  block.blockId = "abcd";
  EXPECT_THROW((void)makeRawTransaction(block, 0, contract, std::nullopt), std::invalid_argument);
}

// Every contract the wallet writes: the contract bytes as the field table gives them, the fee
// limit only on smart-contract calls, and a decode that gives back the same message.
TEST(TronTransaction, EachContractLayout) {
  const TronAddress owner = hexAddress("41608f8da72479edc7dd921e4c30bb7e7cddbe722e");
  const TronAddress token = hexAddress("41a614f803b6fd780986a42c78ec9c7f77e6ded13c");
  const std::string ownerHex = "0a1541608f8da72479edc7dd921e4c30bb7e7cddbe722e";
  struct Case {
    TronContract contract;
    std::optional<std::int64_t> feeLimit;
    std::string name;
    std::string value;  // hex of the encoded contract
  };
  // Built ahead of the table because its row needs trigger.data. The call data is a 4-byte
  // selector and two 32-byte words, 68 bytes, hence the 44 after tag 22. The zero amount leaves no
  // field in the bytes.
  TronContract trigger{ContractType::kTriggerSmartContract,       owner,          token, 0,
                       evm::erc20Approve(accountBytes(token), 0), kResourceEnergy};
  const Case cases[] = {
      {{ContractType::kFreezeBalanceV2, owner, {}, 2000000, {}, kResourceEnergy},
       std::nullopt,
       "FreezeBalanceV2Contract",
       ownerHex + "1080897a" + "1801"},
      {{ContractType::kUnfreezeBalanceV2, owner, {}, 1, {}, kResourceEnergy},
       std::nullopt,
       "UnfreezeBalanceV2Contract",
       ownerHex + "1001" + "1801"},
      {{ContractType::kWithdrawExpireUnfreeze, owner, {}, 0, {}, kResourceEnergy},
       std::nullopt,
       "WithdrawExpireUnfreezeContract",
       ownerHex},
      {trigger, 150000000, "TriggerSmartContract",
       ownerHex + "121541a614f803b6fd780986a42c78ec9c7f77e6ded13c" + "2244" + toHex(trigger.data)},
  };
  for (const Case& c : cases) {
    TronRawTransaction raw;
    raw.expiration = 1;
    raw.timestamp = 2;
    raw.contract = c.contract;
    raw.feeLimit = c.feeLimit;
    const Bytes bytes = encodeRaw(raw);
    const std::string typeUrl = toHex(asBytes("type.googleapis.com/protocol." + c.name));
    const std::string hex = toHex(bytes);
    // The length is written as a single byte, which is right only below 128; the longest value
    // here is 23 + 23 + 2 + 68 = 116 bytes.
    EXPECT_NE(hex.find(typeUrl + "12" +
                       toHex(Bytes{static_cast<std::uint8_t>(c.value.size() / 2)}) + c.value),
              std::string::npos)
        << c.name;
    // timestamp 2, then the fee limit of 150000000 sun only where it is set
    EXPECT_TRUE(hex.ends_with(c.feeLimit ? "7002900180a3c347" : "7002")) << c.name;
    EXPECT_EQ(decodeRaw(bytes), raw) << c.name;
  }
}

TEST(TronTransaction, NegativeNumbersAreRefused) {
  TronRawTransaction raw;
  raw.contract.type = ContractType::kTransfer;
  raw.contract.amount = -1;
  try {
    (void)encodeRaw(raw);
    FAIL() << "encoded a negative amount";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "negative varint");
  }
  Bytes out;
  EXPECT_THROW(appendVarint(out, -5), std::invalid_argument);
  // The vector is the one from the refused call, so the result also shows that -5 left nothing
  // behind. 63 one bits make nine groups of seven: eight ff and a final 7f.
  appendVarint(out, INT64_MAX);
  EXPECT_EQ(toHex(out), "ffffffffffffffff7f");
}

TEST(TronTransaction, DecoderTakesOnlyWhatTheEncoderWrites) {
  TronRawTransaction raw;
  raw.contract.type = ContractType::kTransfer;
  raw.contract.amount = 5;
  raw.expiration = 300;
  raw.timestamp = 200;
  const Bytes good = encodeRaw(raw);
  ASSERT_TRUE(decodeRaw(good));
  auto withTail = good;
  withTail.push_back(0x00);
  EXPECT_FALSE(decodeRaw(withTail));
  auto cut = good;
  // The timestamp 200 ends the message as c801; without the 01, the top bit of c8 promises a byte
  // that never comes.
  cut.pop_back();
  EXPECT_FALSE(decodeRaw(cut));
  // The expiration 300 as a longer varint than needed (ac 82 00 instead of ac 02).
  std::string hex = toHex(good);
  const auto at = hex.find("40ac02");
  ASSERT_NE(at, std::string::npos);
  std::string padded = hex;
  // The expiration lies at the top level of the message, so no enclosing length changes and the
  // longer varint is the only difference.
  padded.replace(at, 6, "40ac8200");
  EXPECT_FALSE(decodeRaw(fromHex(padded)));
  // Another contract type number under the transfer's type URL.
  std::string retyped = hex;
  retyped.replace(retyped.find("0801"), 4, "0802");
  EXPECT_FALSE(decodeRaw(fromHex(retyped)));
  // A negative number (ten-byte varint of 2^63).
  std::string negative = hex;
  negative.replace(at, 6, "4080808080808080808001");
  EXPECT_FALSE(decodeRaw(fromHex(negative)));
  EXPECT_FALSE(decodeRaw({}));
}

TEST(TronTransaction, SignedEnvelope) {
  const Bytes raw = fromHex("0a025e4b");
  const Bytes sig(65, 0x11);
  EXPECT_EQ(toHex(encodeSigned(raw, sig)), "0a040a025e4b1241" + toHex(sig));
}

TEST(TronAddress, DecodingAndEncoding) {
  const auto usdt = decodeTronAddress("  TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t \t");
  ASSERT_TRUE(usdt);
  EXPECT_EQ(toHex(*usdt), "41a614f803b6fd780986a42c78ec9c7f77e6ded13c");
  EXPECT_EQ(encodeTronAddress(*usdt), "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t");
  EXPECT_FALSE(isTronAddress("TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6u"));  // checksum
  EXPECT_FALSE(isTronAddress("1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2"));  // 21 bytes, version 0
  EXPECT_FALSE(isTronAddress(""));
  EXPECT_THROW((void)requireTronAddress("0xa614f803b6fd780986a42c78ec9c7f77e6ded13c"), UserError);
}

}  // namespace
}  // namespace quarnel::tron
