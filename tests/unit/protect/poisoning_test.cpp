/*
 * Checks how misleading history records are marked, how addresses are compared, and what is
 * reported about a recipient. annotateHistory writes its warning into the records it is given, and
 * the tests then compare those warning fields. Case tables pin the exact limits, and a randomised
 * test sets annotateHistory against annotatePairwise, a slower version that goes through the pairs
 * one by one. Expected warnings pass through translate, so the language must be set before they
 * are built.
 */
#include "protect/poisoning.h"

#include <gtest/gtest.h>

#include <random>

#include "core/translate.h"

namespace quarnel {
namespace {

// The mixed letter case matters: EVM addresses are compared without regard to it, so this one
// shares abc and dead with kEvmLookalike.
const std::string kEvm = "0xAbC1234567890123456789012345678901234dEaD";
const std::string kEvmLookalike = "0xabc9999999999999999999999999999999999dead";
const std::string kTron = "TJRabPrwbZy45sbavfcjinPJC18kjpRTv8";
const std::string kTronLookalike = "TJRazzzzzzzzzzzzzzzzzzzzzzzzzpRTv8";
const std::string kStranger = "TXoooooooooooooooooooooooooooooooo";
const std::string kBtc = "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq";
const std::string kUsdt = "0xdAC17F958D2ee523a2206206994597C13D831ec7";

HistoryRecord native(std::string chain, std::string dir, std::string symbol, Amount amount,
                     std::string counterparty) {
  HistoryRecord r;
  r.chain = std::move(chain);
  r.dir = std::move(dir);
  r.symbol = std::move(symbol);
  r.amount = amount;
  r.counterparty = std::move(counterparty);
  return r;
}

// The contract is kUsdt for listed and unlisted tokens alike, so whether a token counts as fake
// here hangs on the flag and the symbol, not on the contract address.
HistoryRecord token(std::string symbol, bool known, Amount amount, std::string counterparty) {
  HistoryRecord r = native("eth", "in", std::move(symbol), amount, std::move(counterparty));
  r.token = kUsdt;
  r.knownToken = known;
  return r;
}

std::string fake(const std::string& symbol) {
  return translate("Підробний токен {0}: контракт не збігається зі справжнім", {symbol});
}
std::string zero() {
  return translate("Переказ на 0: типовий прийом, щоб підкинути адресу-двійник в історію");
}
std::string twin(const std::string& address, const std::string& label) {
  return translate("Адреса-двійник: схожа на {0} ({1}), але інша", {address, label});
}
std::string dust() {
  return translate("Дрібний вхідний переказ від незнайомої адреси: не копіюйте адресу з історії");
}

TEST(Poisoning, EdgeCasesOfTheRules) {
  setLanguage("uk");
  const std::vector<KnownAddress> book = {{kEvm, "Аліса"}, {kTron, "Біржа"}};
  const std::string sent = translate("ви надсилали");
  struct Case {
    const char* what;
    std::vector<HistoryRecord> records;
    std::vector<std::optional<std::string>> warnings;  // one per record
  };
  // The token rules come first: an unlisted USDT with amount 0 is reported as fake, not as a zero
  // transfer. The dust limits are exclusive: 999999 sun is marked and 1000000 is not, 999 sat is
  // marked and 1000 is not, and 0 of a native coin is no dust. A record can be judged by a later
  // one: in the TKpaid pair the payment in record 1 marks record 0, but with amount 0 it no longer
  // does.
  const std::vector<Case> cases = {
      {"unlisted contract spelled usdt", {token("usdt", false, 5, kStranger)}, {fake("usdt")}},
      {"dots are dropped", {token("U.S.D.T", false, 5, kStranger)}, {fake("U.S.D.T")}},
      {"digits are dropped", {token("USDT2", false, 5, kStranger)}, {fake("USDT2")}},
      {"a tenge sign is no Latin T", {token("USD₸", false, 5, kStranger)}, {std::nullopt}},
      {"the same symbol from the listed contract",
       {token("USDT", true, 5, kStranger)},
       {std::nullopt}},
      {"zero from a listed contract", {token("USDT", true, 0, kStranger)}, {zero()}},
      {"zero from an unlisted USDT: fake comes first",
       {token("USDT", false, 0, kStranger)},
       {fake("USDT")}},
      {"zero of the native coin", {native("eth", "in", "ETH", 0, kStranger)}, {std::nullopt}},
      {"999999 sun from a stranger", {native("tron", "in", "TRX", 999999, kStranger)}, {dust()}},
      {"1000000 sun", {native("tron", "in", "TRX", 1000000, kStranger)}, {std::nullopt}},
      {"0 sun", {native("tron", "in", "TRX", 0, kStranger)}, {std::nullopt}},
      {"999 sat", {native("btc", "in", "BTC", 999, "bc1qstranger")}, {dust()}},
      {"1000 sat", {native("btc", "in", "BTC", 1000, "bc1qstranger")}, {std::nullopt}},
      {"dust from a book entry", {native("tron", "in", "TRX", 5, kTron)}, {std::nullopt}},
      {"no threshold for ETH", {native("eth", "in", "ETH", 1, kStranger)}, {std::nullopt}},
      {"outgoing dust is no incoming dust",
       {native("tron", "out", "TRX", 5, kStranger)},
       {std::nullopt}},
      {"dust from an address paid earlier, seen only in history",
       {native("tron", "in", "TRX", 5, kStranger), native("tron", "out", "TRX", 9, kStranger)},
       {dust(), std::nullopt}},
      {"incoming from a look-alike of a book entry",
       {native("eth", "in", "ETH", 1, kEvmLookalike)},
       {twin(kEvm, "Аліса")}},
      {"outgoing to a look-alike of a TRON book entry",
       {native("tron", "out", "TRX", 7, kTronLookalike)},
       {twin(kTron, "Біржа")}},
      {"a look-alike of a recipient the history shows",
       {native("tron", "in", "TRX", 2000000, "TKpaid00000000000000000000000000XYZW"),
        native("tron", "out", "TRX", 1, "TKpaid11111111111111111111111111XYZW")},
       {twin("TKpaid11111111111111111111111111XYZW", sent), std::nullopt}},
      {"a zero-amount outgoing record is no reference",
       {native("tron", "in", "TRX", 2000000, "TKpaid00000000000000000000000000XYZW"),
        native("tron", "out", "TRX", 0, "TKpaid11111111111111111111111111XYZW")},
       {std::nullopt, std::nullopt}},
      {"self transfers are never marked",
       {native("eth", "self", "ETH", 1, kEvmLookalike)},
       {std::nullopt}},
  };
  for (const Case& c : cases) {
    std::vector<HistoryRecord> records = c.records;
    annotateHistory(records, book);
    ASSERT_EQ(records.size(), c.warnings.size()) << c.what;
    for (std::size_t i = 0; i < records.size(); ++i)
      EXPECT_EQ(records[i].warning, c.warnings[i]) << c.what << ", record " << i;
  }

  struct Pair {
    const char* what;
    std::string reference;
    std::string candidate;
    bool same;
    bool lookalike;
  };
  // A pair is the same address or a look-alike, not both. A look-alike needs the first three and
  // last four characters of the key to agree: 0x12345678901 and 0x123aaaa8901 share 123 and 8901,
  // and their keys have the required 11 characters. If 0x were counted, the abc and ab0 pair would
  // both begin with 0xa and match. Legacy Bitcoin addresses that differ in case are different
  // addresses, yet look-alikes, because the key is lower-cased.
  const std::vector<Pair> pairs = {
      {"identical", kEvm, kEvm, true, false},
      {"EVM differing in letter case only", kEvm, "0xABC1234567890123456789012345678901234DEAD",
       true, false},
      {"EVM, first three after 0x and last four agree", kEvm, kEvmLookalike, false, true},
      {"the 0x prefix is not among the first three", "0xabc1234567890123456789012345678901dead",
       "0xab01234567890123456789012345678901dead", false, false},
      {"bc1q and bc1p compared from the fifth character", kBtc,
       "bc1par0qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq5mdq", false, true},
      {"TRON keeps its letter case", kTron, "TjRabPrwbZy45sbavfcjinPJC18kjpRTv8", false, false},
      {"TRON look-alike", kTron, kTronLookalike, false, true},
      {"legacy Bitcoin differing in letter case", "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2",
       "1bvbmseystwetqtfn5au4m4gfg7xjanvn2", false, true},
      {"a key of 10 characters is too short", "0x1234567890", "0x123aaa7890", false, false},
      {"a key of 11 characters is long enough", "0x12345678901", "0x123aaaa8901", false, true},
      {"the length is the reference's", "0x123aaaa8901", "0x12345678901", false, true},
      {"an empty candidate", kEvm, "", false, false},
      {"white space around is trimmed", kEvm, "  " + kEvm + "\n", true, false},
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(sameAddress(p.reference, p.candidate), p.same) << p.what;
    EXPECT_EQ(isLookalike(p.reference, p.candidate), p.lookalike) << p.what;
  }
  // The key is trimmed, loses its prefix (0x, tb1p or the T of TRON) and is lower-cased, except
  // for TRON, where Abc stays Abc.
  EXPECT_EQ(lookalikeKey("  0xAbC1  "), "abc1");
  EXPECT_EQ(lookalikeKey("tb1pXYZ"), "xyz");
  EXPECT_EQ(lookalikeKey("TAbc"), "Abc");
  EXPECT_EQ(lookalikeKey("3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy"),
            "3j98t1wpez73cnmqviecrnyiwrnqrhwnly");
}

TEST(Poisoning, KnownAddressesJoinTheEvmFamilyAndOnlyTheCurrentMode) {
  setLanguage("uk");
  AppState state;
  state.book = Json::array({
      {{"id", "1"}, {"name", "Аліса"}, {"chain", "eth"}, {"address", kEvm}},
      {{"id", "2"}, {"name", "Біржа"}, {"chain", "tron"}, {"address", kTron}},
  });
  const Millis noon = 1766145600000;  // 19 Dec 2025, 12:00 UTC: the same date in every zone near
  state.sent = Json::array({
      {{"time", noon}, {"mode", "mainnet"}, {"chain", "bsc"}, {"to", "0xb0b"}},
      {{"time", noon}, {"mode", "testnet"}, {"chain", "eth"}, {"to", "0xtest"}},
      {{"time", noon}, {"mode", "mainnet"}, {"chain", "eth"}, {"to", kEvmLookalike}},
      {{"time", noon}, {"mode", "mainnet"}, {"chain", "bsc"}, {"to", "0xB0B"}},
      {{"time", noon}, {"mode", "mainnet"}, {"chain", "tron"}, {"to", kStranger}},
  });
  const std::string date = formatLocalDate(noon);
  EXPECT_EQ(date, "19.12.2025");
  // Asking for bsc brings in the eth book entry and the eth send, while the TRON rows and the
  // testnet send drop out. 0xB0B repeats 0xb0b in another letter case, and the own address 0xb0b
  // is already listed as sent, so neither adds an entry. The order is book, sent, own.
  const auto known = knownAddressesFor(state, "bsc", "mainnet", {"0xOwn", "0xb0b"}, "Гаманець 1");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& k : known) got.emplace_back(k.address, k.label);
  const std::string sent = "ви надсилали " + date;
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, std::string>>{
                {kEvm, "Аліса"}, {"0xb0b", sent}, {kEvmLookalike, sent}, {"0xOwn", "Гаманець 1"}}));
  // Book entries carry no mode, so the TRON one counts on testnet too; the TRON send was on
  // mainnet and is left out.
  EXPECT_EQ(knownAddressesFor(state, "tron", "testnet").size(), 1u);
  setLanguage("en");
  EXPECT_EQ(formatLocalDate(noon), "12/19/2025");
  setLanguage("uk");
}

