/*
 * Supplies what surrounds a Bitcoin payment: fee suggestions before it, the planner's input made
 * from a scanned wallet, and the broadcast of the raw transaction. Fee rates and broadcast go
 * through withBtcApi, which is given a coroutine that does the work for one API base.
 * prepareBtcTransfer makes no request; it reshapes the wallet state and leaves the payment rules
 * to planBtcPayment.
 */
#include <cmath>
#include <stdexcept>

#include "chains/answer.h"
#include "chains/btc/access.h"
#include "chains/btc/planner.h"
#include "chains/http_access.h"
#include "wallet/state.h"

namespace quarnel::btc {

namespace {

// Takes the rate as sent, fractions and 0 included; unlike estimateOf it neither rounds nor raises
// to 1.
double rateOf(const Json& answer, std::string_view name) {
  const Json& value = memberOf(answer, name, "the fee rates");
  if (!value.is_number()) throw AnswerError(std::string(name) + " is not a number");
  const double rate = value.get<double>();
  if (!std::isfinite(rate) || rate < 0 || rate > 1e7)
    throw AnswerError(std::string(name) + " is out of range");
  return rate;
}

double estimateOf(const Json& answer, std::string_view target) {
  const Json& value = memberOf(answer, target, "the fee estimates");
  if (value.is_null()) return 1;
  if (!value.is_number())
    throw AnswerError("fee estimate " + std::string(target) + " is no number");
  const double rate = value.get<double>();
  if (!std::isfinite(rate) || rate > 1e7)
    throw AnswerError("fee estimate " + std::string(target) + " is out of range");
  // Rounds up to a whole rate of at least 1: 2.3 becomes 3 and 0.4 becomes 1. A negative estimate
  // passes the check above and also becomes 1.
  return std::max(1.0, std::ceil(rate));
}

}  // namespace

Json btcFeeRatesJson(const BtcFeeRates& r) {
  Json out = Json::object();
  out["fastest"] = r.fastest;
  out["halfHour"] = r.halfHour;
  out["hour"] = r.hour;
  out["economy"] = r.economy;
  out["minimum"] = r.minimum;
  return out;
}

Task<BtcFeeRates> btcFeeRates(ChainAccess& access, const ChainConfig& cfg) {
  co_return co_await withBtcApi(access, cfg, [&access](std::string base) -> Task<BtcFeeRates> {
    BtcFeeRates rates;
    // The text of the base URL picks the API form; a base without "mempool" in it is asked the
    // Esplora way.
    if (base.find("mempool") != std::string::npos) {
      const std::string url = base + "/v1/fees/recommended";
      Json answer = co_await getJson(access.http(), url);
      rates = readAnswer(url, [&] {
        BtcFeeRates r;
        r.fastest = rateOf(answer, "fastestFee");
        r.halfHour = rateOf(answer, "halfHourFee");
        r.hour = rateOf(answer, "hourFee");
        r.economy = rateOf(answer, "economyFee");
        r.minimum = rateOf(answer, "minimumFee");
        return r;
      });
    } else {
      const std::string url = base + "/fee-estimates";
      Json answer = co_await getJson(access.http(), url);
      rates = readAnswer(url, [&] {
        (void)objectOf(answer, "the fee estimates");
        BtcFeeRates r;
        // The member names are confirmation targets in blocks; at about ten minutes a block, 3 is
        // half an hour, 6 an hour and 144 a day.
        r.fastest = estimateOf(answer, "1");
        r.halfHour = estimateOf(answer, "3");
        r.hour = estimateOf(answer, "6");
        r.economy = estimateOf(answer, "144");
        r.minimum = 1;
        return r;
      });
    }
    co_return rates;
  });
}

BtcPlan prepareBtcTransfer(const ChainConfig& cfg, const BtcWalletState& state,
                           std::uint32_t fingerprint, std::string to, Amount amount, double feeRate,
                           bool max, bool lowRSigner) {
  BtcPayment payment;
  // Unconfirmed outputs become candidates too, as the `confirmed` flag is not looked at. The
  // wallet's order is kept.
  for (const Utxo& utxo : state.utxos) {
    // Checked before the cast to 32 bits, which would turn 4294967296 into 0 and point at another
    // output.
    if (utxo.vout < 0 || utxo.vout > 0xffffffffll)
      throw std::invalid_argument("unspent output index out of range");
    SpendableOutput out;
    out.txid = utxo.txid;
    out.vout = static_cast<std::uint32_t>(utxo.vout);
    out.value = utxo.value;
    out.path = utxo.addr.path;
    out.publicKey = utxo.addr.pubkey;
    payment.outputs.push_back(std::move(out));
  }
  payment.change.address = state.nextChange.address;
  payment.change.path = state.nextChange.path;
  payment.change.publicKey = state.nextChange.pubkey;
  payment.fingerprint = fingerprint;
  payment.to = std::move(to);
  payment.amount = std::move(amount);
  payment.feeRate = feeRate;
  payment.max = max;
  payment.lowRSigner = lowRSigner;
  return planBtcPayment(cfg, payment);
}

Task<std::string> broadcastBtc(ChainAccess& access, const ChainConfig& cfg, std::string rawHex) {
  co_return co_await withBtcApi(
      access, cfg, [&access, &rawHex](std::string base) -> Task<std::string> {
        // `rawHex` is only read here, not moved, so it stays whole if another base is tried. The
        // reference is valid because the outer coroutine owns the text and waits for this one.
        std::string answer = co_await postText(access.http(), base + "/tx", rawHex);
        co_return trimText(answer);
      });
}

}  // namespace quarnel::btc
