/*
 * Drives transfers from request to broadcast against fake nodes, and checks the fee rates read
 * from two kinds of Bitcoin API. Plans are either built by hand or made by the planners, then
 * handed to signAndSend, which checks them against their chain, signs, broadcasts and calls the
 * sent hook. The tests look at the returned txid, at what the fakes received and at the exact
 * error text. Refusals are paired with a check that nothing was sent where that matters.
 */
#include "chains/transfer.h"

#include <gtest/gtest.h>

#include "btc_fixture.h"
#include "chains/btc/address.h"
#include "chains/btc/planner.h"
#include "chains/btc/signing.h"
#include "chains/btc/transaction.h"
#include "chains/evm/rlp.h"
#include "chains/signer.h"
#include "core/errors.h"
#include "core/event_loop.h"
#include "crypto/eip55.h"
#include "crypto/keccak.h"
#include "fake_http.h"
#include "transfer_fakes.h"
#include "wallet/accounts.h"

namespace quarnel {
namespace {

using test::FakeChains;
using test::FakeHttp;
using test::FakeReply;

// The account record of the test phrase.
Json testAccount(const HdSigner& hd) {
  // Each path stops at the account level, the last hardened step. The levels below it are not
  // hardened, so addresses can be derived from these public keys without the seed.
  AccountXpubs xpubs;
  xpubs.evm = hd.key("m/44'/60'/0'").neuter().toBase58Public();
  xpubs.tron = hd.key("m/44'/195'/0'").neuter().toBase58Public();
  xpubs.btc = hd.key("m/84'/0'/0'").neuter().toBase58Public();
  xpubs.btcTest = hd.key("m/84'/1'/0'").neuter().toBase58Public();
  return Json{{"id", "0011223344556677"},
              {"name", "Test"},
              {"kind", "hot"},
              {"fingerprint", hd.fingerprint()},
              {"xpubs", xpubsToJson(xpubs)}};
}

// Gives each test a loop on a virtual clock and a signer for the test phrase. The clock is
// declared before the loop and hd before the signer, because the later ones are built from the
// earlier.
class TransferTest : public ::testing::Test {
 protected:
  // The hook is set through a free function and outlives the fixture. Left in place, a lambda that
  // captured a test's locals by reference would be called after they are gone.
  ~TransferTest() override { setSentHook({}); }

