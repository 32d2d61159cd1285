/*
 * Checks the TRON planner: fee estimates, fee limits, refusals, staking and revocation, and the
 * reading of broadcast answers. The fixture plays a TRON node whose answers come from its own
 * fields, so a test changes a field, runs a planner and inspects the plan. The raw transaction is
 * decoded again from the plan's hex, which shows that what would be signed agrees with what the
 * plan displays. Amounts are in sun, 1 TRX being 1000000. Requests pass through the same spaced
 * queue as in production, so the virtual clock moves while a plan is built.
 */
#include <gtest/gtest.h>

#include "chains/evm/erc20.h"
#include "chains/tron/address.h"
#include "chains/tron/planner.h"
#include "chains/tron/transaction.h"
#include "core/errors.h"
#include "core/event_loop.h"
#include "transfer_fakes.h"

namespace quarnel::tron {
namespace {

using test::FakeChains;
using test::kTronUrl;

constexpr const char* kFrom = "TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH";
constexpr Millis kNow = 1'700'000'000'000;

// Makes a valid address out of one repeated byte. Byte 0 must be 0x41, the prefix of TRON
// main-network addresses, and different fills give different addresses.
std::string addressOf(std::uint8_t fill) {
  TronAddress a{};
  a.fill(fill);
  a[0] = 0x41;
  return encodeTronAddress(a);
}

// A test adjusts account, resource, parameters, simulation or tokenBalance between calls. The
// handlers read these fields at the time of each request, so the next plan sees the change.
class TronPlannerTest : public ::testing::Test {
 protected:
  TronPlannerTest() {
    fakes.tron["/wallet/getaccount"] = [this](const Json& body) {
      const std::string address = body["address"];
      // The sender gets the configurable account and an active recipient a minimal one. An empty
      // object is the answer for an address that is not activated yet.
      if (address == kFrom) return account;
      if (address == to && recipientActive) return Json({{"address", to}});
      return Json::object();
    };
    fakes.tron["/wallet/getaccountresource"] = [this](const Json&) { return resource; };
    fakes.tron["/wallet/getnowblock"] = [](const Json&) {
      // The block time is 1500 ms behind the clock, so a test can tell which of the two a plan
      // used. The leading digits of the block ID hold the block number: 0x04c4b400 is 80000000.
      return Json(
          {{"blockID", "0000000004c4b40089e5f3a1bc3d9e2c7f6a5b4d3c2e1f001122334455667788"},
           {"block_header", {{"raw_data", {{"number", 80000000}, {"timestamp", kNow - 1500}}}}}});
    };
    fakes.tron["/wallet/getchainparameters"] = [this](const Json&) { return parameters; };
    fakes.tron["/wallet/triggerconstantcontract"] = [this](const Json& body) {
      // Balance queries are recorded here too, so simulations.back() is the latest call of either
      // sort.
      simulations.push_back(body);
      // The balance is answered apart from simulation, so a test can make the transfer fail while
      // the balance check still passes.
      if (body["function_selector"] == "balanceOf(address)")
        return Json({{"constant_result", {toHex(evm::uintWord(tokenBalance))}}});
      return simulation;
    };
  }

