/*
 * Takes seed phrases through account creation, key derivation and address encoding, and compares
 * the results with a JSON vector file and fixed strings. A phrase and passphrase become an account
 * record with extended public keys, and the addresses are then computed from those public keys
 * alone. Refusals are checked by exact message where the code throws UserError, and by exception
 * type for malformed extended keys. The tests share no state, so they can run in any order.
 */
#include "wallet/accounts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "core/hex.h"
#include "crypto/base58.h"
#include "crypto/bech32.h"
#include "crypto/ripemd160.h"

namespace quarnel {
namespace {

// The directory macro is a string literal joined to the next one at compile time, so the working
// directory does not matter. A file that cannot be opened leaves the text empty, and the parser
// then gets an empty string.
Json readVectors(const char* name) {
  std::ifstream in(std::string(QUARNEL_SOURCE_DIR "/tests/vectors/") + name);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// Builds the version 0 witness address of the first receiving key: the key's hash160 is the
// witness program and hrp selects the network prefix. A failed encoding becomes an empty string,
// which makes the comparison fail rather than reading an empty optional.
std::string segwitAddress(const char* hrp, std::string_view xpub) {
  auto key = childPublicKey(xpub, 0, 0);
  auto program = crypto::hash160(key);
  auto address = crypto::segwitAddressEncode(hrp, {0, Bytes(program.begin(), program.end())});
  return address.value_or("");
}

// Turns a refusal into its message so that it can be compared as text. Only UserError is caught;
// an exception of an unrelated type escapes and fails the test. A call that succeeds yields "no
// error", which matches none of the expected messages.
template <class F>
std::string userErrorOf(F&& f) {
  try {
    f();
  } catch (const UserError& e) {
    return e.what();
  }
  return "no error";
}

// account_keys.json was derived with @scure/bip32 from the seeds of the BIP39 test vectors
// (passphrase "TREZOR") and from "abandon … about" without a passphrase.
TEST(Accounts, KeysAndAddressesMatchIndependentDerivation) {
  Json vectors = readVectors("account_keys.json");
  // Without this count an empty list would let the loop pass with nothing compared.
  ASSERT_EQ(vectors["wallets"].size(), 25u);
  for (const Json& w : vectors["wallets"]) {
    SCOPED_TRACE(w["mnemonic"].get<std::string>());
    Json account = makeHotAccount("Гаманець 1", w["mnemonic"].get<std::string>(),
                                  w["passphrase"].get<std::string>(), 1700000000000);
    EXPECT_EQ(account["fingerprint"], w["fingerprint"]);
    EXPECT_EQ(account["xpubs"], w["xpubs"]);
    const Json& xpubs = account["xpubs"];
    EXPECT_EQ(evmAddress(xpubs["evm"].get<std::string>()), w["evmAddress"]);
    EXPECT_EQ(tronAddress(xpubs["tron"].get<std::string>()), w["tronAddress"]);
    EXPECT_EQ(segwitAddress("bc", xpubs["btc"].get<std::string>()), w["btcAddress"]);
    EXPECT_EQ(segwitAddress("tb", xpubs["btcTest"].get<std::string>()), w["btcTestAddress"]);
    // The addresses above use 0/0, which looks the same with branch and index swapped. Branch 1
    // with index 5 tells the two arguments apart.
    EXPECT_EQ(toHex(childPublicKey(xpubs["btc"].get<std::string>(), 1, 5)), w["btcChange1Index5"]);
  }
}

TEST(Accounts, RecordHasItsFieldsInOrder) {
  Json account = makeHotAccount(
      "My wallet", readVectors("account_keys.json")["wallets"][0]["mnemonic"].get<std::string>(),
      "", 42);
  // The expected order is not alphabetical, so Json has to keep insertion order; a sorted object
  // would begin with "createdAt".
  std::vector<std::string> keys;
  for (auto it = account.begin(); it != account.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "kind", "fingerprint", "xpubs", "createdAt"}));
  EXPECT_EQ(account["name"], "My wallet");
  EXPECT_EQ(account["kind"], "hot");
  EXPECT_EQ(account["createdAt"], 42);
  std::string id = account["id"];
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(newAccountId(), newAccountId());
}

TEST(Accounts, TronAddressCarriesTheEvmBytes) {
  Json account = makeHotAccount(
      "w", "legal winner thank year wave sausage worth useful legal winner thank yellow", "", 0);
  // Both account keys are the same key when the TRON key is given the EVM path's xpub.
  std::string evm = evmAddress(account["xpubs"]["evm"].get<std::string>());
  // The EVM xpub is passed on purpose: both encoders then start from one public key and must end
  // in the same 20 bytes.
  auto decoded = crypto::base58CheckDecode(tronAddress(account["xpubs"]["evm"].get<std::string>()));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 21u);
  EXPECT_EQ((*decoded)[0], 0x41);
  // The EVM text loses its "0x" and its mixed-case checksum, since toHex is expected to give bare
  // lower-case digits. The cast to unsigned char is needed because std::tolower is undefined for
  // negative values.
  std::string lower = evm.substr(2);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(toHex(ByteView(*decoded).subspan(1)), lower);
}

