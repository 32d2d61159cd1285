/*
 * Checks the hash functions against published answers: SHA-2 and its double form, HMAC,
 * Keccak-256, RIPEMD-160 and HASH160. Short answers are written in the tests, while the longer
 * Keccak and RIPEMD lists come from a shared vector file whose inputs caseText rebuilds.
 */
#include "crypto/hash.h"

#include <gtest/gtest.h>

#include <string>

#include "core/hex.h"
#include "crypto/keccak.h"
#include "crypto/ripemd160.h"
#include "vectors.h"

namespace quarnel::crypto {
namespace {

TEST(Sha2, KnownAnswers) {
  // FIPS 180-2 examples and the double hash of the empty string.
  EXPECT_EQ(toHex(sha256(asBytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(
      toHex(sha512(asBytes("abc"))),
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
      "a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  // The second round hashes the 32 raw bytes of the first digest, not its hex text.
  EXPECT_EQ(toHex(sha256d({})), "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");
}

TEST(Hmac, Rfc4231Cases) {
  // Test case 2 (short key) and test case 6 (key longer than the block, hashed first).
  EXPECT_EQ(toHex(hmacSha256(asBytes("Jefe"), asBytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(
      toHex(hmacSha512(asBytes("Jefe"), asBytes("what do ya want for nothing?"))),
      "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65"
      "f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
  // 131 bytes exceed the block of both hashes, 64 bytes for SHA-256 and 128 for SHA-512, so one
  // key tests the hashed-key route in each.
  const Bytes longKey(131, 0xaa);
  const auto data = asBytes("Test Using Larger Than Block-Size Key - Hash Key First");
  EXPECT_EQ(toHex(hmacSha256(longKey, data)),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(
      toHex(hmacSha512(longKey, data)),
      "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd221"
      "5d6a1e5295e64f73f63f0aec8b915a985d786598");
  // The buffer starts as zeros, so the overload that writes into it cannot pass by leaving it
  // untouched.
  Hash512 into{};
  hmacSha512(longKey, data, into);
  EXPECT_EQ(into, hmacSha512(longKey, data));
}

// Repeated-character inputs are written as {"repeat", "count"} in the vector files.
std::string caseText(const nlohmann::json& c) {
  if (c.contains("text")) return c["text"].get<std::string>();
  // Only the first byte of "repeat" is used: "a" with a count of 200 gives 200 times 'a'. Keeping
  // long inputs in this form keeps the vector file short.
  return std::string(c["count"].get<std::size_t>(), c["repeat"].get<std::string>()[0]);
}

// Keccak-256 and SHA3-256 share the permutation and differ in the padding byte, 0x01 against 0x06,
// so a mix-up changes each digest.
TEST(Keccak256, KnownAnswersUseKeccakPaddingNotSha3) {
  // Includes inputs on both sides of the 136-byte rate and several blocks long.
  const auto vectors = test::readVectors("hashes.json");
  for (const auto& c : vectors["keccak256"]) {
    const std::string text = caseText(c);
    // The failure message shows the length and at most 40 characters, since an input may be
    // several blocks long.
    EXPECT_EQ(toHex(keccak256(asBytes(text))), c["hash"].get<std::string>())
        << text.size() << " bytes: " << text.substr(0, 40);
  }
}

TEST(Ripemd160, KnownAnswers) {
  const auto vectors = test::readVectors("hashes.json");
  for (const auto& c : vectors["ripemd160"]) {
    const std::string text = caseText(c);
    EXPECT_EQ(toHex(ripemd160(asBytes(text))), c["hash"].get<std::string>()) << text.substr(0, 40);
  }
}
// HASH160 is RIPEMD-160 over the SHA-256 digest, here of a 33-byte compressed public key.
TEST(Hash160, OfTheBitcoinWikiKey) {
  EXPECT_EQ(
      toHex(hash160(fromHex("0250863ad64a87ae8a2fe83c1af1a8403cb53f53e486d8511dad8a04887e5b2352"))),
      "f54a5851e9372b87810a8e60cdd2e7cfd80b6e31");
}

}  // namespace
}  // namespace quarnel::crypto
