/*
 * Checks the addresses computed from account-level extended public keys against known values for
 * one public test phrase. A helper derives the account key from the seed and keeps only its public
 * half, as the address functions take nothing else. Input that is not an extended public key must
 * throw std::invalid_argument.
 */
#include "wallet/addresses.h"

#include <gtest/gtest.h>

#include "chains/network.h"
#include "crypto/base58.h"
#include "crypto/bip32.h"
#include "crypto/bip39.h"

namespace quarnel {
namespace {

// The account keys of the well-known BIP39 test phrase "abandon" × 11 + "about".
std::string accountXpub(const char* path) {
  const char* phrase =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "about";
  auto seed = crypto::mnemonicToSeed(phrase, "");
  auto root = crypto::ExtendedKey::fromSeed(seed.view());
  auto account = root.derivePath(crypto::parsePath(path));
  // neuter drops the private key, so the tests handle the same kind of string as an account record
  // stores.
  return account->neuter().toBase58Public();
}

TEST(Addresses, KnownAddressesOfTheTestPhrase) {
  const std::string evm = accountXpub("m/44'/60'/0'");
  const std::string tron = accountXpub("m/44'/195'/0'");
  EXPECT_EQ(evmAddress(evm), "0x9858EfFD232B4033E47d90003D41EC34EcaEda94");
  EXPECT_EQ(tronAddress(tron), "TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH");
  EXPECT_EQ(tronAddress(tron, 1), "TSeJkUh4Qv67VNFwY8LaAxERygNdy6NQZK");

  // The same key gives the same 20 bytes behind 0x41; the TRON key path gives other bytes.
  auto decoded = crypto::base58CheckDecode(tronAddress(evm));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 21u);
  EXPECT_EQ((*decoded)[0], 0x41);
  // Byte 0 is the 0x41 prefix, so byte 1 is the first one that depends on the key.
  EXPECT_EQ(crypto::base58CheckDecode(tronAddress(tron))->at(1), 0xc8);

  // "x" and "y" are not valid keys, yet the call must succeed: the Bitcoin entries are not parsed
  // for these addresses.
  Json account{{"id", "a"},
               {"xpubs", {{"evm", evm}, {"tron", tron}, {"btc", "x"}, {"btcTest", "y"}}}};
  ChainAddresses addresses = chainAddresses(account);
  EXPECT_EQ(addresses.eth, "0x9858EfFD232B4033E47d90003D41EC34EcaEda94");
  EXPECT_EQ(addresses.bsc, addresses.eth);
  EXPECT_EQ(addresses.tron, "TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH");
}

TEST(Addresses, RefusesWhatIsNoExtendedPublicKey) {
  auto seed = crypto::mnemonicToSeed(
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "about",
      "");
  auto root = crypto::ExtendedKey::fromSeed(seed.view());
  // This one is correctly encoded, so it must be refused for being private.
  const std::string xprv(root.toBase58Private().view());
  for (const std::string& bad : {xprv, std::string("xpub"), std::string(""),
                                 std::string("0x9858EfFD232B4033E47d90003D41EC34EcaEda94")}) {
    EXPECT_THROW((void)evmAddress(bad), std::invalid_argument) << bad;
  }
  // Without a "tron" entry the whole call fails instead of returning a partly filled result.
  EXPECT_THROW((void)chainAddresses(Json{{"xpubs", {{"evm", accountXpub("m/44'/60'/0'")}}}}),
               std::invalid_argument);
}

}  // namespace
}  // namespace quarnel
