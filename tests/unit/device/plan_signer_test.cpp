// The device as the signer of plans, against a scripted device holding the test phrase.

#include "device/plan_signer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../chains/btc_fixture.h"
#include "chains/btc/address.h"
#include "chains/btc/psbt.h"
#include "chains/btc/signing.h"
#include "chains/evm/address.h"
#include "chains/tron/transaction.h"
#include "core/errors.h"
#include "crypto/eip55.h"
#include "crypto/hash.h"
#include "crypto/keccak.h"
#include "device/device_error.h"
#include "device/host_transport.h"
#include "fake_link.h"

namespace quarnel::device {
namespace {

using testing::FakeLink;
using testing::splitRequest;
using namespace quarnel::btc::test;

// Signs like a real device would: EVM and Tron requests are answered with the key of the test
// phrase, while each test supplies its own Bitcoin answer through signBtc. The virtual clock means
// that no test waits in real time.
class DevicePlanSignerTest : public ::testing::Test {
 protected:
  DevicePlanSignerTest() {
    link->device = [this](const std::string& line) {
      auto request = splitRequest(line);
      if (request.command == "PING") {
        // PING returns before the command is recorded, so `commands` holds only what came after
        // the handshake and tests can compare it exactly.
        link->answer(request.id + " OK Quarnel 1.4.2 ready");
        return;
      }
      auto space = request.command.find(' ');
      const std::string word = request.command.substr(0, space);
      commands.push_back(word);
      // While signBtc is empty the request gets no answer, as from a silent device.
      if (word == "SIGNBTC" && signBtc)
        link->answer(request.id + " " + signBtc(request.command.substr(space + 1)));
      if (word == "SIGNEVM" || word == "SIGNTRON") {
        const std::string rest = request.command.substr(space + 1);
        // The arguments are a path and a hex payload. A path has no spaces, so the first space
        // separates them.
        const auto split = rest.find(' ');
        const std::string path = rest.substr(0, split);
        const Bytes payload = fromHex(rest.substr(split + 1));
        // The two chains hash the same kind of payload differently: Keccak-256 for EVM and SHA-256
        // for Tron. Swapping them would give a well-formed signature that belongs to another key.
        const auto digest =
            word == "SIGNEVM" ? crypto::keccak256(payload) : crypto::sha256(payload);
        const auto sig = hd.signDigest(path, digest);
        // r, s and the recovery id are joined as 32 + 32 + 1 bytes, which go out as 130 hex
        // digits.
        Bytes out(sig.r.begin(), sig.r.end());
        out.insert(out.end(), sig.s.begin(), sig.s.end());
        out.push_back(static_cast<std::uint8_t>(sig.recid));
        link->answer(request.id + " OK " + toHex(out));
      }
    };
  }

  // The items a device that signs with the test phrase answers: "index,public key,signature".
  std::vector<std::string> honestItems(const std::string& psbtHex) {
    // Only the PSBT is filled in, as signing here needs nothing else from the plan. The signatures
    // are then read back out of the signed PSBT, one per input, and `at` throws if an input has
    // none.
    BtcPlan plan;
    plan.psbtHex = psbtHex;
    auto psbt = btc::decodePsbt(btc::signPsbt(plan, hd));
    std::vector<std::string> items;
    for (std::size_t i = 0; i < psbt->inputs.size(); ++i) {
      auto sig = btc::partialSignatures(psbt->inputs[i]).at(0);
      items.push_back(std::to_string(i) + "," + toHex(sig.first) + "," + toHex(sig.second));
    }
    return items;
  }

  // Each output holds 20000, so an amount of 30000 needs two of them. With `max` the plan is meant
  // to spend everything, which is how a test gets a large number of inputs.
  BtcPlan plan(int outputs, bool max) {
    btc::BtcPayment p;
    for (int i = 0; i < outputs; ++i)
      p.outputs.push_back(outputAt(hd, i, 20000, static_cast<std::uint8_t>(i + 1)));
    p.change = changeAt(hd, 0);
    p.change.address = btc::p2wpkhAddress("bc", p.change.publicKey);
    p.fingerprint = hd.fingerprint();
    p.to = kStranger;
    p.amount = 30000;
    p.max = max;
    p.feeRate = 2;
    return btc::planBtcPayment(btcConfig(), p);
  }

