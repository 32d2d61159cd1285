/*
 * Checks the exact bytes of EVM transactions, ERC-20 call data and typed addresses. The vector
 * tests fill an EvmTx from stored texts, hash it with sighash, sign the digest and compare the
 * encoded result, so a slip in one step shows up as different bytes. The other tests use small
 * hand-made values to pin the edges: signature recovery ids, the gas limit's range, 256-bit words,
 * and which spellings of an address are accepted.
 */
#include <gtest/gtest.h>

#include "../crypto/vectors.h"
#include "chains/big_endian.h"
#include "chains/evm/address.h"
#include "chains/evm/erc20.h"
#include "chains/evm/rlp.h"
#include "chains/evm/transaction.h"
#include "crypto/secp256k1.h"

namespace quarnel::evm {
namespace {

using crypto::test::readVectors;

// The recovery id is kept beside r and s because encodeSigned derives v or the parity field from
// it. The comparisons with stored signatures hold only while signing is deterministic; a random
// nonce would change r and s on each run.
EvmSignature signDigest(const crypto::Hash256& digest, const Bytes& key) {
  auto sig = crypto::signRecoverable(digest, key);
  return {sig.r, sig.s, sig.recid};
}

// Dereferences the result unchecked, so it is only for addresses known to be valid.
crypto::EvmAddress address(std::string_view text) {
  return *parseTypedEvmAddress(text);
}

TEST(EvmTransaction, Eip155Example) {
  const auto v = readVectors("eip155.json");
  EvmTx tx;
  tx.type = "legacy";
  tx.chainId = v["tx"]["chainId"];
  tx.nonce = Amount(v["tx"]["nonce"].get<std::string>());
  tx.gasPrice = Amount(v["tx"]["gasPrice"].get<std::string>());
  tx.gas = Amount(v["tx"]["gas"].get<std::string>());
  tx.to = address(v["tx"]["to"].get<std::string>());
  tx.value = Amount(v["tx"]["value"].get<std::string>());
  EXPECT_EQ(toHex(encodeUnsigned(tx)), v["signingData"]);
  EXPECT_EQ(toHex(sighash(tx)), v["signingHash"]);

  EvmSignature sig = signDigest(sighash(tx), fromHex(v["privateKey"].get<std::string>()));
  // The vector stores r and s as decimal numbers, while the signature holds 32 big-endian bytes.
  EXPECT_EQ(fromBigEndian(sig.r).str(), v["r"]);
  EXPECT_EQ(fromBigEndian(sig.s).str(), v["s"]);
  // The EIP-155 rule, which ties a signature to one chain: chain 1 gives 37 or 38.
  EXPECT_EQ(tx.chainId * 2 + 35 + sig.recovery, v["v"].get<int>());
  EXPECT_EQ(toHex(encodeSigned(tx, sig)), v["signed"]);
}

TEST(EvmTransaction, Eip1559Vectors) {
  const auto v = readVectors("eip1559.json");
  const Bytes key = fromHex(v["privateKey"].get<std::string>());
  // Guards against a shortened vector file, with which the loop would pass while checking little
  // or nothing.
  ASSERT_EQ(v["cases"].size(), 10u);
  for (const auto& c : v["cases"]) {
    EvmTx tx;
    tx.type = "eip1559";
    tx.chainId = v["chainId"];
    tx.nonce = Amount(c["nonce"].get<std::string>());
    tx.value = Amount(c["value"].get<std::string>());
    tx.gas = Amount(c["gas"].get<std::string>());
    tx.maxFeePerGas = Amount(c["maxFeePerGas"].get<std::string>());
    tx.maxPriorityFeePerGas = Amount(c["maxPriorityFeePerGas"].get<std::string>());
    tx.to = address(c["to"].get<std::string>());
    const std::string expected = c["signed"];
    EXPECT_EQ(toHex(encodeSigned(tx, signDigest(sighash(tx), key))), expected);
    // The unsigned form is the signed list without its last three fields.
    auto signedList = rlpDecode(ByteView(fromHex(expected)).subspan(1));
    ASSERT_TRUE(signedList);
    RlpItem unsignedList = *signedList;
    // A signed EIP-1559 list has 12 fields; the last three are the y parity, r and s. The type
    // byte 02 stands outside the list, so it is skipped before decoding and put back below.
    unsignedList.items.resize(9);
    EXPECT_EQ(toHex(encodeUnsigned(tx)), "02" + toHex(rlpEncode(unsignedList)));
  }
}

TEST(EvmTransaction, LegacyVOnBnbSmartChainAndAbsentDataEqualsEmpty) {
  EvmTx tx;
  tx.type = "legacy";
  tx.chainId = 56;
  tx.nonce = 0;
  tx.gasPrice = 0;
  tx.gas = 60000;
  tx.to = address("0x55d398326f99059ff775485246999027b3197955");
  // Copied before data is set, so the two transactions differ only in absent against empty data.
  EvmTx withEmptyData = tx;
  withEmptyData.data = Bytes{};
  EXPECT_EQ(encodeUnsigned(tx), encodeUnsigned(withEmptyData));
  EvmSignature sig;
  // The arrays are big-endian, so setting the last byte makes r = 1 and s = 2.
  sig.r[31] = 1;
  sig.s[31] = 2;
  for (int recovery : {0, 1}) {
    sig.recovery = recovery;
    auto decoded = rlpDecode(encodeSigned(tx, sig));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->items.size(), 9u);
    // Fields 6, 7 and 8 are v, r and s. For chain 56, v is 147 or 148.
    EXPECT_EQ(fromBigEndian(decoded->items[6].bytes), 56 * 2 + 35 + recovery);
    EXPECT_EQ(toHex(decoded->items[7].bytes), "01");  // r as an integer, no leading zeros
  }
  // Only 0 and 1 fit the v rule. 2 would give 149, which is also chain 57 with recovery 0, so it
  // has to be refused.
  sig.recovery = 2;
  EXPECT_THROW((void)encodeSigned(tx, sig), std::invalid_argument);
  tx.type = "eip2930";
  EXPECT_THROW((void)encodeUnsigned(tx), std::invalid_argument);
  // Back to a valid type, so that the gas limit is the only reason left to refuse. 2^64 is the
  // first value beyond 64 bits.
  tx.type = "legacy";
  tx.gas = Amount(1) << 64;
  EXPECT_THROW((void)encodeUnsigned(tx), std::invalid_argument);
}

TEST(EvmTransaction, PlanRecordShowsTheFieldsOfItsType) {
  EvmTx tx;
  tx.chainId = 1;
  tx.nonce = 7;
  tx.to = address("0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359");
  tx.value = Amount("1000000000000000000");
  tx.gas = 21000;
  tx.maxFeePerGas = 30;
  tx.maxPriorityFeePerGas = 2;
  // The type was not set above, so eip1559 is the default. Absent data leaves no key, and amounts
  // are written as text, since they can exceed what a JSON number holds exactly.
  EXPECT_EQ(
      dumpJson(evmTxJson(tx)),
      R"({"type":"eip1559","chainId":1,"nonce":"7","to":"0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359","value":"1000000000000000000","gas":"21000","maxFeePerGas":"30","maxPriorityFeePerGas":"2"})");
  // The two EIP-1559 fees are still set on tx but must not appear in a legacy record, which shows
  // gasPrice instead.
  tx.type = "legacy";
  tx.gasPrice = 5;
  tx.data = fromHex("095ea7b3");
  EXPECT_EQ(
      dumpJson(evmTxJson(tx)),
      R"({"type":"legacy","chainId":1,"nonce":"7","to":"0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359","value":"1000000000000000000","data":"0x095ea7b3","gas":"21000","gasPrice":"5"})");
}

TEST(Erc20, CallDataOfTheThreeCalls) {
  const auto to = address("0x3535353535353535353535353535353535353535");
  // A 4-byte selector and two 32-byte words, the address and the amount, both padded on the left;
  // 1000000 is 0xf4240.
  EXPECT_EQ(toHex(erc20Transfer(to, 1000000)),
            "a9059cbb0000000000000000000000003535353535353535353535353535353535353535"
            "00000000000000000000000000000000000000000000000000000000000f4240");
  // Approving zero withdraws an allowance, and the zero still takes a full word.
  EXPECT_EQ(toHex(erc20Approve(to, 0)),
            "095ea7b30000000000000000000000003535353535353535353535353535353535353535"
            "0000000000000000000000000000000000000000000000000000000000000000");
  EXPECT_EQ(toHex(erc20BalanceOf(to)),
            "70a082310000000000000000000000003535353535353535353535353535353535353535");
  // The largest value a word can hold. Amount itself can go higher, so uintWord has to refuse the
  // next one rather than cut it to zero.
  const Amount max = (Amount(1) << 256) - 1;
  EXPECT_EQ(toHex(uintWord(max)), std::string(64, 'f'));
  EXPECT_THROW((void)uintWord(max + 1), std::invalid_argument);
}

TEST(EvmAddress, OneCaseOrTheChecksummedMixedCaseIsAcceptedAndShownChecksummed) {
  struct Case {
    const char* text;
    bool valid;
    bool wrongChecksum;
  };
  // Spaces around the address are dropped, but one inside makes it invalid, and the prefix must be
  // a lower-case 0x even when the digits are all capitals.
  const Case cases[] = {
      {"0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359", true, false},
      {"  0xFB6916095CA1DF60BB79CE92CE3EA74C37C5D359\n", true, false},
      {"0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359", true, false},
      {"0x22f97154B7838e19a318D03842d0dD6EABa6060F", true, false},
      // Mixed case that the EIP-55 checksum does not confirm: a mistyped address.
      {"0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d35A", false, true},
      {"0x22f97154B7838e19a318d03842D0dD6eAbA6060F", false, true},
      {" 0xfb6916095ca1df60bb79ce92ce3ea74c37c5d35A ", false, true},
      {"0Xfb6916095ca1df60bb79ce92ce3ea74c37c5d359", false, false},
      {"fb6916095ca1df60bb79ce92ce3ea74c37c5d359", false, false},
      {"0xfb6916095ca1df60bb79ce92ce3ea74c37c5d35", false, false},
      {"0xfb6916095ca1df60bb79ce92ce3ea74c37c5d3599", false, false},
      {"0xfb6916095ca1df60bb79ce92ce3ea74c37c5d35g", false, false},
      {"0xfb6916095ca1df60 bb79ce92ce3ea74c37c5d359", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isEvmAddress(c.text), c.valid) << c.text;
    EXPECT_EQ(parseTypedEvmAddress(c.text).has_value(), c.valid) << c.text;
    // True only for a well-formed address in unconfirmed mixed case. Malformed text gives false,
    // which lets callers choose between the two error messages.
    EXPECT_EQ(hasWrongChecksum(c.text), c.wrongChecksum) << c.text;
  }
  EXPECT_TRUE(isZeroAddress(*parseTypedEvmAddress("0x" + std::string(40, '0'))));
  // A single non-zero digit at the very end is enough to make it an ordinary address.
  EXPECT_FALSE(isZeroAddress(*parseTypedEvmAddress("0x" + std::string(39, '0') + "1")));
  EXPECT_EQ(checksumTyped(" 0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359 "),
            "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359");
}

}  // namespace
}  // namespace quarnel::evm
