#include "app/transfer_commands.h"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include "app/args.h"
#include "app/btc_commands.h"
#include "app/engine.h"
#include "app/plan_store.h"
#include "app/state_commands.h"
#include "chains/balances.h"
#include "chains/big_endian.h"
#include "chains/btc/address.h"
#include "chains/btc/planner.h"
#include "chains/btc/transaction.h"
#include "chains/evm/address.h"
#include "chains/evm/planner.h"
#include "chains/transfer.h"
#include "chains/tron/address.h"
#include "chains/tron/planner.h"
#include "core/errors.h"
#include "core/hex.h"
#include "core/translate.h"
#include "crypto/random.h"
#include "device/plan_signer.h"
#include "wallet/passwords.h"

namespace quarnel::app {
namespace {

// gcc 12 miscompiles some temporaries inside co_await expressions (double destruction): every
// handler below names its arguments before it awaits.

// The Bitcoin wallet state a page passes back: every address is derived again from the account's
// own key, so the plan spends only outputs of this wallet with the keys that own them.
BtcWalletState btcStateArg(const Json& value, const ChainConfig& cfg, const std::string& xpub) {
  if (!value.is_object()) throw std::invalid_argument("field 'btcState' must be an object");
  auto addressOf = [&](const Json& record) {
    if (!record.is_object()) throw std::invalid_argument("btcState: an address is no object");
    const auto change = requireInt(record, "change", 0, 1);
    const auto index = requireInt(record, "index", 0, 2147483647);
    BtcAddress derived =
        deriveBtcAddress(cfg, xpub, static_cast<int>(change), static_cast<int>(index));
    if (auto address = optionalString(record, "address"); address && *address != derived.address)
      throw std::invalid_argument("btcState: an address is not this wallet's");
    return derived;
  };
  BtcWalletState state;
  state.nextChange = addressOf(requireField(value, "nextChange"));
  if (state.nextChange.change != 1)
    throw std::invalid_argument("btcState: nextChange is no change address");
  const Json& utxos = requireField(value, "utxos");
  if (!utxos.is_array()) throw std::invalid_argument("btcState: utxos must be a list");
  for (const Json& item : utxos) {
    if (!item.is_object()) throw std::invalid_argument("btcState: a utxo is no object");
    Utxo utxo;
    utxo.txid = requireString(item, "txid");
    if (!btc::prevHashFromTxid(utxo.txid))
      throw std::invalid_argument("btcState: a txid is malformed");
    utxo.vout = requireInt(item, "vout", 0, 0xffffffffll);
    utxo.value = amountArg(item, "value");
    utxo.confirmed = optionalBool(item, "confirmed").value_or(false);
    utxo.addr = addressOf(requireField(item, "addr"));
    state.utxos.push_back(std::move(utxo));
  }
  std::vector<Amount> values;
  for (const Utxo& utxo : state.utxos) values.push_back(utxo.value);
  btc::checkMoneyRange(values);
  return state;
}

Json planAnswer(const std::string& id, const TransferPlan& plan) {
  Json out = Json::object();
  out["id"] = id;
  out["plan"] = planJson(plan);
  return out;
}

std::string accountIdOf(const Json& account) {
  return requireString(account, "id");
}

}  // namespace

void registerTransferCommands(Router& router, Engine& engine) {
  auto plans = std::make_shared<PlanStore>();
  WalletState& wallet = engine.wallet();
  ChainAccess& access = engine.chains();

  router.add(
      "prepareTransfer",
      "{chain, to, amount?: smallest units, token?, max?, allowLowTrx?, feeRate?: sat/vB (btc), "
      "btcState?, mode?, walletId?}",
      "the plan of a send for review, with the id that signAndSend takes",
      [&wallet, &access, plans](const Json& args) -> Task<Json> {
        TransferRequest request;
        request.mode = modeArg(args, wallet);
        request.chain = chainArg(args);
        const ChainConfig& cfg = chainConfig(request.mode, request.chain);
        request.account = walletArg(args, wallet);
        request.to = requireString(args, "to");
        request.amount = amountArg(args, "amount");
        request.token = tokenArg(args, cfg);
        request.max = flagArg(args, "max");
        request.allowLowTrx = flagArg(args, "allowLowTrx");
        if (const Json* rate = optionalField(args, "feeRate")) {
          if (!rate->is_number()) throw btc::feeRateError();
          request.feeRate = rate->get<double>();
        } else if (cfg.kind == "btc") {
          // The screen always passes the chosen speed; a script is told which field is missing.
          throw UserError(translate("Не вказано комісію") + " (feeRate)");
        }
        if (const Json* state = optionalField(args, "btcState"))
          request.btcState = btcStateArg(*state, cfg, btcXpubFor(request.account, request.mode));
        StoredPlan stored{EvmPlan{}, request.mode, accountIdOf(request.account)};
        stored.plan = co_await prepareTransfer(access, std::move(request));
        Json answer = planAnswer(plans->add(stored), stored.plan);
        co_return answer;
      });

  router.add("prepareContractCall", "{chain, to, data, value?: wei, action, mode?, walletId?}",
             "the plan of a contract call (swaps) for review, with its id",
             [&wallet, &access, plans](const Json& args) -> Task<Json> {
               const std::string mode = modeArg(args, wallet);
               const ChainConfig& cfg = chainConfig(mode, chainArg(args));
               if (cfg.kind != "evm")
                 throw std::invalid_argument("contract calls are for EVM chains");
               const Json& account = walletArg(args, wallet);
               evm::ContractCall call;
               call.from = singleAddress(account, cfg);
               call.to = requireString(args, "to");
               if (!evm::isEvmAddress(call.to))
                 throw std::invalid_argument("field 'to' must be an EVM address");
               auto data = tryFromHex(requireString(args, "data"));
               if (!data) throw std::invalid_argument("field 'data' must be hex");
               call.data = std::move(*data);
               call.value = amountArg(args, "value");
               call.action = requireString(args, "action");
               StoredPlan stored{EvmPlan{}, mode, accountIdOf(account)};
               stored.plan = co_await evm::prepareContractCall(access, cfg, std::move(call));
               co_return planAnswer(plans->add(stored), stored.plan);
             });

  router.add("prepareRevoke",
             "{approval: {chain, token, spender, symbol, spenderName?}, mode?, walletId?}",
             "the plan that sets an approval to zero, with its id",
             [&wallet, &access, plans](const Json& args) -> Task<Json> {
               const std::string mode = modeArg(args, wallet);
               const Json& account = walletArg(args, wallet);
               const Json& record = requireField(args, "approval");
               Approval approval;
               approval.chain = requireString(record, "chain");
               approval.token = requireString(record, "token");
               approval.spender = requireString(record, "spender");
               approval.symbol = requireString(record, "symbol");
               approval.spenderName = optionalString(record, "spenderName");
               StoredPlan stored{EvmPlan{}, mode, accountIdOf(account)};
               stored.plan = co_await prepareRevoke(access, account, mode, std::move(approval));
               co_return planAnswer(plans->add(stored), stored.plan);
             });

  router.add(
      "prepareTronResourceTx",
      "{type: stake|unstake|withdraw|revoke, amount?: sun, token?, spender?, symbol?, mode?, "
      "walletId?}",
      "the plan of a staking transaction or a TRC20 revocation, with its id",
      [&wallet, &access, plans](const Json& args) -> Task<Json> {
        const std::string mode = modeArg(args, wallet);
        const ChainConfig& cfg = chainConfig(mode, "tron");
        const Json& account = walletArg(args, wallet);
        tron::TronResourceRequest request;
        request.type = requireString(args, "type");
        request.amount = amountArg(args, "amount");
        request.token = optionalString(args, "token").value_or("");
        request.spender = optionalString(args, "spender").value_or("");
        request.symbol = optionalString(args, "symbol").value_or("");
        const std::string owner = singleAddress(account, cfg);
        StoredPlan stored{TronPlan{}, mode, accountIdOf(account)};
        stored.plan = co_await tron::prepareTronResourceTx(access, cfg, owner, std::move(request));
        co_return planAnswer(plans->add(stored), stored.plan);
      });

  router.add(
      "signAndSend", "{id, password?}",
      "signs a reviewed plan (with the application password for a hot wallet, on the "
      "device for a cold one) and broadcasts it; gives {txid}",
      [&engine, plans](const Json& args) -> Task<Json> {
        const std::string id = requireString(args, "id");
        const StoredPlan stored = plans->get(id);
        const Json* account = nullptr;
        for (const Json& a : engine.wallet().state().accounts)
          if (a.is_object() && a.value("id", Json()) == stored.accountId) account = &a;
        if (!account) throw std::invalid_argument("the plan's wallet is gone");
        std::string txid;
        if (account->value("kind", "") == "cold") {
          device::DeviceSigner device(
              engine.device(),
              static_cast<std::uint32_t>(requireInt(*account, "fingerprint", 0, 0xffffffffll)));
          device::DevicePlanSigner signer(device);
          txid = co_await signAndSend(engine.chains(), stored.mode, stored.plan, signer);
        } else {
          const Json& value = requireField(args, "password");
          if (!value.is_string()) throw std::invalid_argument("field 'password' must be a string");
          crypto::SecretString password(value.get_ref<const std::string&>());
          HdSigner hd =
              co_await openHotSigner(engine.walletContext(), stored.accountId, std::move(password));
          HdPlanSigner signer(hd);
          try {
            txid = co_await signAndSend(engine.chains(), stored.mode, stored.plan, signer);
          } catch (...) {
            hd.wipe();
            throw;
          }
          hd.wipe();
        }
        plans->drop(id);
        Json answer = Json::object();
        answer["txid"] = txid;
        co_return answer;
      });

  router.add("dropPlan", "{id}", "forgets a plan that will not be signed",
             [plans](const Json& args) -> Task<Json> {
               plans->drop(requireString(args, "id"));
               co_return Json::object();
             });

  router.add("isEvmAddress", "{address}",
             "whether the text is an EVM address (one case, or EIP-55 mixed case)",
             [](const Json& args) -> Task<Json> {
               co_return Json(evm::isEvmAddress(requireString(args, "address")));
             });
  router.add("isTronAddress", "{address}", "whether the text is a TRON address",
             [](const Json& args) -> Task<Json> {
               co_return Json(tron::isTronAddress(requireString(args, "address")));
             });
  router.add("isBtcAddress", "{address, mode?}",
             "whether the text is a Bitcoin address of the mode's network",
             [&wallet](const Json& args) -> Task<Json> {
               const ChainConfig& cfg = chainConfig(modeArg(args, wallet), "btc");
               co_return Json(btc::isBtcAddress(cfg, requireString(args, "address")));
             });
  router.add("isContract", "{chain, address, mode?}", "whether an EVM address holds code",
             [&wallet, &access](const Json& args) -> Task<Json> {
               const ChainConfig& cfg = chainConfigArg(args, wallet);
               if (cfg.kind != "evm") throw std::invalid_argument("isContract is for EVM chains");
               std::string address = requireString(args, "address");
               if (!evm::isEvmAddress(address))
                 throw std::invalid_argument("field 'address' must be an EVM address");
               const bool contract = co_await evm::isContract(access, cfg, std::move(address));
               co_return Json(contract);
             });
  router.add("btcFeeRates", "{mode?}", "fee-rate suggestions of the Bitcoin network",
             [&wallet, &access](const Json& args) -> Task<Json> {
               const ChainConfig& cfg = chainConfig(modeArg(args, wallet), "btc");
               const btc::BtcFeeRates rates = co_await btc::btcFeeRates(access, cfg);
               co_return btc::btcFeeRatesJson(rates);
             });
  router.add("tronResources", "{address?, mode?, walletId?}",
             "an account's TRON resources and the chain's prices",
             [&wallet, &access](const Json& args) -> Task<Json> {
               const ChainConfig& cfg = chainConfig(modeArg(args, wallet), "tron");
               std::string address;
               if (auto given = optionalString(args, "address")) {
                 address = tron::encodeTronAddress(tron::requireTronAddress(*given));
               } else {
                 address = singleAddress(walletArg(args, wallet), cfg);
               }
               const tron::TronResources resources =
                   co_await tron::tronResources(access, cfg, std::move(address));
               co_return tron::tronResourcesJson(resources);
             });
  registerBtcCommands(router, engine, plans);
}

}  // namespace quarnel::app