  // Gives the message of the exception, or a fixed text that matches no expected message, so a
  // task that wrongly succeeds still fails the comparison.
  std::string failure(Task<Bytes> task) {
    try {
      (void)loop.run(std::move(task));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }

  // The order of these members matters: the loop uses the clock, the manager opens the link, and
  // each signer holds the object declared before it.
  HdSigner hd = testSigner();
  VirtualClock clock{0};
  EventLoop loop{clock};
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  DeviceManager manager{hostTransportOpener(link)};
  DeviceSigner device{manager, hd.fingerprint()};
  DevicePlanSigner signer{device};
  std::function<std::string(const std::string& psbtHex)> signBtc;
  std::vector<std::string> commands;
};

TEST_F(DevicePlanSignerTest, BitcoinSignaturesInAnyOrderFinaliseToThePlan) {
  const BtcPlan twoInputs = plan(2, false);
  ASSERT_EQ(twoInputs.inputs, 2);
  // The items go back in reverse, so the signer has to place them by index and not by position.
  signBtc = [&](const std::string& psbt) {
    auto items = honestItems(psbt);
    return "OK " + items[1] + " " + items[0];
  };
  const Bytes signedPsbt = loop.run(signer.signBtc(twoInputs));
  const std::string raw = btc::finalizeBtc(twoInputs, signedPsbt);
  // A segwit transaction id leaves out the witness, so the id planned before signing must still
  // hold for the finished transaction.
  EXPECT_EQ(btc::txidOf(*btc::parseTransaction(fromHex(raw), true)), twoInputs.txid);
  EXPECT_EQ(commands, std::vector<std::string>{"SIGNBTC"});
}

TEST_F(DevicePlanSignerTest, BitcoinAnswersThatDoNotFitThePlanAreRefused) {
  const BtcPlan twoInputs = plan(2, false);
  // One item for two inputs: well formed, but incomplete.
  signBtc = [&](const std::string& psbt) { return "OK " + honestItems(psbt)[0]; };
  EXPECT_EQ(failure(signer.signBtc(twoInputs)), "Пристрій підписав не всі входи транзакції");

  // Signed by another wallet's key (another phrase's key at the same path).
  signBtc = [&](const std::string& psbt) {
    auto items = honestItems(psbt);
    const HdSigner other(crypto::mnemonicToSeed("legal winner thank year wave sausage worth "
                                                "useful legal winner thank yellow",
                                                "")
                             .view());
    const auto key = other.key("m/84'/0'/0'/0/0").publicKey().compressed();
    // Swaps the public key of input 0 and keeps the rest: the substring from the last comma is
    // ",signature". The index and the format stay right, so the refusal can only come from
    // checking whose key it is.
    items[0] = "0," + toHex(key) + items[0].substr(items[0].rfind(','));
    return "OK " + items[0] + " " + items[1];
  };
  EXPECT_EQ(failure(signer.signBtc(twoInputs)), "Підпис пристрою не для цього гаманця");
}

TEST_F(DevicePlanSignerTest, APsbtOverTheDeviceLimitIsNeverSent) {
  const BtcPlan many = plan(60, true);
  // Makes sure the plan really is over the limit, otherwise the refusal below would prove nothing.
  ASSERT_GT(many.psbtHex.size(), kMaxDevicePsbtHex);
  signBtc = [&](const std::string& psbt) { return "OK " + honestItems(psbt)[0]; };
  EXPECT_EQ(failure(signer.signBtc(many)),
            "Забагато входів для пристрою: надішліть меншу суму або кількома транзакціями");
  // The script would have answered, so an empty list shows that the refusal came before any
  // signing request.
  EXPECT_TRUE(commands.empty());
}

TEST_F(DevicePlanSignerTest, EvmAndTronPlansGoThroughTheDevice) {
  EvmPlan evm;
  evm.path = "m/44'/60'/0'/0/0";
  // The address belongs to the key at this path of the test phrase. A signature that recovers to
  // another address would be refused.
  evm.from = "0x9858EfFD232B4033E47d90003D41EC34EcaEda94";
  evm.tx.chainId = 56;
  evm.tx.type = "legacy";
  evm.tx.gas = 21000;
  evm.tx.gasPrice = 1000000000;
  evm.tx.to = *evm::parseTypedEvmAddress("0x3535353535353535353535353535353535353535");
  evm.unsignedHex = "0x" + toHex(evm::encodeUnsigned(evm.tx));
  const evm::EvmSignature sig = loop.run(signer.signEvm(evm));
  // The device hashes the bytes it received, while this side hashes the transaction itself. The
  // signatures agree only if the payload arrived unchanged.
  const auto expected = hd.signDigest(evm.path, evm::sighash(evm.tx));
  EXPECT_EQ(sig.r, expected.r);
  EXPECT_EQ(sig.recovery, expected.recid);

  TronPlan tron;
  tron.path = "m/44'/195'/0'/0/0";
  tron.from = "TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH";
  tron.rawHex = "0a025e4b";
  const TronSignature packed = loop.run(signer.signTron(tron));
  // Tron signatures carry the recovery id plus 27 in their last byte, so it is 27 or 28.
  EXPECT_EQ(packed[64], 27 + hd.signDigest(tron.path, crypto::sha256(fromHex("0a025e4b"))).recid);
  EXPECT_EQ(commands, (std::vector<std::string>{"SIGNEVM", "SIGNTRON"}));
}

}  // namespace
}  // namespace quarnel::device
