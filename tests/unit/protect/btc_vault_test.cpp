/*
 * Exercises bitcoin vault deposits from script bytes to chain status, with no network. Most tests
 * begin at fundedDeposit, which creates a record, funds it with a made-up transaction and locates
 * the vault output. presignUnvaults then turns that record and its one-time key into presigned
 * transactions moving the coin to the staging script. Order matters: the outpoint must be known
 * before presigning, and the integrity check expects the presigned list. Later tests spend the
 * staging output, sweep coins with the recovery key, and derive the status from canned HTTP
 * answers.
 */
#include "protect/btc_vault.h"

#include <gtest/gtest.h>

#include <map>

#include "../chains/fake_http.h"
#include "chains/btc/address.h"
#include "chains/btc/transaction.h"
#include "core/errors.h"
#include "core/event_loop.h"
#include "core/hex.h"
#include "crypto/secp256k1.h"
#include "wallet/accounts.h"

namespace quarnel::vault {
namespace {

using test::FakeHttp;
using test::FakeReply;

// Has to stay above kXpub: globals of one source file are initialised in the order they are
// defined, and kXpub is derived from this string at start-up.
const std::string kAbandon =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// The BIP84 account key of the phrase above (m/84'/0'/0').
const std::string kXpub = accountXpubs(seedRoot(kAbandon)).btc;

Bytes hexOf(const Json& value) {
  return fromHex(value.get<std::string>());
}

// Builds the private key as a 32-byte big-endian number with the secret in its last byte, and
// returns the 33-byte compressed public key. The secret must not be 0: that is no valid secp256k1
// key, so there would be no public key to dereference.
Bytes keyOf(std::uint8_t secret) {
  Bytes priv(32, 0);
  priv[31] = secret;
  const auto pub = crypto::PublicKey::fromPrivateKey(priv)->compressed();
  return Bytes(pub.begin(), pub.end());
}

// Gives the text of a UserError bare and puts "other: " before the text of any other standard
// exception. A test can thus tell a message meant for the user from an internal error, as the
// missing output and missing outpoint cases below do.
std::string userErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const UserError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "no error";
}

TEST(BtcVaultScripts, LayoutForKnownKeysAndDelay144) {
  const Bytes r = keyOf(1), m = keyOf(2), k = keyOf(3);
  // Reads as: push r, CHECKSIG, IFDUP, NOTIF, push k, CHECKSIG, ENDIF. A valid signature by r
  // leaves true and skips the branch. An empty one leaves 0, which opens the branch and asks for a
  // signature by k instead.
  EXPECT_EQ(toHex(vaultScript(r, k)), "21" + toHex(r) + "ac7364" + "21" + toHex(k) + "ac68");
  // Same shape, but the second branch needs both m's signature (ad is CHECKSIGVERIFY) and the age
  // of the coin (b2 is CHECKSEQUENCEVERIFY). The delay 144 is 0x90, pushed as two bytes, 90 00.
  // The r path has no delay.
  EXPECT_EQ(toHex(stagingScript(r, m, 144)),
            "21" + toHex(r) + "ac7364" + "21" + toHex(m) + "ad" + "029000" + "b268");
  const Bytes vault = vaultScript(r, k);
  // A P2WSH output is version 0 followed by a push of 32 bytes, the SHA-256 of the script, hence
  // 00 20.
  EXPECT_EQ(toHex(p2wshScript(vault)).substr(0, 4), "0020");
  const std::string address = p2wshAddress("bc", vault);
  EXPECT_TRUE(address.starts_with("bc1q"));
  // The prefix takes 2 characters, the separator 1, the version 1, the 256-bit hash 52 (five bits
  // each, rounded up) and the checksum 6, which makes 62.
  EXPECT_EQ(address.size(), 62u);
  EXPECT_TRUE(p2wshAddress("tb", vault).starts_with("tb1q"));
  // Any other key or delay gives other addresses.
  const std::string staging = p2wshAddress("bc", stagingScript(r, m, 144));
  EXPECT_NE(p2wshAddress("bc", vaultScript(keyOf(4), k)), address);
  EXPECT_NE(p2wshAddress("bc", vaultScript(r, keyOf(4))), address);
  EXPECT_NE(p2wshAddress("bc", stagingScript(keyOf(4), m, 144)), staging);
  EXPECT_NE(p2wshAddress("bc", stagingScript(r, keyOf(4), 144)), staging);
  EXPECT_NE(p2wshAddress("bc", stagingScript(r, m, 145)), staging);
}

TEST(BtcVaultScripts, DelayIsAMinimalScriptNumber) {
  // 1 to 16 have one-byte opcodes, 51 to 60. Larger numbers are a length byte and little-endian
  // bytes whose top bit is the sign, so 127 fits in 7f but 128 needs 80 00. In the same way 32767
  // takes two bytes and 32768 takes three. A longer encoding than needed would change the script
  // hash and so the address.
  const std::map<std::int64_t, std::string> cases{
      {1, "51"},        {16, "60"},        {17, "0111"},        {36, "0124"},
      {127, "017f"},    {128, "028000"},   {144, "029000"},     {432, "02b001"},
      {1008, "02f003"}, {32767, "02ff7f"}, {32768, "03008000"}, {65535, "03ffff00"}};
  for (const auto& [delay, push] : cases) EXPECT_EQ(toHex(delayPush(delay)), push) << delay;
  // A relative lock counted in blocks has 16 bits in the input sequence, so 65535 is the largest
  // delay accepted and 65536 is refused, as are zero and negative delays.
  for (std::int64_t bad : {0, -1, 65536})
    EXPECT_THROW((void)stagingScript(keyOf(1), keyOf(2), bad), std::invalid_argument) << bad;
}

TEST(BtcVaultKeys, RecoveryKeyIsTheFirstBip84ReceiveAddressOfThePhrase) {
  EXPECT_EQ(recoveryKeyFromPhrase(kAbandon, "mainnet").address,
            "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu");
  // substr(8) drops "abandon " so that the first word can be replaced in upper case, with spaces
  // before it and a newline at the end. The phrase still reads the same. The testnet address
  // differs from the mainnet one after the prefix too, so the network also selects another key.
  EXPECT_EQ(recoveryKeyFromPhrase("  ABANDON " + kAbandon.substr(8) + "\n", "testnet").address,
            "tb1q6rz28mcfaxtmd6v789l9rrlrusdprr9pqcpvkl");
  // An empty phrase, twelve known words whose checksum fails (the final "about" becomes
  // "abandon"), and a single word share one message.
  for (const std::string& bad :
       {std::string(""), kAbandon.substr(0, kAbandon.size() - 5) + "abandon",
        std::string("abandon")})
    EXPECT_EQ(userErrorOf([&] { (void)recoveryKeyFromPhrase(bad, "mainnet"); }),
              "Резервна фраза невірна: перевірте слова");
}

// A deposit on the main network of the account above with the recovery key of secret 1,
// funded by one output of `value` satoshi.
struct Funded {
  Json deposit;
  // The 32-byte one-time key travels beside the record. presignUnvaults takes it by reference and
  // leaves it empty, so a Funded can be presigned once.
  crypto::SecretBytes k;
};
Funded fundedDeposit(std::uint64_t value, std::int64_t delay = 144) {
  NewDeposit made = createDeposit(chainConfig("mainnet", "btc"), "mainnet", kXpub, 3, delay,
                                  toHex(keyOf(1)), 1700000000000);
  btc::Transaction funding;
  btc::TxInput input;
  input.prevHash.fill(0x11);
  funding.inputs.push_back(input);
  // A 22-byte P2WPKH output comes first so that the vault output sits at index 1. Code that
  // assumed index 0 would fail the vout checks.
  funding.outputs.push_back({5000, Bytes{0x00, 0x14, 1,  2,  3,  4,  5,  6,  7,  8,  9,
                                         10,   11,   12, 13, 14, 15, 16, 17, 18, 19, 20}});
  funding.outputs.push_back({value, p2wshScript(hexOf(made.deposit["vaultScript"]))});
  // Finds the output by its script and records where the coin lies. presignUnvaults throws if this
  // has not been done.
  locateVaultOutput(made.deposit, funding);
  return {made.deposit, std::move(made.oneTimeKey)};
}

TEST(BtcVaultDeposit, WalletKeyAndOutpointOfANewDeposit) {
  Funded f = fundedDeposit(100000);
  // m/84'/0'/0'/5/3 of the phrase, derived from the account key alone.
  EXPECT_EQ(walletKeyPath(chainConfig("mainnet", "btc"), 3), "m/84'/0'/0'/5/3");
  EXPECT_EQ(f.deposit["index"], 3);
  EXPECT_EQ(f.deposit["vout"], 1);
  EXPECT_EQ(f.deposit["value"], "100000");
  EXPECT_EQ(f.deposit["id"].get<std::string>().size(), 16u);
  EXPECT_EQ(f.deposit["address"], p2wshAddress("bc", hexOf(f.deposit["vaultScript"])));
  EXPECT_EQ(f.k.size(), 32u);
  btc::Transaction none;
  // The only script here is two bytes long and cannot equal the vault script hash, so the search
  // must end in an error rather than settle for output 0.
  none.outputs.push_back({1000, Bytes{0x00, 0x20}});
  Json copy = f.deposit;
  EXPECT_EQ(userErrorOf([&] { locateVaultOutput(copy, none); }), "other: vault output not found");
  Json bare = f.deposit;
  bare.erase("txid");
  // A copy is used because the key is emptied even when presigning throws. A caller cannot repair
  // the record and try again with the same key.
  crypto::SecretBytes k2 = f.k;
  EXPECT_EQ(userErrorOf([&] { presignUnvaults(bare, k2); }), "other: deposit outpoint unknown");
  EXPECT_TRUE(k2.empty());
}

TEST(BtcVaultDeposit, UnvaultVariantsFollowTheDepositSize) {
  struct Case {
    std::uint64_t value;
    std::vector<std::int64_t> rates;  // empty: refused
  };
  // With a size of 130 to 135 vbytes, as checked below, a deposit of 10000 allows a fee of 1000. 4
  // sat/vB costs at most 540 and fits, while 8 sat/vB costs at least 1040 and does not. For
  // 1000000 the highest rate costs at most 16200, well under 100000, so the whole list is kept.
  const std::vector<Case> cases{
      {2000, {}},       // even 2 sat/vB takes more than a tenth
      {2600, {}},       // a tenth would be enough at 2 sat/vB, but under 2184 would stay
      {10000, {2, 4}},  // middling: only the low rates
      {1000000, {2, 4, 8, 15, 30, 60, 120}},
  };
  for (const Case& c : cases) {
    Funded f = fundedDeposit(c.value);
    if (c.rates.empty()) {
      EXPECT_EQ(userErrorOf([&] { presignUnvaults(f.deposit, f.k); }), "Сума замала для сейфа")
          << c.value;
      EXPECT_TRUE(f.k.empty());
      continue;
    }
    presignUnvaults(f.deposit, f.k);
    EXPECT_TRUE(f.k.empty()) << "K is erased";
    std::vector<std::int64_t> rates;
    std::uint64_t vsize = 0;
    for (const Json& v : f.deposit["unvaults"]) {
      rates.push_back(v["feeRate"]);
      const std::uint64_t fee = std::stoull(v["fee"].get<std::string>());
      // The size is worked out from the first variant, with 0 meaning not yet known. The next
      // check then demands that the other fees are exact multiples of that same size.
      if (!vsize) vsize = fee / v["feeRate"].get<std::uint64_t>();
      EXPECT_EQ(fee, v["feeRate"].get<std::uint64_t>() * vsize);
      auto tx = btc::parseTransaction(hexOf(v["hex"]), true);
      ASSERT_TRUE(tx);
      EXPECT_EQ(btc::txidOf(*tx), v["txid"]);
      EXPECT_EQ(tx->version, 2u);
      EXPECT_EQ(tx->lockTime, 0u);
      // This value signals that the transaction may be replaced, and its top bit switches the
      // relative lock off, so the unvault itself waits for no delay.
      EXPECT_EQ(tx->inputs[0].sequence, 0xfffffffdu);
      EXPECT_EQ(btc::txidFromPrevHash(tx->inputs[0].prevHash), f.deposit["txid"]);
      EXPECT_EQ(tx->outputs[0].value, c.value - fee);
      EXPECT_EQ(tx->outputs[0].script, p2wshScript(hexOf(f.deposit["stagingScript"])));
      ASSERT_EQ(tx->inputs[0].witness.size(), 3u);
      // The witness is the signature for the second branch, an empty item and the script. The
      // empty item stands where the first key's signature would go: CHECKSIG turns it into 0, and
      // NOTIF then enters the branch that uses the other signature.
      EXPECT_TRUE(tx->inputs[0].witness[1].empty());
      EXPECT_EQ(toHex(tx->inputs[0].witness[2]), f.deposit["vaultScript"]);
    }
    EXPECT_EQ(rates, c.rates) << c.value;
    EXPECT_GE(vsize, 130u);
    EXPECT_LE(vsize, 135u);
    // Throws on a bad record, so this call shows that a freshly presigned deposit passes. The
    // damage test below relies on that starting point.
    checkDepositIntegrity(f.deposit);
  }
}

TEST(BtcVaultDeposit, ChooseUnvaultTakesTheNearestRateNotBelowTheTarget) {
  Json deposit = Json::object();
  deposit["unvaults"] = Json::array();
  // The rates go in unsorted, so a choice that took the first or last entry would not pass.
  for (int rate : {8, 2, 4})
    deposit["unvaults"].push_back(Json{{"feeRate", rate}, {"txid", std::to_string(rate)}});
  // A target of 5 takes 8, because 4 would be too slow. A target of 30 is above every stored rate
  // and falls back to the highest one, 8, instead of failing.
  const std::map<double, int> cases{{1, 2}, {2, 2}, {4, 4}, {5, 8}, {8, 8}, {30, 8}};
  for (const auto& [target, rate] : cases)
    EXPECT_EQ(chooseUnvault(deposit, target)["feeRate"], rate) << target;
  deposit["unvaults"] = Json::array();
  EXPECT_EQ(userErrorOf([&] { (void)chooseUnvault(deposit, 4); }), "Дані сейфа пошкоджено");
}

TEST(BtcVaultDeposit, DamagedRecordsAreRefused) {
  Funded f = fundedDeposit(1000000);
  presignUnvaults(f.deposit, f.k);
  // A valid public key, so replacing a key with it is refused because it does not match the rest
  // of the record, not because it is malformed.
  const std::string other = toHex(keyOf(9));
  const std::vector<std::pair<std::string, std::function<void(Json&)>>> damages{
      {"changed vault script",
       [](Json& d) {
         // 140 hex digits are the first 70 bytes, which end just before the last byte of the
         // second key. That byte becomes 00 and the closing ac68 is put back, so the length of 73
         // bytes stays the same and only the content differs.
         d["vaultScript"] = d["vaultScript"].get<std::string>().substr(0, 140) + "00ac68";
       }},
      {"changed staging script",
       [](Json& d) {
         d["stagingScript"] = std::string(d["stagingScript"]).replace(136, 6, "029100");
       }},
      {"changed R", [&](Json& d) { d["R"] = other; }},
      {"changed M", [&](Json& d) { d["M"] = other; }},
      {"changed delay", [](Json& d) { d["delay"] = 145; }},
      {"another network's address", [](Json& d) { d["mode"] = "testnet"; }},
      {"missing unvaults", [](Json& d) { d["unvaults"] = Json::array(); }},
      {"unvault paying elsewhere",
       [](Json& d) {
         // The transaction is parsed, altered and serialised again so that it remains readable.
         // The new script has the 34 bytes of a P2WSH output, leaving the destination as the thing
         // to notice.
         auto tx = *btc::parseTransaction(hexOf(d["unvaults"][0]["hex"]), true);
         tx.outputs[0].script = Bytes(34, 0x00);
         d["unvaults"][0]["hex"] = toHex(btc::serialize(tx));
       }},
      // Shapes a hand-edited or truncated file may hold.
      {"R of another kind", [](Json& d) { d["R"] = 5; }},
      {"no delay", [](Json& d) { d.erase("delay"); }},
      {"delay as text", [](Json& d) { d["delay"] = "144"; }},
      {"vout as text", [](Json& d) { d["vout"] = "1"; }},
      {"negative value", [](Json& d) { d["value"] = "-1"; }},
      {"value beyond all bitcoin", [](Json& d) { d["value"] = "99999999999999999999"; }},
      {"unvaults of another kind", [](Json& d) { d["unvaults"] = Json::object(); }},
      {"an unvault that is no object", [](Json& d) { d["unvaults"][0] = "x"; }},
      {"a fee above the deposit", [](Json& d) { d["unvaults"][0]["fee"] = "2000000"; }},
      {"a malformed txid", [](Json& d) { d["txid"] = "zz"; }},
      {"no record at all", [](Json& d) { d = Json::array(); }},
      {"upper-case hex",
       [](Json& d) {
         // Upper-case hex decodes to the same bytes, so this case needs the check to look at the
         // stored text and not only at the decoded value.
         std::string k = d["K"];
         for (char& c : k) c = static_cast<char>(std::toupper(c));
         d["K"] = k;
       }},
  };
  for (const auto& [name, damage] : damages) {
    // Each damage works on its own copy, so one case cannot hide the effect of the next.
    Json copy = f.deposit;
    damage(copy);
    EXPECT_EQ(userErrorOf([&] { checkDepositIntegrity(copy); }), "Дані сейфа пошкоджено") << name;
  }
}

TEST(BtcVaultWithdrawal, CompletionSpendsTheStagingOutputAfterTheDelay) {
  Funded f = fundedDeposit(1000000);
  presignUnvaults(f.deposit, f.k);
  const Json unvault = f.deposit["unvaults"][0];
  // The staging output holds the deposit less the unvault fee. That is the amount the completion
  // spends.
  const std::uint64_t staging = 1000000 - std::stoull(unvault["fee"].get<std::string>());
  const Bytes destination = *btc::outputScriptFor(btcNetwork(chainConfig("mainnet", "btc")),
                                                  "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu");
  const CompletionDraft draft =
      draftCompletion(f.deposit, unvault["txid"], staging, destination, 4);
  EXPECT_EQ(draft.tx.version, 2u);
  // The sequence carries the delay in blocks. CHECKSEQUENCEVERIFY compares it with the 144 in the
  // script and needs transaction version 2 or higher, so a lower sequence or version would make
  // the spend invalid.
  EXPECT_EQ(draft.tx.inputs[0].sequence, 144u);
  EXPECT_EQ(btc::txidFromPrevHash(draft.tx.inputs[0].prevHash), unvault["txid"]);
  EXPECT_EQ(draft.tx.inputs[0].prevIndex, 0u);
  EXPECT_EQ(draft.fee % 4, 0u);
  EXPECT_EQ(draft.amount, staging - draft.fee);
  EXPECT_EQ(
      userErrorOf([&] { (void)draftCompletion(f.deposit, unvault["txid"], 900, destination, 4); }),
      "Сума замала, щоб покрити комісію");
  // A signature by another key, a good signature of another digest and a wrong sighash byte.
  Bytes other(32, 0);
  other[31] = 7;
  Bytes wrongKey = crypto::signDer(draft.digest, other);
  wrongKey.push_back(1);
  const Bytes m = hexOf(f.deposit["M"]);
  // The first is well-formed DER with the SIGHASH_ALL byte but comes from secret 7. The others are
  // an empty signature and 72 bytes of 01, which are not DER.
  for (const Bytes& bad : {wrongKey, Bytes{}, Bytes(72, 1)})
    EXPECT_EQ(userErrorOf([&] { (void)finishCompletion(draft, m, bad); }),
              "Підпис виводу із сейфа невірний");
}

TEST(BtcVaultWithdrawal, DeviceRepliesAndFirmware) {
  const std::string m = toHex(keyOf(2));
  // Only the shape of the reply and the key in it are checked here: 3044aa01 is accepted although
  // it is no real signature. The signature itself is checked by finishCompletion.
  EXPECT_EQ(toHex(deviceCompletionSignature(" 0," + m + ",3044aa01\r\n", m)), "3044aa01");
  // In order: a status other than 0, another key, an empty signature, text that is not hex, a
  // missing field, a field too many, and a reply without fields.
  for (const std::string& bad :
       {"1," + m + ",3044aa01", "0," + toHex(keyOf(3)) + ",3044aa01", "0," + m + ",",
        "0," + m + ",zz", "0," + m, "0," + m + ",30,01", std::string("OK")})
    EXPECT_EQ(userErrorOf([&] { (void)deviceCompletionSignature(bad, m); }),
              "Пристрій відповів незрозуміло")
        << bad;
  // Parts compare as numbers, so 0.10.1 is above 0.4 while 0.3.99 is below it. Missing parts count
  // as zero, and an empty version is let through.
  const std::map<std::string, bool> versions{{"0.3.9", false}, {"0.3", false},   {"0.4", true},
                                             {"0.4.0", true},  {"0.10.1", true}, {"1.0.0", true},
                                             {"", true},       {"0.3.99", false}};
  for (const auto& [version, ok] : versions) EXPECT_EQ(firmwareSignsVault(version), ok) << version;
}

TEST(BtcVaultSweep, OneTransactionTakesEveryCoin) {
  Funded a = fundedDeposit(300000);
  Funded b = fundedDeposit(200000);
  const Bytes destination(22, 0);
  Bytes recovery(32, 0);
  // Must be the secret whose public key fundedDeposit stores as the recovery key, because the
  // sweep signs both scripts through their first branch.
  recovery[31] = 1;
  // One coin still in the vault script and one already in a staging script, to show that a single
  // transaction can take both kinds. Their sum is 499000.
  const std::vector<SweepCoin> coins{
      {a.deposit["txid"], 1, 300000, hexOf(a.deposit["vaultScript"])},
      {std::string(64, 'a'), 0, 199000, hexOf(b.deposit["stagingScript"])}};
  Bytes script = destination;
  script[1] = 0x14;
  const SignedVaultTx sweep = buildSweep(coins, recovery, script, 3);
  auto tx = btc::parseTransaction(fromHex(sweep.hex), true);
  ASSERT_TRUE(tx);
  ASSERT_EQ(tx->inputs.size(), 2u);
  EXPECT_EQ(tx->outputs.size(), 1u);
  EXPECT_EQ(tx->outputs[0].value, 499000 - sweep.fee);
  EXPECT_EQ(sweep.amount, 499000 - sweep.fee);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(tx->inputs[i].sequence, 0xfffffffdu);
    // A signature and the script are enough. The signature check leaves 1, IFDUP doubles it, NOTIF
    // uses up one and skips the branch, and the other 1 makes the script succeed.
    ASSERT_EQ(tx->inputs[i].witness.size(), 2u);
    EXPECT_EQ(tx->inputs[i].witness[1], coins[i].witnessScript);
  }
  // A rate below 1 counts as 1.
  EXPECT_EQ(buildSweep(coins, recovery, script, 0.2).fee,
            buildSweep(coins, recovery, script, 1).fee);
  EXPECT_EQ(userErrorOf([&] { (void)buildSweep({}, recovery, script, 3); }), "У сейфі немає монет");
  EXPECT_EQ(
      userErrorOf([&] {
        (void)buildSweep({{coins[0].txid, 1, 700, coins[0].witnessScript}}, recovery, script, 3);
      }),
      "Сума замала, щоб покрити комісію");
}