  template <class T>
  T run(Task<T> task) {
    return loop.run(std::move(task));
  }
  std::string failure(Task<TronPlan> task) {
    try {
      (void)loop.run(std::move(task));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }
  // Lets a transfer through with too little TRX by default. Fee tests can then use costs above the
  // account's balance, and the refusal has to be asked for with false.
  TronTransfer trc20(Amount amount, bool allowLowTrx = true) {
    return TronTransfer{kFrom, to, amount, cfg.tokens[0], false, allowLowTrx};
  }
  TronTransfer trx(Amount amount, bool max = false) {
    return TronTransfer{kFrom, to, amount, std::nullopt, max, false};
  }
  // The plan must hold a decodable transaction, since the result is dereferenced unchecked.
  TronRawTransaction rawOf(const TronPlan& plan) { return *decodeRaw(fromHex(plan.rawHex)); }

  VirtualClock clock{kNow};
  EventLoop loop{clock};
  FakeChains fakes;
  ChainConfig cfg = test::tronChain();
  std::string to = addressOf(0x22);
  Json account = {{"address", kFrom}, {"balance", 100000000}};
  Json resource = {{"freeNetLimit", 600}, {"freeNetUsed", 0}};
  // Prices in sun: 210 for a unit of energy and 1000 for a byte of bandwidth.
  Json parameters = {{"chainParameter",
                      {{{"key", "getEnergyFee"}, {"value", 210}},
                       {{"key", "getTransactionFee"}, {"value", 1000}}}}};
  Json simulation = {{"result", {{"result", true}}}, {"energy_used", 64285}};
  Amount tokenBalance = 5000000;
  bool recipientActive = true;
  std::vector<Json> simulations;
};

TEST_F(TronPlannerTest, Trc20FeeOfTheSimulatedEnergy) {
  struct Case {
    std::int64_t energyUsed;
    Json resource;
    Amount estFee;
    Amount maxFee;
  };
  // 64285 × 210 = 13499850 sun, about 13.5 TRX. The fee limit is one and a half times that plus 5
  // TRX, so 25249775 sun.
  const Amount burn = Amount(64285) * 210;
  const Case cases[] = {
      // No energy, bandwidth enough: the burned energy only.
      {64285, {{"freeNetLimit", 600}}, burn, burn * 3 / 2 + 5000000},
      // No bandwidth either: 350 bytes at 1000 sun.
      {64285, Json::object(), burn + 350000, burn * 3 / 2 + 5000000},
      // Part of the energy staked.
      {64285,
       {{"freeNetLimit", 600}, {"EnergyLimit", 50000}, {"EnergyUsed", 10000}},
       Amount(64285 - 40000) * 210,
       Amount(64285 - 40000) * 210 * 3 / 2 + 5000000},
      // More energy than needed: nothing to burn, the fee limit stays 5 TRX.
      {64285, {{"freeNetLimit", 600}, {"EnergyLimit", 100000}}, 0, 5000000},
      // A huge simulation: the fee limit stops at 150 TRX.
      {1000000, {{"freeNetLimit", 600}}, Amount(1000000) * 210, 150000000},
  };
  for (const Case& c : cases) {
    // Both fields are replaced for each case, so no resources carry over from the case before.
    resource = c.resource;
    simulation["energy_used"] = c.energyUsed;
    const TronPlan plan = run(prepareTronTransfer(fakes.access, cfg, trc20(1000000)));
    EXPECT_EQ(plan.estFee, c.estFee) << c.resource.dump();
    // The limit covers burned energy alone: in the second case estFee grows by 350000 for
    // bandwidth and maxFee does not. In the last case estFee is 210 TRX, above the capped limit of
    // 150.
    EXPECT_EQ(plan.maxFee, c.maxFee) << c.resource.dump();
    EXPECT_EQ(plan.energyNeed, c.energyUsed);
    // The limit shown to the user must be the very one written into the signed transaction.
    EXPECT_EQ(rawOf(plan).feeLimit, c.maxFee.convert_to<std::int64_t>());
  }
}

TEST_F(TronPlannerTest, Trc20PlanFields) {
  // Leaves 20000 - 5000 = 15000 energy, too little for the transfer. There is no free bandwidth
  // either, but the fee of about 10.7 TRX is well within the balance of 100, so feeShort is false.
  resource = {{"EnergyLimit", 20000}, {"EnergyUsed", 5000}};
  const TronPlan plan = run(prepareTronTransfer(fakes.access, cfg, trc20(1000000)));
  EXPECT_EQ(plan.from, kFrom);
  EXPECT_EQ(plan.to, to);
  EXPECT_EQ(plan.path, "m/44'/195'/0'/0/0");
  EXPECT_EQ(plan.symbol, "USDT");
  EXPECT_EQ(plan.decimals, 6);
  EXPECT_EQ(plan.amount, 1000000);
  EXPECT_EQ(plan.energyHave, 15000);
  EXPECT_EQ(plan.trxBalance, Amount(100000000));
  EXPECT_EQ(plan.feeShort, false);
  EXPECT_EQ(plan.notes, std::vector<std::string>{"Енергія акаунта: 15000 (потрібно ≈64285)"});
  EXPECT_EQ(plan.txid, txid(fromHex(plan.rawHex)));
  const TronRawTransaction raw = rawOf(plan);
  EXPECT_EQ(raw.contract.type, ContractType::kTriggerSmartContract);
  // The contract called is the token. The recipient is found in the call data, which the next
  // check rebuilds.
  EXPECT_EQ(encodeTronAddress(raw.contract.target), cfg.tokens[0].address);
  EXPECT_EQ(raw.contract.data, evm::erc20Transfer(accountBytes(*decodeTronAddress(to)), 1000000));
  // The expiry is ten minutes after the time of the latest block, not after the local clock, so a
  // wrong clock on the device does not shorten or stretch it.
  EXPECT_EQ(raw.expiration, kNow - 1500 + 600000);
  EXPECT_EQ(raw.timestamp, loop.now());         // when the plan was built, after its requests
  EXPECT_EQ(toHex(raw.refBlockBytes), "b400");  // 80000000 = 0x04c4b400
  // The simulation asked: transfer(address,uint256) with the parameter words only.
  ASSERT_FALSE(simulations.empty());
  const Json& sim = simulations.back();
  EXPECT_EQ(sim["function_selector"], "transfer(address,uint256)");
  // The first 4 bytes are the function selector. The node works them out from function_selector,
  // so they are cut off here.
  EXPECT_EQ(sim["parameter"], toHex(ByteView(raw.contract.data).subspan(4)));
  EXPECT_EQ(sim["owner_address"], kFrom);
  // With visible set, the node reads addresses in their base58 form and not as hex.
  EXPECT_EQ(sim["visible"], true);
}

TEST_F(TronPlannerTest, Trc20Refusals) {
  EXPECT_EQ(failure(prepareTronTransfer(fakes.access, cfg, trc20(0))),
            "Сума має бути більшою за нуль");
  // One unit above the balance, 5000001 against 5000000, to pin the boundary.
  EXPECT_EQ(failure(prepareTronTransfer(fakes.access, cfg, trc20(tokenBalance + 1))),
            "Недостатньо USDT");
  // Both ways a reverting simulation is answered.
  simulation = {{"result", {{"result", false}, {"code", "CONTRACT_EXE_ERROR"}}}};
  EXPECT_EQ(failure(prepareTronTransfer(fakes.access, cfg, trc20(100))),
            "Симуляція переказу TRC20 не пройшла");
  // Here the outer result is true and energy is reported, and just the nested ret says FAILED.
  // Checking the outer flag alone would take this for a success.
  simulation = {{"result", {{"result", true}}},
                {"energy_used", 900},
                {"transaction", {{"ret", {{{"ret", "FAILED"}}}}}}};
  EXPECT_EQ(failure(prepareTronTransfer(fakes.access, cfg, trc20(100))),
            "Симуляція переказу TRC20 не пройшла");
  // Too little TRX: refused unless the send screen lets it through.
  simulation = {{"result", {{"result", true}}}, {"energy_used", 64285}};
  // 1 TRX against an estimate of 13499850 sun, which the message shows as 13.49985 TRX.
  account["balance"] = 1000000;
  EXPECT_EQ(failure(prepareTronTransfer(fakes.access, cfg, trc20(100, false))),
            "Недостатньо TRX на комісію (≈13.49985 TRX)");
  const TronPlan plan = run(prepareTronTransfer(fakes.access, cfg, trc20(100, true)));
  // The plan still comes out, but marked, so that the shortage can be shown.
  EXPECT_EQ(plan.feeShort, true);
}

TEST_F(TronPlannerTest, TrxTransfersActivationAndEverything) {
  TronPlan plan = run(prepareTronTransfer(fakes.access, cfg, trx(1000)));
  EXPECT_EQ(plan.estFee, 0);  // 270 bytes within the free bandwidth
  EXPECT_TRUE(plan.notes.empty());
  // A plain TRX transfer runs no contract, so the raw transaction carries no fee limit.
  EXPECT_FALSE(rawOf(plan).feeLimit);
  EXPECT_EQ(rawOf(plan).contract.type, ContractType::kTransfer);
  EXPECT_EQ(rawOf(plan).contract.amount, 1000);

  recipientActive = false;
  resource = Json::object();
  // With max set the amount of 0 is ignored, and the planner works out the amount from the
  // balance.
  plan = run(prepareTronTransfer(fakes.access, cfg, trx(0, true)));
  // No free bandwidth is left, so 270 bytes at 1000 sun make 270000, and activating the recipient
  // adds 1.1 TRX. The sum is 1370000 sun.
  EXPECT_EQ(plan.estFee, 270000 + 1100000);
  EXPECT_EQ(plan.maxFee, plan.estFee);
  EXPECT_EQ(plan.amount, 100000000 - 1370000);  // everything leaves exactly the fee behind
  EXPECT_EQ(plan.notes, std::vector<std::string>{
                            "Адреса отримувача ще не активована: мережа спише ще ≈1.1 TRX"});
  // The amount is 98630001, one sun more than the 98630000 that remain after the fee.
  EXPECT_EQ(failure(prepareTronTransfer(fakes.access, cfg, trx(100000000 - 1369999))),
            "Недостатньо TRX для суми та комісії");
  // 1000000 sun is less than the fee of 1370000, so sending everything would leave nothing to
  // send.
  account["balance"] = 1000000;
  EXPECT_EQ(failure(prepareTronTransfer(fakes.access, cfg, trx(0, true))),
            "Сума має бути більшою за нуль (з урахуванням комісії)");
}

TEST_F(TronPlannerTest, RecipientAndPermissionChecks) {
  TronTransfer spaced = trx(1000);
  // The spaces and the newline around the address are removed, and the plan stores the clean form.
  spaced.to = "  " + to + "\n";
  EXPECT_EQ(run(prepareTronTransfer(fakes.access, cfg, spaced)).to, to);
  spaced.to = kFrom;
  EXPECT_EQ(failure(prepareTronTransfer(fakes.access, cfg, spaced)),
            "Отримувач збігається з відправником");
  spaced.to = "0x22222222222222222222";
  EXPECT_EQ(failure(prepareTronTransfer(fakes.access, cfg, spaced)),
            "Невірна адреса отримувача TRON");
  const std::string a = addressOf(0x33);
  const std::string b = addressOf(0x44);
  // The sender's own key is not among the owner keys, so its signature would not be accepted. The
  // message lists both holders; the second has no weight, which must not stop the reading.
  account["owner_permission"] = {{"keys", {{{"address", a}, {"weight", 1}}, {{"address", b}}}}};
  EXPECT_EQ(failure(prepareTronTransfer(fakes.access, cfg, trx(1000))),
            "Цим акаунтом TRON керує інша адреса (" + a + ", " + b +
                "). Підписати переказ з цієї сід-фрази неможливо. Не надсилайте сюди кошти.");
  // With the sender among the keys the transfer goes on, even though another key is listed beside
  // it.
  account["owner_permission"] = {{"keys", {{{"address", kFrom}}, {{"address", b}}}}};
  EXPECT_EQ(run(prepareTronTransfer(fakes.access, cfg, trx(1000))).amount, 1000);
}

TEST_F(TronPlannerTest, RequestsGoOneAtATimeThroughTheQueue) {
  (void)run(prepareTronTransfer(fakes.access, cfg, trc20(1000000)));
  EXPECT_EQ(fakes.http.maxInFlight, 1);
  // Compares each start with the one before, hence the loop begins at 1.
  for (std::size_t i = 1; i < fakes.http.sent.size(); ++i)
    EXPECT_GE(fakes.http.sent[i].start - fakes.http.sent[i - 1].start, 120);
}

TEST_F(TronPlannerTest, StakingAndRevocation) {
  // The second frozen entry has no type and counts as bandwidth. Of the two unfrozen sums the
  // first expired a millisecond ago and can be withdrawn, while the second still has a day to go.
  account = {{"address", kFrom},
             {"balance", 10000000},
             {"frozenV2", {{{"amount", 3000000}, {"type", "ENERGY"}}, {{"amount", 7}}}},
             {"unfrozenV2",
              {{{"unfreeze_amount", 2000000}, {"unfreeze_expire_time", kNow - 1}},
               {{"unfreeze_amount", 500000}, {"unfreeze_expire_time", kNow + 86400000}}}}};
  // These totals set how much energy a staked TRX brings, and the free bandwidth keeps the staking
  // fee at 0.
  resource = {{"freeNetLimit", 600},
              {"TotalEnergyLimit", 180000000000},
              {"TotalEnergyWeight", 19000000000}};
  auto request = [](std::string type, Amount amount = 0) {
    TronResourceRequest r;
    r.type = std::move(type);
    r.amount = std::move(amount);
    return r;
  };
  const auto resources = run(tronResources(fakes.access, cfg, kFrom));
  EXPECT_EQ(resources.stakedEnergy, 3000000);
  EXPECT_EQ(resources.stakedBandwidth, 7);
  EXPECT_EQ(resources.withdrawable, 2000000);
  // The expired sum is reported as withdrawable and not a second time as unfreezing.
  ASSERT_EQ(resources.unfreezing.size(), 1u);
  EXPECT_EQ(resources.energyFeeSun, 210);

  EXPECT_EQ(failure(prepareTronResourceTx(fakes.access, cfg, kFrom, request("stake", 500000))),
            "Мінімум для стейкінгу: 1 TRX");
  // One sun above the balance of 10 TRX.
  EXPECT_EQ(failure(prepareTronResourceTx(fakes.access, cfg, kFrom, request("stake", 10000001))),
            "Недостатньо TRX");
  TronPlan stake = run(prepareTronResourceTx(fakes.access, cfg, kFrom, request("stake", 2000000)));
  // The fraction is cut off, not rounded: 18.9 is shown as 18, so the estimate does not promise
  // too much.
  EXPECT_EQ(stake.action, "Застейкати TRX для енергії");
  EXPECT_EQ(stake.to, kFrom);
  EXPECT_EQ(stake.estFee, 0);
  // 2 TRX × 180000000000 / 19000000000 = 18.9… energy a day.
  EXPECT_EQ(stake.notes.at(0).substr(0, std::string("Енергія ≈ 18 на добу").size()),
            "Енергія ≈ 18 на добу");
  EXPECT_EQ(rawOf(stake).contract.type, ContractType::kFreezeBalanceV2);
  EXPECT_FALSE(rawOf(stake).feeLimit);

  // One sun above the 3000000 staked for energy. Zero is refused with the same message below, and
  // the full stake is accepted.
  EXPECT_EQ(failure(prepareTronResourceTx(fakes.access, cfg, kFrom, request("unstake", 3000001))),
            "Сума більша за застейкану");
  EXPECT_EQ(failure(prepareTronResourceTx(fakes.access, cfg, kFrom, request("unstake", 0))),
            "Сума більша за застейкану");
  TronPlan unstake =
      run(prepareTronResourceTx(fakes.access, cfg, kFrom, request("unstake", 3000000)));
  EXPECT_EQ(rawOf(unstake).contract.type, ContractType::kUnfreezeBalanceV2);

  // The request carries no amount. The planner takes it from the sums whose waiting time is over.
  TronPlan withdraw = run(prepareTronResourceTx(fakes.access, cfg, kFrom, request("withdraw")));
  EXPECT_EQ(withdraw.amount, 2000000);
  EXPECT_EQ(withdraw.action, "Забрати розблоковані TRX");

  TronResourceRequest revoke = request("revoke");
  revoke.token = cfg.tokens[0].address;
  revoke.spender = addressOf(0x55);
  revoke.symbol = "USDT";
  simulation = {{"result", {{"result", false}}}};  // not checked for a revocation
  TronPlan plan = run(prepareTronResourceTx(fakes.access, cfg, kFrom, revoke));
  // The simulation gave no energy figure, so 30000 units are assumed: 6300000 sun to burn and a
  // limit of 9450000 + 5000000 = 14450000.
  EXPECT_EQ(plan.estFee, Amount(30000) * 210);
  EXPECT_EQ(plan.maxFee, Amount(30000) * 210 * 3 / 2 + 5000000);
  EXPECT_EQ(plan.to, cfg.tokens[0].address);
  EXPECT_EQ(plan.amount, 0);
  EXPECT_EQ(plan.action, "Відкликати дозвіл USDT для " + revoke.spender);
  EXPECT_EQ(rawOf(plan).feeLimit, plan.maxFee.convert_to<std::int64_t>());
  // The simulation is still asked for, although its refusal does not stop the plan.
  EXPECT_EQ(simulations.back()["function_selector"], "approve(address,uint256)");

  account.erase("unfrozenV2");
  EXPECT_EQ(failure(prepareTronResourceTx(fakes.access, cfg, kFrom, request("withdraw"))),
            "Немає TRX, готових до виведення");
}

TEST_F(TronPlannerTest, BroadcastAnswers) {
  // An all-zero signature will do, because the answer comes from the fake and broadcasting does
  // not verify it.
  TronSignature sig{};
  fakes.tron["/wallet/broadcasthex"] = [](const Json& body) {
    // The signed transaction is a protobuf message whose first field is the raw data, so its hex
    // opens with the tag 0a.
    EXPECT_TRUE(body["transaction"].get<std::string>().starts_with("0a"));
    // The node sends its message as hex of the text, and the user must see it decoded.
    return Json({{"result", false},
                 {"code", "SIGERROR"},
                 {"message", toHex(asBytes("validate signature error"))}});
  };
  try {
    (void)run(broadcastTron(fakes.access, cfg, "0a025e4b", sig));
    // Reached when nothing was thrown. Catching UserError by type also makes sure the refusal is
    // one meant to be shown to the user.
    FAIL();
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "TRON відхилив транзакцію: validate signature error");
  }
  // The code is used when there is no message, and a fixed text when both are missing.
  EXPECT_EQ(rejectionReason(Json({{"code", "DUP_TRANSACTION_ERROR"}})), "DUP_TRANSACTION_ERROR");
  EXPECT_EQ(rejectionReason(Json::object()), "невідома помилка");
  fakes.tron["/wallet/broadcasthex"] = [](const Json&) { return Json({{"result", true}}); };
  // The answer has no txid, so it is computed from the raw bytes. When the node does send one, as
  // below, that one is returned.
  EXPECT_EQ(run(broadcastTron(fakes.access, cfg, "0a025e4b", sig)), txid(fromHex("0a025e4b")));
  fakes.tron["/wallet/broadcasthex"] = [](const Json&) {
    return Json({{"result", true}, {"txid", "abc"}});
  };
  EXPECT_EQ(run(broadcastTron(fakes.access, cfg, "0a025e4b", sig)), "abc");
  // Digits are grouped by three from the right with no-break spaces, so a number is not split at
  // the end of a line.
  EXPECT_EQ(groupedUk(1234567), "1\u00a0234\u00a0567");
}

}  // namespace
}  // namespace quarnel::tron