TEST(Poisoning, RecipientCheck) {
  const std::vector<KnownAddress> known = {{kEvm, "Аліса"}, {kTron, "Біржа"}};
  std::vector<HistoryRecord> history = {native("eth", "in", "ETH", 1, kEvmLookalike),
                                        native("eth", "in", "ETH", 1, kStranger)};
  // Annotating has to come before checkRecipient, because fromPoison leads to a record that
  // already carries a warning.
  annotateHistory(history, known);
  ASSERT_TRUE(history[0].warning);

  RecipientCheck known0 =
      checkRecipient(" 0xabc1234567890123456789012345678901234dead", known, history);
  ASSERT_TRUE(known0.known);
  EXPECT_EQ(known0.known->label, "Аліса");
  EXPECT_FALSE(known0.lookalike);
  EXPECT_FALSE(known0.firstTime);

  RecipientCheck twin = checkRecipient(kEvmLookalike, known, history);
  EXPECT_FALSE(twin.known);
  ASSERT_TRUE(twin.lookalike);
  EXPECT_EQ(twin.lookalike->address, kEvm);
  ASSERT_TRUE(twin.fromPoison);
  EXPECT_EQ(twin.fromPoison->warning, history[0].warning);
  EXPECT_TRUE(twin.firstTime);

  // kStranger is in the history too, but its record has no warning and is incoming, so it counts
  // neither as poisoned nor as paid before.
  RecipientCheck fresh = checkRecipient(kStranger, known, history);
  EXPECT_FALSE(fresh.known || fresh.lookalike || fresh.fromPoison);
  EXPECT_TRUE(fresh.firstTime);
  EXPECT_FALSE(checkRecipient(kStranger, known, {}).fromPoison);
}