  template <class T>
  T run(Task<T> task) {
    return loop.run(std::move(task));
  }
  // Turns the outcome into text: the message of the exception, or "no failure" when the task
  // succeeds, so an unexpected success shows up as a plain string mismatch.
  template <class T>
  std::string failure(Task<T> task) {
    try {
      (void)loop.run(std::move(task));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }

  // A plan of an ETH send, as the planner would make it.
  EvmPlan ethPlan() {
    EvmPlan plan;
    plan.chain = "eth";
    plan.chainId = 1;
    plan.path = "m/44'/60'/0'/0/0";
    // Has to be the address of the path above under the test phrase, because the signer refuses a
    // plan whose sender is not the one its key gives.
    plan.from = "0x9858EfFD232B4033E47d90003D41EC34EcaEda94";
    plan.tx.chainId = 1;
    plan.tx.nonce = 0;
    plan.tx.gas = 21000;
    plan.tx.maxFeePerGas = 30;
    plan.tx.to = fromHexAddress("0x3535353535353535353535353535353535353535");
    plan.tx.value = 1;
    // Computed after the last change to plan.tx, so that the hex and the digest describe the
    // transaction that gets signed.
    plan.unsignedHex = "0x" + toHex(evm::encodeUnsigned(plan.tx));
    plan.sighash = "0x" + toHex(evm::sighash(plan.tx));
    return plan;
  }
  // Expects the full address as hex. The copy writes as many bytes as the text holds, so the text
  // must not be longer than the array.
  static crypto::EvmAddress fromHexAddress(std::string_view text) {
    Bytes bytes = fromHex(text);
    crypto::EvmAddress out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
  }

  VirtualClock clock{1'700'000'000'000};
  EventLoop loop{clock};
  HdSigner hd = btc::test::testSigner();
  HdPlanSigner signer{hd};
};

TEST_F(TransferTest, SignedEvmPlanIsBroadcastAndTheHookCalled) {
  FakeChains fakes;
  std::string sentHex;
  // Answers as a real node does: the txid is the Keccak-256 hash of the signed bytes it was given.
  // The hex is kept for the checks below.
  fakes.node["eth_sendRawTransaction"] = [&](const Json& p) {
    sentHex = p[0];
    return Json("0x" + toHex(crypto::keccak256(fromHex(sentHex))));
  };
  std::vector<std::string> hooked;
  // The strings are taken by value, so they live in the coroutine frame however long the task is
  // suspended.
  setSentHook([&](std::string mode, std::string chain, std::string txid) -> Task<void> {
    hooked = {mode, chain, txid};
    co_return;
  });
  const std::string txid = run(signAndSend(fakes.access, "mainnet", ethPlan(), signer));
  EXPECT_EQ(txid, "0x" + toHex(crypto::keccak256(fromHex(sentHex))));
  EXPECT_EQ(hooked, (std::vector<std::string>{"mainnet", "eth", txid}));
  // The broadcast form is the plan's transaction with the signature appended.
  auto decoded = evm::rlpDecode(ByteView(fromHex(sentHex)).subspan(1));
  ASSERT_TRUE(decoded);
  // An EIP-1559 transaction has nine unsigned fields, and the signature adds three (parity, r and
  // s), which makes 12. The type byte 0x02 stands before the list, hence the skipped first byte
  // above.
  EXPECT_EQ(decoded->items.size(), 12u);
  EXPECT_EQ(sentHex.substr(0, 4), "0x02");

  // A failing hook changes nothing about the send.
  setSentHook([](std::string, std::string, std::string) -> Task<void> {
    // The co_return after the throw is not reached, but it makes the lambda a coroutine, so the
    // error travels through the task and not out of the call itself.
    throw std::runtime_error("store full");
    co_return;
  });
  // Getting the same txid again also shows that signing is deterministic, since the txid is a hash
  // over the signature too.
  EXPECT_EQ(run(signAndSend(fakes.access, "mainnet", ethPlan(), signer)), txid);
}

TEST_F(TransferTest, PlanOfAnotherKindThanItsChainIsAProgrammingError) {
  FakeChains fakes;
  EvmPlan plan = ethPlan();
  // The plan stays an EvmPlan and just names a chain of another kind. The Bitcoin plan below does
  // the same the other way round.
  plan.chain = "tron";
  EXPECT_EQ(failure(signAndSend(fakes.access, "mainnet", TransferPlan(plan), signer)),
            "plan/network mismatch");
  BtcPlan btcPlan;
  btcPlan.chain = "eth";
  EXPECT_EQ(failure(signAndSend(fakes.access, "mainnet", TransferPlan(btcPlan), signer)),
            "plan/network mismatch");
  // The mismatch is found before a request leaves, so a wrong plan cannot be half sent.
  EXPECT_TRUE(fakes.calls.empty());
}

TEST_F(TransferTest, BitcoinPlanIsFinalisedBeforeItIsBroadcast) {
  FakeHttp http;
  std::vector<std::string> posted;
  http.setHandler([&](const HttpRequest& request) {
    if (request.method == "POST" && request.url.ends_with("/tx")) {
      posted.push_back(request.body);
      // The txid comes back padded with spaces and a newline. The result must equal plan.txid, so
      // the answer has to be trimmed on the way.
      return FakeReply::json(
          "  " + btc::txidOf(*btc::parseTransaction(fromHex(request.body), true)) + "\n");
    }
    return FakeReply::json("{}", 404);
  });
  ChainAccess access(http);
  const ChainConfig& cfg = chainConfig("mainnet", "btc");
  btc::BtcPayment p;
  p.outputs = {btc::test::outputAt(hd, 0, 80000, 9)};
  p.change = btc::test::changeAt(hd, 0);
  // The plan is sent in mainnet mode, so its change output needs an address with the bc prefix,
  // made from the same key.
  p.change.address = btc::p2wpkhAddress("bc", p.change.publicKey);
  p.fingerprint = hd.fingerprint();
  p.to = btc::test::kStranger;
  p.amount = 30000;
  p.feeRate = 2;
  const BtcPlan plan = btc::planBtcPayment(cfg, p);
  // The txid is known before signing because a segwit txid leaves out the witness, where the
  // signature sits.
  EXPECT_EQ(run(signAndSend(access, "mainnet", TransferPlan(plan), signer)), plan.txid);
  ASSERT_EQ(posted.size(), 1u);
  // Signs the plan a second time and expects identical hex, which works because the signature is
  // deterministic.
  EXPECT_EQ(posted[0], btc::finalizeBtc(plan, btc::signPsbt(plan, hd)));
  // A plan whose fee no longer matches its PSBT never reaches the network.
  BtcPlan changed = plan;
  // One satoshi of difference is enough to be refused. The count of posts below stays at 1, the
  // one from the valid plan.
  changed.fee += 1;
  EXPECT_EQ(failure(signAndSend(access, "mainnet", TransferPlan(changed), signer)),
            "Комісія підписаної транзакції змінилась");
  EXPECT_EQ(posted.size(), 1u);
}

TEST_F(TransferTest, DispatchAndRevocationRules) {
  FakeChains fakes;
  TransferRequest request;
  request.account = testAccount(hd);
  request.mode = "mainnet";
  request.chain = "btc";
  request.to = btc::test::kStranger;
  request.amount = 10000;
  // Handing in a wallet state, even an empty one, leaves the missing fee rate as the reason for
  // the refusal.
  request.btcState = BtcWalletState{};
  EXPECT_EQ(failure(prepareTransfer(fakes.access, request)), "Не вказано комісію");
  // A rate of 0 or less is refused too, before the wallet would be scanned.
  request.btcState.reset();
  for (double rate : {0.0, -5.0}) {
    request.feeRate = rate;
    EXPECT_EQ(failure(prepareTransfer(fakes.access, request)),
              "feeRate: число сатоші за віртуальний байт, більше за 0 і не більше 10000000");
  }
  EXPECT_TRUE(fakes.http.sent.empty());
  request.feeRate.reset();

  Approval approval{"btc", "", "", "BTC", std::nullopt};
  EXPECT_EQ(failure(prepareRevoke(fakes.access, request.account, "mainnet", approval)),
            "BTC не має дозволів");

  // An EVM revocation: approve(spender, 0) on the token, the spender's address in the action
  // line when it has no name.
  fakes.node["eth_getTransactionCount"] = [](const Json&) { return Json("0x1"); };
  // The fakes send a URL that is neither the sponsor's nor TRON's to the node handlers, so the
  // configured RPC address does not matter. The balance is 10^18 wei, or 1 BNB; 0xb411 is 46097
  // gas and 0x3b9aca00 is 1 gwei, so the fee is covered many times over.
  fakes.node["eth_getBalance"] = [](const Json&) { return Json("0xde0b6b3a7640000"); };
  fakes.node["eth_estimateGas"] = [](const Json&) { return Json("0xb411"); };
  fakes.node["eth_gasPrice"] = [](const Json&) { return Json("0x3b9aca00"); };
  const std::string spender = "0x1111111254EEB25477B68fb85Ed929f73A960582";
  Approval usdt{"bsc", "0x55d398326f99059fF775485246999027B3197955", spender, "USDT", std::nullopt};
  TransferPlan plan = run(prepareRevoke(fakes.access, request.account, "mainnet", usdt));
  const auto& evmPlan = std::get<EvmPlan>(plan);
  EXPECT_EQ(evmPlan.action, "Відкликати дозвіл USDT для " + spender);
  // The transaction goes to the token contract. The spender appears in the call data alone.
  EXPECT_EQ(evmPlan.to, usdt.token);
  // The data is 68 bytes: a selector of 4, the spender padded on the left to 32, and an amount of
  // 32 zero bytes, which sets the allowance to 0.
  EXPECT_EQ(toHex(*evmPlan.tx.data),
            "095ea7b30000000000000000000000001111111254eeb25477b68fb85ed929f73a960582" +
                std::string(64, '0'));
  usdt.spenderName = "1inch";
  plan = run(prepareRevoke(fakes.access, request.account, "mainnet", usdt));
  EXPECT_EQ(std::get<EvmPlan>(plan).action, "Відкликати дозвіл USDT для 1inch");
}

TEST_F(TransferTest, FeeRatesInBothForms) {
  FakeHttp http;
  // Both paths answer on both hosts. The different results below therefore show that the form is
  // picked from the configuration, not by trying one path and falling back on a 404.
  http.setHandler([](const HttpRequest& request) {
    if (request.url.ends_with("/v1/fees/recommended"))
      return FakeReply::json(
          R"({"fastestFee":25,"halfHourFee":20,"hourFee":12,"economyFee":4,"minimumFee":2})");
    if (request.url.ends_with("/fee-estimates"))
      return FakeReply::json(R"({"1":20.4,"3":12.1,"6":0.4,"25":3})");
    return FakeReply::json("{}", 404);
  });
  ChainAccess access(http);
  ChainConfig mempool = btc::test::btcConfig();
  mempool.name = "Bitcoin A";
  mempool.apis = {"https://mempool.example/api"};
  btc::BtcFeeRates rates = run(btc::btcFeeRates(access, mempool));
  EXPECT_EQ(rates.fastest, 25);
  EXPECT_EQ(rates.halfHour, 20);
  EXPECT_EQ(rates.hour, 12);
  EXPECT_EQ(rates.economy, 4);
  EXPECT_EQ(rates.minimum, 2);
  ChainConfig esplora = btc::test::btcConfig();
  esplora.name = "Bitcoin B";
  esplora.apis = {"https://esplora.example/api"};
  rates = run(btc::btcFeeRates(access, esplora));
  // Fractions are rounded up, 20.4 to 21 and 12.1 to 13, so a rate never ends up below the
  // estimate. The answer also holds 3 for target 25, which shows up in none of the results.
  EXPECT_EQ(rates.fastest, 21);
  EXPECT_EQ(rates.halfHour, 13);
  EXPECT_EQ(rates.hour, 1);     // 0.4 → 1
  EXPECT_EQ(rates.economy, 1);  // missing target
  EXPECT_EQ(rates.minimum, 1);
}

}  // namespace
}  // namespace quarnel