TEST(Accounts, PhrasesAreNormalisedAndChecked) {
  const std::string phrase =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "about";
  // Mixes capitals, doubled spaces, a tab, a newline and padding at both ends, each of which has
  // to vanish in the normal form.
  std::string messy =
      "  Abandon  abandon\tabandon abandon abandon abandon abandon abandon abandon abandon ABANDON "
      "\n about  ";
  EXPECT_EQ(normalizeMnemonic(messy).view(), phrase);
  EXPECT_TRUE(isValidMnemonic(messy));
  // BIP39 hashes the phrase text itself, so a single extra space would give another seed. Equal
  // xpubs show that seedRoot tidies its input without the caller doing so first.
  EXPECT_EQ(accountXpubs(seedRoot(messy)).evm, accountXpubs(seedRoot(phrase)).evm);

  // "zoo" is a word of the BIP39 English list, so here it is the checksum that fails, not the
  // lookup.
  std::string wrongLast =
      "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo "
      "zoo";
  // The other entries fail for different reasons: three words are too few, the text is empty, or
  // the twelfth word is not in the list. All of them must give the same message.
  const char* invalid[] = {wrongLast.c_str(), "abandon abandon about", "",
                           "abandon abandon abandon abandon abandon abandon abandon abandon "
                           "abandon abandon abandon abandonx"};
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(isValidMnemonic(text));
    EXPECT_EQ(userErrorOf([&] { (void)seedRoot(text); }), "Невірна сід-фраза");
    EXPECT_EQ(userErrorOf([&] { (void)makeHotAccount("w", text, "", 0); }), "Невірна сід-фраза");
  }
}

TEST(Accounts, PassphraseGivesAnotherWallet) {
  const std::string phrase =
      "legal winner thank year wave sausage worth useful legal winner thank yellow";
  // A passphrase is mixed into the seed and carries no checksum, so a different one is not an
  // error: it silently opens another wallet.
  auto plain = makeHotAccount("a", phrase, "", 0);
  auto withPassphrase = makeHotAccount("b", phrase, "TREZOR", 0);
  EXPECT_NE(plain["fingerprint"], withPassphrase["fingerprint"]);
  EXPECT_NE(plain["xpubs"]["evm"], withPassphrase["xpubs"]["evm"]);
}

TEST(Accounts, GeneratedPhrasesHaveTheAskedLength) {
  struct Case {
    int asked;
    std::size_t words;
  };
  for (auto [asked, words] :
       {Case{24, 24}, Case{12, 12}, Case{15, 15}, Case{18, 18}, Case{21, 21}}) {
    std::string phrase = generateMnemonic(asked);
    EXPECT_TRUE(isValidMnemonic(phrase));
    // Counting spaces and adding one gives the words only if single spaces separate them, with
    // none at the ends.
    EXPECT_EQ(static_cast<std::size_t>(std::count(phrase.begin(), phrase.end(), ' ')) + 1, words);
  }
  EXPECT_NE(generateMnemonic(), generateMnemonic());
  // Any other count is a mistake, never quietly 12 words.
  for (std::int64_t asked : {std::int64_t{0}, std::int64_t{13}, std::int64_t{-12}, std::int64_t{27},
                             std::int64_t{1} << 62, (std::int64_t{1} << 32) + 12}) {
    // The two large values guard against narrowing to 32 bits: 2^32 + 12 would turn into 12 and be
    // accepted, and 2^62 would turn into 0.
    SCOPED_TRACE(asked);
    EXPECT_EQ(userErrorOf([&] { (void)generateMnemonic(asked); }), "words: 12, 15, 18, 21 або 24");
  }
}