// The rules written the plain way, comparing every record with every reference.
void annotatePairwise(std::vector<HistoryRecord>& records, const std::vector<KnownAddress>& known) {
  // Known addresses go in first and paid ones after them, because the first match below gives the
  // label. No warning has been written yet, so the filter sees just those the records came with.
  std::vector<KnownAddress> refs = known;
  for (const auto& r : records)
    if (r.dir == "out" && r.amount > 0 && !r.warning)
      refs.push_back({r.counterparty, "ви надсилали"});
  for (auto& r : records) {
    // Taken alone, so that no other record can influence the token rules. Their result comes from
    // annotateHistory itself, so this comparison tests the look-alike and dust rules and leaves
    // the token rules to the case table.
    std::vector<HistoryRecord> one = {r};
    if (r.token) {
      annotateHistory(one, {});  // the token rules read the record alone
      if (one[0].warning) {
        r.warning = one[0].warning;
        continue;
      }
    }
    // Standing after the token rules, this spares own transfers from the look-alike and dust
    // rules, but not from a token warning.
    if (r.dir == "self") continue;
    bool marked = false;
    for (const auto& ref : refs) {
      if (isLookalike(ref.address, r.counterparty)) {
        r.warning = twin(ref.address, ref.label);
        marked = true;
        break;
      }
    }
    if (marked || r.token || r.dir != "in" || r.amount <= 0) continue;
    // The limit is in sun for TRX and in satoshi for BTC. With 0 for other coins the next line
    // skips any positive amount.
    const Amount threshold = r.symbol == "TRX" ? 1000000 : r.symbol == "BTC" ? 1000 : 0;
    if (r.amount >= threshold) continue;
    bool isKnown = false;
    // Searches known and not refs: an address merely paid in this history still gets the dust
    // warning.
    for (const auto& k : known) isKnown = isKnown || sameAddress(k.address, r.counterparty);
    if (!isKnown) r.warning = dust();
  }
}