class BtcVaultStatus : public ::testing::Test {
 protected:
  Json run(const Json& deposit) {
    return loop.run(depositStatus(access, chainConfig("mainnet", "btc"), deposit));
  }
  // Answers for the deposit's transaction, the vault output, the unvault and the tip.
  void chain(std::map<std::string, FakeReply> answers) {
    // The answers are captured by value because the handler outlives this call.
    http.setHandler([answers](const HttpRequest& request) {
      // A request gets the first answer whose key ends its URL, so tests name only the path.
      // Anything they leave out gets a 404, which for the deposit's own transaction means it is
      // missing.
      for (const auto& [suffix, reply] : answers)
        if (request.url.ends_with(suffix)) return reply;
      return FakeReply::json("Transaction not found", 404);
    });
  }

  // Members are built in the order they are declared. The loop takes the clock and the chain
  // access takes the HTTP fake, so each must follow what it takes.
  VirtualClock clock{1'700'000'000'000};
  EventLoop loop{clock};
  FakeHttp http;
  ChainAccess access{http};
};

TEST_F(BtcVaultStatus, FromMissingToReadyAndDone) {
  Funded f = fundedDeposit(1000000);
  presignUnvaults(f.deposit, f.k);
  const std::string d = f.deposit["txid"];
  // The second variant is used, so the status has to compare the spender with the whole list and
  // not just the first entry.
  const std::string u = f.deposit["unvaults"][1]["txid"];
  const std::uint64_t staging =
      1000000 - std::stoull(f.deposit["unvaults"][1]["fee"].get<std::string>());
  const std::string confirmedAt100 = R"({"confirmed":true,"block_height":100})";
  auto spentBy = [](const std::string& txid) {
    return FakeReply::json(R"({"spent":true,"txid":")" + txid + R"(","vin":0})");
  };

  chain({});
  EXPECT_EQ(run(f.deposit), Json::parse(R"({"kind":"missing"})"));
  chain({{"/tx/" + d + "/status", FakeReply::json(R"({"confirmed":false})")},
         {"/outspend/1", FakeReply::json(R"({"spent":false})")}});
  EXPECT_EQ(run(f.deposit), Json::parse(R"({"kind":"vaulted","confirmed":false})"));
  // The vault output is spent by an id that belongs to none of the presigned transactions, which
  // counts as cancelled.
  chain({{"/tx/" + d + "/status", FakeReply::json(confirmedAt100)},
         {"/outspend/1", spentBy(std::string(64, 'c'))}});
  EXPECT_EQ(run(f.deposit)["kind"], "cancelled");

  // The unvault confirmed at height 100 with delay 144: one block left at tip 242, ready at 243.
  for (const auto& [tip, expected] :
       std::map<int, std::string>{{242, R"({"kind":"unvaulting","txid":")" + u + R"(","value":")" +
                                            std::to_string(staging) + R"(","left":1})"},
                                  {243, R"({"kind":"ready","txid":")" + u + R"(","value":")" +
                                            std::to_string(staging) + R"("})"}}) {
    // The block that holds the unvault counts as its first confirmation. Tip 242 gives 242 - 100 +
    // 1 = 143 of 144, and tip 243 gives all 144, so the next block may include the completion.
    chain({{"/tx/" + d + "/status", FakeReply::json(confirmedAt100)},
           {"/tx/" + u + "/status", FakeReply::json(confirmedAt100)},
           {"/outspend/1", spentBy(u)},
           {"/outspend/0", FakeReply::json(R"({"spent":false})")},
           {"/blocks/tip/height", FakeReply::json(std::to_string(tip))}});
    EXPECT_EQ(run(f.deposit), Json::parse(expected)) << tip;
  }
  // While the unvault is unconfirmed the delay has not begun, so the full 144 blocks remain. No
  // tip height is offered here.
  chain({{"/tx/" + d + "/status", FakeReply::json(confirmedAt100)},
         {"/tx/" + u + "/status", FakeReply::json(R"({"confirmed":false})")},
         {"/outspend/1", spentBy(u)},
         {"/outspend/0", FakeReply::json(R"({"spent":false})")}});
  EXPECT_EQ(run(f.deposit)["left"], 144);

  Json completed = f.deposit;
  // The saved completion id alone separates done from cancelled: the chain answers are the same
  // for both records below.
  completed["completeTxid"] = std::string(64, 'e');
  chain({{"/tx/" + d + "/status", FakeReply::json(confirmedAt100)},
         {"/tx/" + u + "/status", FakeReply::json(confirmedAt100)},
         {"/outspend/1", spentBy(u)},
         {"/outspend/0", spentBy(std::string(64, 'e'))}});
  EXPECT_EQ(run(completed)["kind"], "done");
  EXPECT_EQ(run(f.deposit)["kind"], "cancelled") << "a staging spend that is not ours";

  // An indexer that fails says nothing about the deposit: an error, not "not found".
  chain({{"/tx/" + d + "/status", FakeReply::json("busy", 503)}});
  EXPECT_EQ(run(f.deposit)["kind"], "error");
}

}  // namespace
}  // namespace quarnel::vault