TEST(Accounts, PathsAreWrittenAndParsed) {
  EXPECT_EQ(keyPath(kEvmAccountPath, 0, 0), "m/44'/60'/0'/0/0");
  EXPECT_EQ(evmSigningPath(), "m/44'/60'/0'/0/0");
  EXPECT_EQ(tronSigningPath(), "m/44'/195'/0'/0/0");
  EXPECT_EQ(keyPath(kBtcAccountPath, 1, 5), "m/84'/0'/0'/1/5");
  // A hardened level is its number plus kHardened, so 84' is 84 + kHardened and 0' is kHardened
  // itself. The marks h and ' must parse alike.
  const std::vector<std::uint32_t> expected = {84 + crypto::kHardened, crypto::kHardened,
                                               crypto::kHardened, 1, 5};
  EXPECT_EQ(parsePath("m/84h/0h/0h/1/5"), expected);
  EXPECT_EQ(parsePath("m/84'/0'/0'/1/5"), expected);
  // The highest hardened index: 2147483647 + 2147483648 = 4294967295, which just fits in 32 bits.
  EXPECT_EQ(parsePath("m/2147483647'"), std::vector<std::uint32_t>{0xFFFFFFFFu});
  // A node's depth is one byte: 255 levels at most.
  std::string deep = "m";
  for (int i = 0; i < 255; ++i) deep += "/1";
  EXPECT_EQ(parsePath(deep).size(), 255u);
  // One level more, 256 in all, is refused. The message shortens the long path to its head and
  // tail.
  EXPECT_EQ(userErrorOf([&] { (void)parsePath(deep + "/1"); }),
            "Шлях ключа m/1/1/1/1/1/1/1/1/1/…/1/1/1/1/1/1/1/1/1/1: не більше 255 рівнів");
  // Now 255 + 45 = 300 levels, with hardened marks among them. Only the end of the message is
  // compared, as the shortened path differs.
  for (int i = 0; i < 45; ++i) deep += "/0'";
  EXPECT_NE(userErrorOf([&] { (void)parsePath(deep); }).find("не більше 255 рівнів"),
            std::string::npos);
  // 2147483648 is out of range because the upper half of the index space belongs to hardened keys.
  // The others have a missing or wrong root, an empty level, a doubled mark, a sign or a letter.
  for (const char* bad :
       {"m/2147483648", "84'/0'", "m/1/x", "m//1", "m/1''", "n/1", "m/-1", "M/1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(userErrorOf([&] { (void)parsePath(bad); }), std::string("Bad path ") + bad);
  }
}

TEST(Accounts, ExtendedKeysOfAnotherKindAreRefused) {
  Json vectors = readVectors("account_keys.json");
  std::string xpub = vectors["wallets"][0]["xpubs"]["evm"];
  auto payload = crypto::base58CheckDecode(xpub).value();
  // Cuts bytes off the end and replaces the last of the four version bytes, then encodes with a
  // fresh checksum. The refusal must therefore come from the version or the length, not from a
  // broken checksum.
  auto reencode = [&](std::size_t cut, std::uint8_t versionByte) {
    Bytes p(payload.begin(), payload.end() - static_cast<std::ptrdiff_t>(cut));
    p[3] = versionByte;
    return crypto::base58CheckEncode(p);
  };
  // The first entry is an extended private key, which must not be accepted where a public one is
  // expected. The checksum entry changes one final character and keeps the length.
  const std::string bad[] = {
      "xprv9s21ZrQH143K3h3fDYiay8mocZ3afhfULfb5GX8kCBdno77K4HiA15Tg23wpbeF1pLfs1c5SPmYHrEpTuuRhxMwv"
      "KDwqdKiGJS9XFKzUsAF",
      reencode(0, 0x1F),                                                   // another public version
      reencode(1, payload[3]),                                             // 77 bytes
      xpub.substr(0, xpub.size() - 1) + (xpub.back() == 'a' ? "b" : "a"),  // checksum
      "",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)childPublicKey(text, 0, 0), std::invalid_argument);
    EXPECT_THROW((void)evmAddress(text), std::invalid_argument);
  }
  // Below an account key only the receiving (0) and the change (1) branch exist.
  EXPECT_EQ(userErrorOf([&] { (void)childPublicKey(xpub, 2, 0); }),
            "change: 0 (адреси отримання) або 1 (адреси решти)");
  EXPECT_EQ(userErrorOf([&] { (void)childPublicKey(xpub, crypto::kHardened, 0); }),
            "change: 0 (адреси отримання) або 1 (адреси решти)");
  // kHardened is 2147483648, one past the highest allowed index. BIP32 cannot derive hardened
  // children from a public key, so such an index has no answer here.
  EXPECT_EQ(userErrorOf([&] { (void)childPublicKey(xpub, 0, crypto::kHardened); }),
            "index: ціле число від 0 до 2147483647");
}

}  // namespace
}  // namespace quarnel
