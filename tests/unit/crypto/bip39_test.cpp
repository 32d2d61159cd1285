/*
 * Checks BIP39 phrases from word list to wallet: entropy to words and back, the checksum, clean-up
 * of typed text, and the seed from which BIP32 keys are derived. A phrase plays two separate parts
 * here: its words decode to entropy, while the seed is stretched from the phrase's text and a
 * passphrase. The last test follows the chain to the end, from phrase through account key to
 * segwit addresses.
 */
#include "crypto/bip39.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "core/hex.h"
#include "crypto/base58.h"
#include "crypto/bech32.h"
#include "crypto/bip32.h"
#include "crypto/ripemd160.h"
#include "vectors.h"

namespace quarnel::crypto {
namespace {

// Extraction with >> skips runs of whitespace, so no empty words are returned.
std::vector<std::string> words(std::string_view phrase) {
  std::vector<std::string> out;
  std::istringstream in{std::string(phrase)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST(Bip39, TheEmbeddedWordListIsTheOfficialFile) {
  // The file is read from the source tree when the test runs, so the tree must still be at
  // QUARNEL_SOURCE_DIR then.
  std::ifstream in(std::string(QUARNEL_SOURCE_DIR) + "/src/crypto/wordlists/bip39-english.txt");
  std::vector<std::string> file;
  for (std::string line; std::getline(in, line);) file.push_back(line);
  const auto list = bip39EnglishWords();
  ASSERT_EQ(list.size(), 2048u);
  // Both sizes must be asserted before the loop, which indexes the two lists together. A file that
  // could not be opened also stops here, with size 0.
  ASSERT_EQ(file.size(), 2048u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    ASSERT_EQ(list[i], file[i]) << i;
    // The index matters as much as the word: each word stands for its 11-bit position, and 2^11 is
    // 2048.
    EXPECT_EQ(bip39WordIndex(list[i]), static_cast<int>(i));
  }
  // The lookup is exact. Case is folded earlier, by normalizeMnemonic, so "Abandon" has no index
  // of its own.
  EXPECT_FALSE(bip39WordIndex("abandonn"));
  EXPECT_FALSE(bip39WordIndex("Abandon"));
  EXPECT_FALSE(bip39WordIndex(""));
}

TEST(Bip39, TrezorVectorsEntropyPhraseSeedAndMasterKey) {
  // The seeds check PBKDF2-HMAC-SHA512 with 2048 rounds and the "mnemonic" + passphrase salt.
  const auto vectors = test::readVectors("bip39-english.json");
  const std::string passphrase = vectors["passphrase"];
  for (const auto& c : vectors["cases"]) {
    const std::string entropy = c[0], phrase = c[1], seed = c[2], xprv = c[3];
    EXPECT_EQ(entropyToMnemonic(fromHex(entropy)).view(), phrase);
    const std::optional<SecretBytes> back = mnemonicToEntropy(phrase);
    ASSERT_TRUE(back) << phrase;
    EXPECT_EQ(toHex(*back), entropy);
    EXPECT_TRUE(isValidMnemonic(phrase));
    const SecretBytes derived = mnemonicToSeed(phrase, passphrase);
    EXPECT_EQ(toHex(derived), seed) << phrase;
    EXPECT_EQ(ExtendedKey::fromSeed(derived).toBase58Private().view(), xprv) << phrase;
  }
}

TEST(Bip39, InvalidPhrasesAreRefused) {
  // Twelve words hold 132 bits: 128 of entropy and 4 of checksum. With entropy all zero the
  // checksum is 0011, so the last word has index 3, "about".
  const std::string twelve =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "about";
  // Twenty-four words hold 256 bits of entropy and 8 of checksum, so the last word carries 3 bits
  // of entropy and the whole checksum.
  const std::string twentyFour =
      "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo "
      "vote";
  ASSERT_TRUE(isValidMnemonic(twelve));
  ASSERT_TRUE(isValidMnemonic(twentyFour));
  // The cases cover known words with a wrong checksum, word counts of 0, 11, 13 and 25, and words
  // not in the list. The last phrase looks like the valid one, but its final word contains a
  // letter that is not ASCII.
  const std::string cases[] = {
      "",
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon",
      "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo "
      "zoo",
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
      twelve + " abandon",
      twelve + " abandon abandon abandon",  // 15 words, checksum wrong
      twentyFour + " zoo",
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abou",
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "about.",
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abоut",
  };
  for (const std::string& phrase : cases) {
    EXPECT_FALSE(isValidMnemonic(phrase)) << phrase;
    // Both functions must give the same verdict, since callers may use either to accept a phrase.
    EXPECT_FALSE(mnemonicToEntropy(phrase)) << phrase;
  }
}

TEST(Bip39, NormalisesSpacingAndCaseBeforeChecking) {
  const std::string typed =
      "  Abandon ABANDON\tabandon abandon\n abandon   abandon abandon abandon abandon abandon "
      "abandon\u00a0About \r\n";
  EXPECT_EQ(
      normalizeMnemonic(typed).view(),
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "about");
  EXPECT_TRUE(isValidMnemonic(typed));
  EXPECT_EQ(normalizeMnemonic("   ").view(), "");
  // U+3000 is the wide space used in East Asian text; it separates words like an ordinary one.
  EXPECT_EQ(normalizeMnemonic("a\u3000B").view(), "a b");
}

TEST(Bip39, GeneratesValidPhrasesOfEachStandardLength) {
  std::set<std::string> seen;
  // Valid lengths are the multiples of 3 from 12 to 24, giving 128 to 256 bits of entropy in steps
  // of 32.
  for (int request : {24, 12, 15, 18, 21}) {
    const std::string phrase = generateMnemonic(request);
    EXPECT_EQ(words(phrase).size(), static_cast<std::size_t>(request));
    EXPECT_TRUE(isValidMnemonic(phrase)) << phrase;
    seen.insert(phrase);
  }
  EXPECT_EQ(words(generateMnemonic()).size(), 24u);
  EXPECT_EQ(seen.size(), 5u);  // fresh entropy each time
  // 0, 27 and 2147483646 are multiples of 3, so divisibility alone is not enough. The last also
  // lies so near the top of int that multiplying it by 11 bits per word before a range check would
  // overflow.
  for (int request : {0, -1, 13, 11, 25, 27, 2147483646})
    EXPECT_THROW((void)generateMnemonic(request), std::invalid_argument) << request;
  // Entropy must be 16 to 32 bytes in steps of 4: 15 is too short and 33 too long, while 18 is
  // within range but not a multiple of 4.
  EXPECT_THROW((void)entropyToMnemonic(Bytes(15, 0)), std::invalid_argument);
  EXPECT_THROW((void)entropyToMnemonic(Bytes(33, 0)), std::invalid_argument);
  EXPECT_THROW((void)entropyToMnemonic(Bytes(18, 0)), std::invalid_argument);
}

TEST(Bip39, SeedNormalisesPhraseAndPassphraseToNfkd) {
  const std::string phrase =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "about";
  // Full-width letters are compatibility forms of ASCII: NFKD turns them into "TREZOR".
  EXPECT_EQ(
      toHex(mnemonicToSeed(phrase, "\uff34\uff32\uff25\uff3a\uff2f\uff32")),
      "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c9"
      "2f2cf141630c7a3c4ab7c81b2f001698e7463b04");
  // Composed and decomposed accents give one seed.
  EXPECT_EQ(mnemonicToSeed(phrase, "caf\u00e9"), mnemonicToSeed(phrase, "cafe\u0301"));
  // NFKD separates an accent from its letter but keeps it, so a passphrase without the accent must
  // open a different wallet.
  EXPECT_FALSE(mnemonicToSeed(phrase, "cafe") == mnemonicToSeed(phrase, "caf\u00e9"));
  // The byte 0xff does not occur in UTF-8, so this passphrase cannot be normalised and is refused
  // instead of giving some seed.
  EXPECT_THROW((void)mnemonicToSeed(phrase, "\xff"), UserError);
}

TEST(Bip84, FirstAddressesOfTheAbandonAboutWallet) {
  const auto v = test::readVectors("bip84.json");
  // These replace only the four version bytes at the front of the serialised key; the key material
  // and the rest of the fields stay the same.
  const ExtKeyVersions zVersions{0x04b24746u, 0x04b2430cu};
  const ExtendedKey root =
      ExtendedKey::fromSeed(mnemonicToSeed(v["mnemonic"].get<std::string>(), ""));
  EXPECT_EQ(root.toBase58Private(zVersions).view(), v["rootpriv"].get<std::string>());
  EXPECT_EQ(root.toBase58Public(zVersions), v["rootpub"].get<std::string>());

  // The account path has hardened steps, so it has to start from the private root.
  const auto account = root.derivePath(parsePath(v["account"]["path"].get<std::string>()));
  ASSERT_TRUE(account);
  EXPECT_EQ(account->toBase58Private(zVersions).view(), v["account"]["xpriv"].get<std::string>());
  EXPECT_EQ(account->toBase58Public(zVersions), v["account"]["xpub"].get<std::string>());
  // The wallet stores the same account key under the "xpub" versions and derives from that.
  const auto stored = ExtendedKey::parse(account->toBase58Public());
  ASSERT_TRUE(stored);

  for (const auto& a : v["addresses"]) {
    const std::uint32_t change = a["change"], index = a["index"];
    // The stored account key already covers the hardened steps. Change and index are normal ones,
    // so the public key alone can derive them, and the result must match the full path from the
    // root.
    const auto fromPublic = stored->derivePath(std::vector<std::uint32_t>{change, index});
    const auto fromPrivate = root.derivePath(parsePath(a["path"].get<std::string>()));
    ASSERT_TRUE(fromPublic && fromPrivate);
    EXPECT_EQ(toHex(fromPublic->publicKey().compressed()), a["pubkey"].get<std::string>());
    EXPECT_EQ(fromPrivate->publicKey(), fromPublic->publicKey());
    // The private key is given in compressed WIF: 0x80, the key, 0x01.
    const auto wif = base58CheckDecode(a["privkey"].get<std::string>());
    ASSERT_TRUE(wif);
    // Comparing the decoded bytes also confirms that the key is marked as belonging to a
    // compressed public key, the form hashed for the address.
    EXPECT_EQ(toHex(*wif), "80" + toHex(fromPrivate->privateKey()) + "01");
    const Hash160 program = hash160(fromPublic->publicKey().compressed());
    // Version 0 with a 20-byte program is pay-to-witness-public-key-hash: the program is the
    // HASH160 of the compressed public key.
    EXPECT_EQ(segwitAddressEncode("bc", {0, Bytes(program.begin(), program.end())}),
              a["address"].get<std::string>());
  }
}

}  // namespace
}  // namespace quarnel::crypto
