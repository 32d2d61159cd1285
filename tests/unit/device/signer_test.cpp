// Pairing data and the device signer, against a scripted device holding a real key.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/hex.h"
#include "core/translate.h"
#include "crypto/base58.h"
#include "crypto/bip32.h"
#include "crypto/bip39.h"
#include "crypto/eip55.h"
#include "crypto/hash.h"
#include "crypto/keccak.h"
#include "crypto/secp256k1.h"
#include "device/device_error.h"
#include "device/device_signer.h"
#include "device/host_transport.h"
#include "fake_link.h"
#include "wallet/accounts.h"

namespace quarnel::device {
namespace {

using testing::FakeLink;
using testing::splitRequest;

// The widely published BIP-39 test phrase. Its master fingerprint is 73c5da0a, which the pairing
// tests below rely on.
constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

crypto::ExtendedKey root() {
  return crypto::ExtendedKey::fromSeed(crypto::mnemonicToSeed(kPhrase, ""));
}

// The path has to be one that can be derived, as the result is read without a check. The keys are
// worked out again from the phrase on each call.
crypto::ExtendedKey keyAt(std::string_view path) {
  return *root().derivePath(crypto::parsePath(path));
}

// The expected owner of an EVM signature: the checksummed address of the key at `path`.
std::string evmFrom(std::string_view path) {
  return crypto::toChecksumAddress(
      crypto::evmAddressFromPublicKey(keyAt(path).publicKey().uncompressed()));
}

std::string tronFrom(std::string_view path) {
  // Tron uses the same 20-byte account as EVM. A leading 0x41 makes it 21 bytes, which are then
  // written in Base58Check.
  auto account = crypto::evmAddressFromPublicKey(keyAt(path).publicKey().uncompressed());
  Bytes payload{0x41};
  payload.insert(payload.end(), account.begin(), account.end());
  return crypto::base58CheckEncode(payload);
}

// r ‖ s ‖ recovery id of the key at `path` over `digest`, as the device writes it.
std::string deviceSignature(std::string_view path, const crypto::Hash256& digest) {
  // The digest is passed in, so a test can also sign with the wrong hash on purpose.
  auto signature = crypto::signRecoverable(digest, keyAt(path).privateKey());
  Bytes out(signature.r.begin(), signature.r.end());
  out.insert(out.end(), signature.s.begin(), signature.s.end());
  out.push_back(static_cast<std::uint8_t>(signature.recid));
  return toHex(out);
}

using Handler = std::function<std::optional<std::string>(const std::vector<std::string>& args)>;

// Scripts the device one command at a time, like a session test, but hands the arguments over as
// separate words so that handlers can check each of them.
class SignerTest : public ::testing::Test {
 protected:
  SignerTest() {
    handlers["PING"] = [](const auto&) { return std::string("OK Quarnel 1.4.2 ready"); };
    link->device = [this](const std::string& line) {
      auto request = splitRequest(line);
      std::vector<std::string> words;
      std::size_t start = 0;
      // Splits at every single space, so a doubled space shows up as an empty word instead of
      // disappearing.
      while (true) {
        auto end = request.command.find(' ', start);
        // For the last word `end` is npos and the count is huge, but substr stops at the end of
        // the text.
        words.push_back(request.command.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      auto handler = handlers.find(words[0]);
      if (handler == handlers.end()) return;
      // Drops the command word, so args[0] is the first real argument.
      words.erase(words.begin());
      if (auto answer = handler->second(words)) link->answer(request.id + " " + *answer);
    };
  }

  template <class T>
  T run(Task<T> task) {
    return loop.run(std::move(task));
  }
  template <class T>
  std::pair<std::string, std::string> failure(Task<T> task) {
    try {
      (void)loop.run(std::move(task));
    } catch (const DeviceError& error) {
      return {error.code(), error.what()};
    } catch (const std::exception& error) {
      return {"", error.what()};
    }
    return {"no failure", ""};
  }

  // Built from top to bottom: the loop needs the clock, the manager needs the link and the signer
  // needs the manager.
  VirtualClock clock{0};
  EventLoop loop{clock};
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::map<std::string, Handler> handlers;
  DeviceManager device{hostTransportOpener(link)};
  // The signer is tied to the wallet by its master fingerprint, here the one of the test phrase.
  DeviceSigner signer{device, root().fingerprint()};
};

// Builds the pairing answer from `name=value` fields. The fingerprint can be changed and the last
// field left out to make faulty answers.
std::string xpubAnswer(std::string fp = "73c5da0a", bool withBtcTest = true) {
  // Only the public half of each account key is written, as pairing must never carry a private
  // one.
  auto account = [](std::string_view path) { return keyAt(path).neuter().toBase58Public(); };
  std::string answer = "OK fp=" + fp + " evm=" + account("m/44'/60'/0'") +
                       " tron=" + account("m/44'/195'/0'") + " btc=" + account("m/84'/0'/0'");
  if (withBtcTest) answer += " btcTest=" + account("m/84'/1'/0'");
  return answer;
}

TEST_F(SignerTest, XpubsForPairing) {
  handlers["XPUB"] = [](const auto&) { return xpubAnswer(); };
  DeviceXpubs xpubs = run(device.readDeviceXpubs());
  EXPECT_EQ(xpubs.fingerprint, root().fingerprint());
  EXPECT_EQ(xpubs.fingerprint, 0x73c5da0au);
  // The expected keys come from the wallet's own derivation, so the device and the wallet have to
  // agree on the account paths.
  AccountXpubs expected = accountXpubs(root());
  EXPECT_EQ(xpubs.xpubs.evm, expected.evm);
  EXPECT_EQ(xpubs.xpubs.tron, expected.tron);
  EXPECT_EQ(xpubs.xpubs.btc, expected.btc);
  EXPECT_EQ(xpubs.xpubs.btcTest, expected.btcTest);
  // A reused session is pinged again before XPUB.
  (void)run(device.readDeviceXpubs());
  // Even the first read sends two pings: request 1 opens the session and request 2 comes before
  // XPUB.
  EXPECT_EQ(link->written,
            (std::vector<std::string>{"1 PING", "2 PING", "3 XPUB", "4 PING", "5 XPUB"}));
}

TEST_F(SignerTest, XpubFingerprintIsUnsigned32Bit) {
  // FFFFFFFE is 4294967294, above the largest signed 32-bit number, so it would turn negative in a
  // signed type. Capital letters are accepted.
  handlers["XPUB"] = [](const auto&) { return xpubAnswer("FFFFFFFE"); };
  EXPECT_EQ(run(device.readDeviceXpubs()).fingerprint, 4294967294u);
  // Leading zeros may be left out: a single digit is a valid fingerprint.
  handlers["XPUB"] = [](const auto&) { return xpubAnswer("0"); };
  EXPECT_EQ(run(device.readDeviceXpubs()).fingerprint, 0u);
}

// Two kinds of fault are told apart. A field that is absent or empty makes the answer incomplete,
// while a field with an unreadable value makes it unexpected.
TEST_F(SignerTest, IncompleteOrMalformedXpubAnswers) {
  const std::string incomplete = translate("Пристрій дав неповну відповідь");
  const std::string unexpected = translate("Пристрій відповів незрозуміло");
  // Removes the leading "OK " so that the cases can cut the fields apart and put them together
  // again.
  std::string full = xpubAnswer().substr(3);
  // A later empty btcTest overrides the good one before it. The fingerprint takes at most eight
  // hex digits and no prefix: "0x73c5da" has eight characters and is still refused.
  std::vector<std::pair<std::string, std::string>> cases = {
      {xpubAnswer("73c5da0a", false), incomplete},
      {"OK", incomplete},
      {"OK " + full.substr(0, full.find(" evm=")) + " evm=" + full.substr(full.find(" tron=")),
       incomplete},
      {"OK " + full + " btcTest=", incomplete},  // the last btcTest counts
      {xpubAnswer("73c5da0a0"), unexpected},
      {xpubAnswer("0x73c5da"), unexpected},
      {xpubAnswer("zz"), unexpected},
  };
  // An extended private key has the right shape but must be refused where a public one belongs.
  std::string xprv = keyAt("m/84'/1'/0'").toBase58Private().view().data();
  cases.push_back(
      {"OK " + full.substr(0, full.find(" btcTest=")) + " btcTest=" + xprv, unexpected});
  cases.push_back(
      {"OK " + full.substr(0, full.find(" btcTest=")) + " btcTest=xpub123", unexpected});
  for (const auto& [answer, message] : cases) {
    SCOPED_TRACE(answer);
    // The handler gets its own copy of the answer, because it stays in the map after this round of
    // the loop.
    handlers["XPUB"] = [answer = answer](const auto&) { return answer; };
    auto [code, text] = failure(device.readDeviceXpubs());
    EXPECT_EQ(code, "proto");
    EXPECT_EQ(text, message);
  }
}

TEST_F(SignerTest, SignsEvmWithThePathAndUnsignedTransaction) {
  const std::string path = "m/44'/60'/0'/0/0";
  const std::string unsignedHex =
      "0x02e80180843b9aca00850df84758008252089400000000000000000000000000000000000000010180c0";
  Bytes tx = fromHex(unsignedHex);
  handlers["SIGNEVM"] = [&](const std::vector<std::string>& args) -> std::optional<std::string> {
    EXPECT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], path);
    // The prefix "0x" is removed before sending, so the device gets bare hex digits.
    EXPECT_EQ(args[1], unsignedHex.substr(2));
    return "OK " + deviceSignature(path, crypto::keccak256(fromHex(args[1])));
  };
  // The third value is the address the signature must belong to. It is compared with the one
  // recovered from the answer.
  DeviceSignature signature = run(signer.signEvm({path, unsignedHex, evmFrom(path)}));
  // Comparing whole signatures works because signing the same digest with the same key gives the
  // same result each time.
  auto expected = crypto::signRecoverable(crypto::keccak256(tx), keyAt(path).privateKey());
  EXPECT_EQ(signature.r, expected.r);
  EXPECT_EQ(signature.s, expected.s);
  EXPECT_EQ(signature.recovery, expected.recid);
}

TEST_F(SignerTest, SignsTronAndPacksTheSignature) {
  const std::string path = "m/44'/195'/0'/0/0";
  const std::string rawHex = "0a02c2f12208b3c0e2f4d1a5c7e84090d4b1d8c3315a67080112630a2d7479";
  Bytes raw = fromHex(rawHex);
  handlers["SIGNTRON"] = [&](const std::vector<std::string>& args) -> std::optional<std::string> {
    EXPECT_EQ(args[0], path);
    EXPECT_EQ(args[1], rawHex);
    // The trailing spaces are part of the test: they must not count as signature digits.
    return "OK " + deviceSignature(path, crypto::sha256(fromHex(args[1]))) + "  ";
  };
  auto packed = run(signer.signTron({path, rawHex, tronFrom(path)}));
  auto expected = crypto::signRecoverable(crypto::sha256(raw), keyAt(path).privateKey());
  // The packed form is r in bytes 0 to 31, s in bytes 32 to 63 and then 27 plus the recovery id.
  EXPECT_TRUE(std::equal(expected.r.begin(), expected.r.end(), packed.begin()));
  EXPECT_TRUE(std::equal(expected.s.begin(), expected.s.end(), packed.begin() + 32));
  EXPECT_EQ(packed[64], 27 + expected.recid);
}

TEST_F(SignerTest, RefusesSignaturesThatAreMalformedOrFromAnotherKey) {
  const std::string path = "m/44'/60'/0'/0/0";
  const std::string unsignedHex =
      "02c9018001018252089400000000000000000000000000000000000000010180c0";
  Bytes tx = fromHex(unsignedHex);
  // The correct signature, from which most of the faulty ones below are made by changing its end.
  std::string good = deviceSignature(path, crypto::keccak256(tx));
  std::string invalid = translate("Пристрій дав невірний підпис");
  // The first two are malformed. The others parse well but recover to a different address: through
  // the wrong recovery id, the neighbouring key or the wrong hash.
  std::vector<std::pair<std::string, std::string>> cases = {
      {good.substr(0, 128), invalid},                                   // 64 bytes
      {good.substr(0, 128) + "02", invalid},                            // recovery byte 2
      {good.substr(0, 128) + (good.substr(128) == "00" ? "01" : "00"),  // the other recovery id
       translate("Підпис пристрою не для цього гаманця")},
      {deviceSignature("m/44'/60'/0'/0/1", crypto::keccak256(tx)),
       translate("Підпис пристрою не для цього гаманця")},
      {deviceSignature(path, crypto::sha256(tx)),
       translate("Підпис пристрою не для цього гаманця")},
  };
  for (const auto& [answer, message] : cases) {
    SCOPED_TRACE(answer);
    handlers["SIGNEVM"] = [answer = answer](const auto&) { return "OK " + answer; };
    auto [code, text] = failure(signer.signEvm({path, unsignedHex, evmFrom(path)}));
    EXPECT_EQ(code, "proto");
    EXPECT_EQ(text, message);
    handlers["SIGNTRON"] = [answer = answer](const auto&) { return "OK " + answer; };
    // For Tron every well-formed answer has the wrong owner. Even the last one, which uses the
    // SHA-256 that Tron expects, was signed with the EVM key.
    EXPECT_EQ(
        failure(signer.signTron({"m/44'/195'/0'/0/0", unsignedHex, tronFrom("m/44'/195'/0'/0/0")}))
            .second,
        answer.size() == 130 && answer.substr(128) != "02"
            ? translate("Підпис пристрою не для цього гаманця")
            : invalid);
  }
}

TEST_F(SignerTest, DeviceRefusalsReachTheCaller) {
  handlers["SIGNEVM"] = [](const auto&) { return std::string("ERR rejected"); };
  const std::string path = "m/44'/60'/0'/0/0";
  // The payload "00" is no real transaction, but it does not matter here, as the device refuses
  // before a signature has to be checked.
  EXPECT_EQ(failure(signer.signEvm({path, "00", evmFrom(path)})),
            std::make_pair(std::string("rejected"), translate("Відхилено на пристрої")));
  // The words after the code are the detail, here the path, and must appear in the message.
  handlers["SIGNEVM"] = [](const auto&) { return std::string("ERR badpath m/44'/60'/0'/0/0"); };
  EXPECT_EQ(failure(signer.signEvm({path, "00", evmFrom(path)})).second,
            translate("Пристрій не підписує цю адресу: {0}", {"m/44'/60'/0'/0/0"}));
}

TEST_F(SignerTest, SignBtcTakesItemsInAnyOrder) {
  std::string psbtHex = "70736274ff" + std::string(200, '0');
  handlers["SIGNBTC"] = [&](const std::vector<std::string>& args) -> std::optional<std::string> {
    EXPECT_EQ(args, std::vector<std::string>{psbtHex});
    // The keys and signatures are made up. At this level the items are only parsed and kept in the
    // order received, and checking them against a plan is left to the caller.
    return std::string("OK 2,02cc,3045cc01 0,02aa,3044aa01 1,03bb,3044bb01");
  };
  auto items = run(signer.signBtc({psbtHex}));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].index, 2u);
  EXPECT_EQ(toHex(items[0].publicKey), "02cc");
  EXPECT_EQ(toHex(items[0].signature), "3045cc01");
  EXPECT_EQ(items[1].index, 0u);
  EXPECT_EQ(items[2].index, 1u);
}