TEST(Poisoning, IndexedAnnotationAgreesWithComparingEveryPair) {
  // annotatePairwise writes the label of paid addresses as a Ukrainian literal, so both warnings
  // agree when the language is Ukrainian.
  setLanguage("uk");
  std::mt19937 random(20251219);
  // Few distinct ends and middles, so that look-alikes, equal addresses and case variants abound.
  auto address = [&random](bool evm) {
    static const char* heads[] = {"abc", "ABC", "ab0", "x9z"};
    static const char* tails[] = {"dead", "DEAD", "beef", "0000"};
    // One digit repeated 2 or 30 times gives a key of 3 + 2 + 4 = 9 or 3 + 30 + 4 = 37 characters,
    // on either side of the 11 that a look-alike needs.
    std::string middle(random() % 3 == 0 ? 2 : 30, "0123456789"[random() % 3]);
    std::string a = std::string(heads[random() % 4]) + middle + tails[random() % 4];
    return evm ? "0x" + a : "T" + a;
  };
  for (int round = 0; round < 40; ++round) {
    std::vector<KnownAddress> known;
    for (int i = 0; i < 12; ++i)
      known.push_back({address(round % 2 == 0), "k" + std::to_string(i)});
    std::vector<HistoryRecord> records;
    static const char* dirs[] = {"in", "out", "self"};
    for (int i = 0; i < 60; ++i) {
      // C++ leaves the order in which these arguments draw from random unspecified, so another
      // compiler may build other records from the same seed. Amounts below 2000000 fall on both
      // sides of the TRX limit.
      HistoryRecord r =
          native("tron", dirs[random() % 3], random() % 2 ? "TRX" : "BTC",
                 Amount(random() % 3 == 0 ? 0 : random() % 2000000), address(random() % 2));
      if (random() % 5 == 0) {
        r.token = "0xt";
        r.knownToken = random() % 2 == 0;
        r.symbol = random() % 2 ? "USDT" : "FOO";
      }
      records.push_back(std::move(r));
    }
    // This copy must be taken before annotatePairwise runs, since that marks records in place.
    std::vector<HistoryRecord> indexed = records;
    annotateHistory(indexed, known);
    annotatePairwise(records, known);
    for (std::size_t i = 0; i < records.size(); ++i)
      ASSERT_EQ(indexed[i].warning, records[i].warning) << "round " << round << ", record " << i;
  }
}

}  // namespace
}  // namespace quarnel
