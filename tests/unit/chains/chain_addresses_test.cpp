/*
 * Builds account xpubs from a fixed seed phrase, then checks the addresses chainAddresses reads
 * out of an account record and the malformed records it must refuse.
 */
#include <gtest/gtest.h>

#include "chains/network.h"
#include "crypto/base58.h"
#include "crypto/bip32.h"
#include "crypto/bip39.h"

namespace quarnel {
namespace {

// The account keys of the well-known BIP39 test phrase "abandon" × 11 + "about".
std::string accountXpub(const char* path) {
  auto seed = crypto::mnemonicToSeed(
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "about",
      "");
  auto root = crypto::ExtendedKey::fromSeed(seed.view());
  // Both callers pass fully hardened paths, which need private keys, so neuter() must come after
  // derivePath.
  return root.derivePath(crypto::parsePath(path))->neuter().toBase58Public();
}

TEST(ChainAddresses, OneEvmAddressForBothChainsAndATronAddressOfItsOwnKey) {
  const std::string evm = accountXpub("m/44'/60'/0'");
  const std::string tron = accountXpub("m/44'/195'/0'");
  // btc and btcTest hold junk on purpose: the EVM and Tron addresses must come out without those
  // entries being parsed.
  Json account{{"id", "a"},
               {"xpubs", {{"evm", evm}, {"tron", tron}, {"btc", "x"}, {"btcTest", "y"}}}};
  ChainAddresses addresses = chainAddresses(account);
  EXPECT_EQ(addresses.eth, "0x9858EfFD232B4033E47d90003D41EC34EcaEda94");
  EXPECT_EQ(addresses.bsc, addresses.eth);
  EXPECT_EQ(addresses.tron, "TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH");
  // Not a re-encoding of the EVM address: other bytes behind the 0x41.
  auto decoded = crypto::base58CheckDecode(addresses.tron);
  // One prefix byte plus a 20-byte address; ASSERT stops the test before the lines below index
  // into a missing value.
  ASSERT_TRUE(decoded && decoded->size() == 21);
  EXPECT_EQ((*decoded)[0], 0x41);
  EXPECT_EQ((*decoded)[1], 0xc8);
}

TEST(ChainAddresses, RecordsWithoutUsableKeysAreRefused) {
  const std::string evm = accountXpub("m/44'/60'/0'");
  // In order: not an object, no xpubs, no tron key, a tron key that is not text, and an evm text
  // that does not decode.
  const std::vector<Json> bad = {
      Json::array(),
      Json{{"id", "a"}},
      Json{{"xpubs", {{"evm", evm}}}},
      Json{{"xpubs", {{"evm", evm}, {"tron", 5}}}},
      Json{{"xpubs", {{"evm", "xpub"}, {"tron", evm}}}},
  };
  for (const auto& account : bad) {
    EXPECT_THROW((void)chainAddresses(account), std::invalid_argument) << account.dump();
  }
}

}  // namespace
}  // namespace quarnel
