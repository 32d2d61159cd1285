/*
 * Turns a plan into the JSON record for review and answers which kind and chain it has. planJson
 * picks the writer for the variant's alternative, and each writer copies fields without computing
 * anything new. Optional fields are tested for presence, not value, so a missing key means the
 * plan did not set it.
 */
#include "chains/transfer_plan.h"

namespace quarnel {

namespace {

Json evmJson(const EvmPlan& p) {
  Json out = Json::object();
  out["kind"] = "evm";
  out["chain"] = p.chain;
  out["chainId"] = p.chainId;
  out["path"] = p.path;
  out["from"] = p.from;
  out["to"] = p.to;
  out["symbol"] = p.symbol;
  out["decimals"] = p.decimals;
  // Text keeps the amount exact: with 18 decimals one whole coin is 10^18 units, beyond the 2^53
  // up to which a double holds every integer.
  out["amount"] = toDecimal(p.amount);
  if (p.token) out["token"] = tokenJson(*p.token);
  out["maxFee"] = toDecimal(p.maxFee);
  out["feeSymbol"] = p.feeSymbol;
  out["tx"] = evm::evmTxJson(p.tx);
  out["unsignedHex"] = p.unsignedHex;
  out["sighash"] = p.sighash;
  if (p.sponsor) out["sponsor"] = *p.sponsor;
  if (p.action) out["action"] = *p.action;
  return out;
}

Json tronJson(const TronPlan& p) {
  Json out = Json::object();
  out["kind"] = "tron";
  out["chain"] = p.chain;
  out["path"] = p.path;
  out["from"] = p.from;
  out["to"] = p.to;
  out["symbol"] = p.symbol;
  out["decimals"] = p.decimals;
  out["amount"] = toDecimal(p.amount);
  if (p.token) out["token"] = tokenJson(*p.token);
  out["estFee"] = toDecimal(p.estFee);
  out["maxFee"] = toDecimal(p.maxFee);
  out["feeSymbol"] = p.feeSymbol;
  out["rawHex"] = p.rawHex;
  out["txid"] = p.txid;
  out["notes"] = p.notes;
  // A balance of 0 is still written, as is a feeShort of false below; only an unset optional
  // leaves its key out.
  if (p.trxBalance) out["trxBalance"] = toDecimal(*p.trxBalance);
  if (p.energyNeed) out["energyNeed"] = *p.energyNeed;
  if (p.energyHave) out["energyHave"] = *p.energyHave;
  if (p.feeShort) out["feeShort"] = *p.feeShort;
  if (p.action) out["action"] = *p.action;
  return out;
}

Json btcJson(const BtcPlan& p) {
  Json out = Json::object();
  out["kind"] = "btc";
  out["chain"] = p.chain;
  out["to"] = p.to;
  out["symbol"] = p.symbol;
  out["decimals"] = p.decimals;
  out["amount"] = toDecimal(p.amount);
  out["fee"] = toDecimal(p.fee);
  out["maxFee"] = toDecimal(p.maxFee);
  out["feeSymbol"] = p.feeSymbol;
  out["feeRate"] = p.feeRate;
  out["inputs"] = p.inputs;
  if (p.change) {
    out["change"] = {{"address", p.change->address},
                     {"path", p.change->path},
                     {"amount", toDecimal(p.change->amount)}};
  }
  out["psbtHex"] = p.psbtHex;
  out["txid"] = p.txid;
  return out;
}

}  // namespace

// The numbers follow the order of alternatives in TransferPlan. Reordering them changes the
// answers, and a fourth alternative would be reported as "btc" until it gets its own case.
std::string planKind(const TransferPlan& plan) {
  switch (plan.index()) {
    case 0:
      return "evm";
    case 1:
      return "tron";
    default:
      return "btc";
  }
}

const std::string& planChain(const TransferPlan& plan) {
  // The explicit return type matters: without it the lambda would return a copy, and the reference
  // given to the caller would dangle. The result lives only as long as the plan.
  return std::visit([](const auto& p) -> const std::string& { return p.chain; }, plan);
}

Json planJson(const TransferPlan& plan) {
  if (const auto* p = std::get_if<EvmPlan>(&plan)) return evmJson(*p);
  if (const auto* p = std::get_if<TronPlan>(&plan)) return tronJson(*p);
  return btcJson(std::get<BtcPlan>(plan));
}

Json tokenJson(const TokenConfig& token) {
  Json out = Json::object();
  out["symbol"] = token.symbol;
  out["address"] = token.address;
  out["decimals"] = token.decimals;
  return out;
}

}  // namespace quarnel
