/*
 * Tests splitting a secret into SLIP-39 word shares and joining them again, at two levels.
 * slip39Split and slip39Combine work on raw bytes with groups and a passphrase; splitSeed and
 * restoreSeed do the same for a BIP39 phrase, and cutShares turns pasted text into the share list
 * that restoreSeed takes. Published vectors pin the joining side, while splitting is checked by
 * round trips through it. Refusals are compared by their exact Ukrainian text, so rewording a
 * UserError, or reordering the checks that raise it, breaks tests here.
 */
#include "crypto/slip39.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/hex.h"
#include "crypto/bip32.h"
#include "crypto/bip39.h"
#include "crypto/pbkdf2.h"
#include "vectors.h"

namespace quarnel::crypto {
namespace {

std::vector<SecretString> secrets(const std::vector<std::string>& texts) {
  std::vector<SecretString> out;
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

// Turns the outcome of a join into text that can be compared. A join that succeeds gives "(no
// error)", which matches no expected message, so a wrongly accepted set shows up as a plain
// mismatch. Exceptions other than UserError pass through and fail the test.
std::string combineError(const std::vector<SecretString>& shares,
                         std::string_view passphrase = {}) {
  try {
    (void)slip39Combine(shares, passphrase);
  } catch (const UserError& e) {
    return e.what();
  }
  return "(no error)";
}

// Extraction with >> skips runs of whitespace, so doubled or trailing spaces add no words and an
// empty text counts 0.
std::size_t wordCount(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::size_t n = 0;
  for (std::string w; in >> w;) ++n;
  return n;
}

// A share word stands for its position in the list, 10 bits for 1024 words, so the order matters
// as much as the spelling.
TEST(Slip39, TheEmbeddedWordListIsTheOfficialFile) {
  std::ifstream in(std::string(QUARNEL_SOURCE_DIR) + "/src/crypto/wordlists/slip39-english.txt");
  std::vector<std::string> file;
  for (std::string line; std::getline(in, line);) file.push_back(line);
  const auto list = slip39Words();
  ASSERT_EQ(list.size(), 1024u);
  // A file that could not be opened leaves the vector empty and stops here, before the loop
  // indexes it.
  ASSERT_EQ(file.size(), 1024u);
  for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], file[i]) << i;
}

TEST(Slip39, Pbkdf2HmacSha256Rfc7914Vectors) {
  // The round function's key derivation; the second case runs over two output blocks.
  EXPECT_EQ(toHex(pbkdf2HmacSha256(asBytes("passwd"), asBytes("salt"), 1, 64)),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  EXPECT_EQ(toHex(pbkdf2HmacSha256(asBytes("Password"), asBytes("NaCl"), 80000, 64)),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

TEST(Slip39, OfficialVectorsValidAndInvalid) {
  // What each refused case of the published set is refused for.
  // {0} of the shortfall message is the first share's member threshold, {1} the distinct shares,
  // whichever level falls short (15: one complete group of the two needed).
  const std::map<int, std::string> refusals = {
      {2, "Невірна контрольна сума частини: перевірте слова"},
      {3, "Невірне доповнення частини"},
      {5, "Недостатньо частин: потрібно 2, введено 1"},
      {6, "Частини належать до різних наборів"},
      {7, "Частини належать до різних наборів"},
      {8, "Частини належать до різних наборів"},
      {9, "Частини належать до різних наборів"},
      {10, "Невірні параметри групи"},
      {11, "Недостатньо частин: потрібно 2, введено 1"},
      {12, "Частини однієї групи мають різний поріг"},
      {13, "Частини не підходять одна до одної (контрольна сума)"},
      {14, "Недостатньо частин: потрібно 1, введено 1"},
      {15, "Недостатньо частин: потрібно 2, введено 2"},
      {16, "Недостатньо частин: потрібно 2, введено 2"},
      {21, "Невірна контрольна сума частини: перевірте слова"},
      {22, "Невірне доповнення частини"},
      {24, "Недостатньо частин: потрібно 2, введено 1"},
      {25, "Частини належать до різних наборів"},
      {26, "Частини належать до різних наборів"},
      {27, "Частини належать до різних наборів"},
      {28, "Частини належать до різних наборів"},
      {29, "Невірні параметри групи"},
      {30, "Недостатньо частин: потрібно 2, введено 1"},
      {31, "Частини однієї групи мають різний поріг"},
      {32, "Частини не підходять одна до одної (контрольна сума)"},
      {33, "Недостатньо частин: потрібно 1, введено 1"},
      {34, "Недостатньо частин: потрібно 2, введено 2"},
      {35, "Недостатньо частин: потрібно 2, введено 2"},
      {39, "Частина має містити щонайменше 20 слів"},
      {40, "Невірна довжина частини"},
  };
  const auto vectors = test::readVectors("slip39.json");
  const std::string passphrase = vectors["passphrase"];
  int valid = 0, refused = 0;
  // One passphrase serves the whole set. A valid case is checked twice, as the joined secret and
  // as the BIP32 root key made from it; a refused one is looked up in the table by its number n.
  for (const auto& c : vectors["cases"]) {
    const int n = c["n"];
    const auto shares = secrets(c["shares"].get<std::vector<std::string>>());
    if (c["valid"]) {
      const SecretBytes secret = slip39Combine(shares, passphrase);
      EXPECT_EQ(toHex(secret), c["masterSecret"].get<std::string>()) << n;
      EXPECT_EQ(ExtendedKey::fromSeed(secret).toBase58Private().view(),
                c["xprv"].get<std::string>())
          << n;
      ++valid;
    } else {
      // Stops before refusals.at(n) could throw on a case absent from the table, and prints the
      // message actually raised so that an entry can be written for it.
      ASSERT_TRUE(refusals.count(n))
          << "no expected message for case " << n << ": " << combineError(shares, passphrase);
      EXPECT_EQ(combineError(shares, passphrase), refusals.at(n)) << n;
      ++refused;
    }
  }
  // Guards against a shortened vector file passing unnoticed: 15 valid and 30 refused cases.
  EXPECT_EQ(valid + refused, 45);
  // Each refused case had an entry, so with distinct case numbers equal counts mean that no table
  // entry went unused.
  EXPECT_EQ(refused, static_cast<int>(refusals.size()));
}

// Several rows break more than one rule, and the expected message shows which check must come
// first: the secret, then the group threshold against the number of groups, then the groups
// themselves.
TEST(Slip39, SplitRefusesBadDescriptionsInOrder) {
  const SecretBytes secret16(16), secret15(15), secret14(14);
  struct Case {
    const SecretBytes* secret;
    std::vector<Slip39Group> groups;
    int groupThreshold;
    std::string message;
  };
  const std::string badThreshold = "Невірний поріг або кількість частин";
  // The 14-byte row also asks for 5 groups out of 1, yet the secret is what gets reported.
  // Likewise {1, 2} with a group threshold of 3 is refused for 3 > 2, and only with threshold 1
  // for its 1-of-2 group. The rows with 17 members and 17 groups sit one above the limit of 16.
  const std::vector<Case> cases = {
      {&secret15, {{2, 3}}, 1, "Секрет має бути щонайменше 128 біт і парної довжини"},
      {&secret14, {{1, 1}}, 5, "Секрет має бути щонайменше 128 біт і парної довжини"},
      {&secret16, {{2, 3}}, 2, "Поріг груп більший за кількість груп"},
      {&secret16, {}, 1, "Поріг груп більший за кількість груп"},
      {&secret16, {{2, 3}, {1, 2}}, 3, "Поріг груп більший за кількість груп"},
      {&secret16,
       {{2, 3}, {1, 2}},
       1,
       "Поріг 1 з кількох частин не дозволено: просто зробіть копії"},
      {&secret16, {{0, 3}}, 1, badThreshold},
      {&secret16, {{4, 3}}, 1, badThreshold},
      {&secret16, {{2, 17}}, 1, badThreshold},
      {&secret16, {{2, 3}}, 0, badThreshold},
      {&secret16, std::vector<Slip39Group>(17, {1, 1}), 1, badThreshold},
  };
  for (const Case& c : cases) {
    Slip39Options options;
    options.groups = c.groups;
    options.groupThreshold = c.groupThreshold;
    try {
      (void)slip39Split(*c.secret, options);
      // Reached only when the split did not throw. It is non-fatal, so the remaining rows still
      // run.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(Slip39, SeveralGroupsOtherParametersRoundTrip) {
  const Bytes secret = fromHex("0141f2f308683ab52c85f35879b9d80f2cedbcec697c6b90");
  Slip39Options options;
  options.groups = {{1, 1}, {2, 3}, {3, 5}};
  options.groupThreshold = 2;
  options.extendable = false;
  options.iterationExponent = 0;
  options.passphrase = "TREZOR";
  const auto groups = slip39Split(secret, options);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[1].size(), 3u);
  EXPECT_EQ(groups[2].size(), 5u);
  // Two of the three groups are enough: the single share of the 1-of-1 group and three members of
  // the 3-of-5 group, given out of order because each share carries its own index.
  std::vector<SecretString> shares{groups[0][0], groups[2][4], groups[2][0], groups[2][2]};
  EXPECT_EQ(toHex(slip39Combine(shares, "TREZOR")), toHex(secret));
  // Another passphrase opens the same shares to another secret (SLIP-39 has no check on it).
  EXPECT_NE(toHex(slip39Combine(shares, "")), toHex(secret));
  // Leaves the 3-of-5 group with two members. The message names the threshold of the first share,
  // which is 1, and the 3 shares entered, though the group that falls short needs 3.
  shares.pop_back();
  EXPECT_EQ(combineError(shares, "TREZOR"), "Недостатньо частин: потрібно 1, введено 3");
}

TEST(Slip39, SeedPhrasesOfEveryLengthRestoreFromAnyThresholdOfShares) {
  // Entropy bytes → share words: 16 → 20, 20 → 23, 24 → 27, 28 → 30, 32 → 33.
  const std::map<int, std::size_t> shareWords = {{12, 20}, {15, 23}, {18, 27}, {21, 30}, {24, 33}};
  for (const auto& [words, length] : shareWords) {
    const std::string phrase = generateMnemonic(words);
    const auto shares = splitSeed(phrase, 3, 5);
    ASSERT_EQ(shares.size(), 5u);
    for (const auto& s : shares) EXPECT_EQ(wordCount(s.view()), length) << words;
    // Visits the 10 ways to choose 3 of 5 shares, and passes them as c, a, b so that the result
    // cannot depend on ascending order.
    for (int a = 0; a < 5; ++a)
      for (int b = a + 1; b < 5; ++b)
        for (int c = b + 1; c < 5; ++c) {
          const std::vector<SecretString> some{shares[c], shares[a], shares[b]};
          EXPECT_EQ(restoreSeed(some).view(), phrase) << words << ' ' << a << b << c;
        }
  }
  const std::string phrase = generateMnemonic(12);
  const auto shares = splitSeed(phrase, 2, 3);
  ASSERT_EQ(shares.size(), 3u);
  // Only the first element names std::pair; the list's type is deduced from it and the later
  // braces convert to it.
  for (auto [a, b] : {std::pair{0, 1}, {0, 2}, {1, 2}}) {
    EXPECT_EQ(restoreSeed(std::vector<SecretString>{shares[a], shares[b]}).view(), phrase);
  }
}

TEST(Slip39, RestoreRefusesWhatDoesNotMakeAPhrase) {
  const std::string phrase = generateMnemonic(24);
  // Two splits of the same phrase: their shares must not mix, even though the secret behind them
  // is equal.
  const auto first = splitSeed(phrase, 2, 3);
  const auto second = splitSeed(phrase, 2, 3);
  std::string changed(first[1].view());
  // Swaps the last word for another one from the list, so the checksum is what fails and not the
  // word lookup. The second choice covers a share that already ends in "academic", where the
  // replacement would change nothing.
  changed.replace(changed.rfind(' ') + 1, std::string::npos,
                  changed.ends_with(" academic") ? "acid" : "academic");
  Slip39Options options;
  options.groups = {{2, 2}};
  // 18 bytes are even and above 16, so SLIP-39 accepts them, but BIP39 has no phrase for 144 bits.
  // The shares join properly and only the step to a phrase refuses.
  const auto odd = slip39Split(Bytes(18, 7), options);
  const auto texts = [](std::initializer_list<std::string_view> list) {
    std::vector<SecretString> out;
    for (auto t : list) out.emplace_back(t);
    return out;
  };
  struct Case {
    std::vector<SecretString> shares;
    std::string message;
  };
  // The same share given twice counts once. The text with "zebra" is also far below 20 words, so
  // its row fixes that an unknown word is reported before the length.
  const std::vector<Case> cases = {
      {{}, "Не введено жодної частини"},
      {{first[0], first[0]}, "Недостатньо частин: потрібно 2, введено 1"},
      {{first[0], second[1]}, "Частини належать до різних наборів"},
      {texts({first[0].view(), changed}), "Невірна контрольна сума частини: перевірте слова"},
      {texts({"academic acid acne zebra"}), "Невідоме слово «zebra»"},
      {texts({"academic acid acne"}), "Частина має містити щонайменше 20 слів"},
      {{odd[0][0], odd[0][1]}, "Відновлений секрет не схожий на сід-фразу BIP39"},
  };
  for (const Case& c : cases) {
    try {
      (void)restoreSeed(c.shares);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Upper case and stray spaces read as the same words.
  std::string loud(first[2].view());
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& ch : loud) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(restoreSeed(texts({"  " + loud + "\t", first[0].view()})).view(), phrase);
}

TEST(Slip39, PastedTextIsCutIntoShares) {
  const std::string phrase12 = generateMnemonic(12);
  const auto s20 = splitSeed(phrase12, 3, 5);
  const auto s33 = splitSeed(generateMnemonic(24), 2, 3);
  const auto s23 = splitSeed(generateMnemonic(15), 2, 3);
  const auto s30 = splitSeed(generateMnemonic(21), 2, 3);
  auto v = [](const SecretString& s) { return std::string(s.view()); };
  struct Case {
    std::string text;
    std::vector<std::string> shares;
  };
  // Word count alone cannot settle the share length: three shares of 20 and two of 30 both make a
  // run of 60 words, and each must be cut its own way. In the wrapped row the line break falls at
  // the first space from position 40 on, so the first two lines together make one share.
  const std::vector<Case> cases = {
      {v(s20[0]) + " " + v(s20[1]), {v(s20[0]), v(s20[1])}},
      {v(s20[0]) + "\n" + v(s20[1]) + "\r\n" + v(s20[2]), {v(s20[0]), v(s20[1]), v(s20[2])}},
      {"\n" + v(s33[0]) + "\n\n  \n" + v(s33[2]) + "\n\n", {v(s33[0]), v(s33[2])}},
      // 66 words in a run: two shares of 33; 60 words: three of 20.
      {v(s33[1]) + " " + v(s33[0]), {v(s33[1]), v(s33[0])}},
      {v(s20[4]) + " " + v(s20[3]) + " " + v(s20[2]), {v(s20[4]), v(s20[3]), v(s20[2])}},
      // A share wrapped over lines of any length is still read as words in order.
      {v(s20[0]).substr(0, v(s20[0]).find(' ', 40)) + "\n" +
           v(s20[0]).substr(v(s20[0]).find(' ', 40) + 1) + "\n" + v(s20[1]),
       {v(s20[0]), v(s20[1])}},
      // 23 and 30 words per share, per line and in a run.
      {v(s23[0]) + "\n" + v(s23[1]), {v(s23[0]), v(s23[1])}},
      {v(s23[0]) + " " + v(s23[2]), {v(s23[0]), v(s23[2])}},
      {v(s30[1]) + " " + v(s30[2]), {v(s30[1]), v(s30[2])}},
      // Nothing that fits: pieces of 20, the last one shorter, for the reader to refuse.
      {"a b c", {"a b c"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const auto cut = cutShares(c.text);
    std::vector<std::string> got;
    for (const auto& s : cut) got.push_back(v(s));
    EXPECT_EQ(got, c.shares) << c.text;
  }
  // Upper case input is lower-cased before cutting.
  std::string upper = v(s20[0]) + " " + v(s20[1]);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The phrase was split 3 of 5, so all three pieces must be cut correctly for it to come back.
  EXPECT_EQ(restoreSeed(cutShares(upper + " " + v(s20[2]))).view(), phrase12);
}

}  // namespace
}  // namespace quarnel::crypto