TEST_F(SignerTest, SignBtcRefusesAnIndexWithALetter) {
  handlers["SIGNBTC"] = [](const auto&) {
    // The first item is good, but "1b" in the second must fail the whole answer and not be read as
    // 1.
    return std::string("OK 0,02aa,3044aa01 1b,03bb,3044bb01");
  };
  EXPECT_EQ(failure(signer.signBtc({"70736274ff00"})),
            std::make_pair(std::string("proto"), translate("Пристрій відповів незрозуміло")));
}

// The limit counts hex digits: 15002 are refused and 15000 still go through.
TEST_F(SignerTest, TooLargePsbtIsRefusedBeforeAnythingIsSent) {
  auto [code, message] = failure(signer.signBtc({std::string(15002, 'a')}));
  EXPECT_EQ(message, translate("Забагато входів для пристрою: надішліть меншу суму або кількома "
                               "транзакціями"));
  EXPECT_TRUE(link->written.empty());
  // The size is checked before connecting, so the port is not even opened.
  EXPECT_EQ(link->opens, 0);
  // Returns just the first four digits as a signature, enough for a valid item without sending the
  // whole PSBT back.
  handlers["SIGNBTC"] = [](const auto& args) { return "OK 0,02aa," + args[0].substr(0, 4); };
  EXPECT_EQ(run(signer.signBtc({std::string(15000, 'a')})).size(), 1u);
}

}  // namespace
}  // namespace quarnel::device
