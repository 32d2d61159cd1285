#pragma once
// Building a Bitcoin payment from the wallet's native SegWit outputs.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "chains/access.h"
#include "chains/btc/scan.h"
#include "chains/network.h"
#include "chains/transfer_plan.h"
#include "core/errors.h"
#include "core/task.h"

namespace quarnel::btc {

/// One spendable output of the wallet with the key that owns it.
struct SpendableOutput {
  std::string txid;  ///< as shown
  std::uint32_t vout = 0;
  Amount value = 0;
  std::string path;  ///< key path text of the owning address
  std::array<std::uint8_t, 33> publicKey{};
};

/// Where change goes: the wallet's next unused change address.
struct ChangeAddress {
  std::string address;
  std::string path;
  std::array<std::uint8_t, 33> publicKey{};
};

/// What a payment is made of.
struct BtcPayment {
  std::vector<SpendableOutput> outputs;  ///< every candidate, in the wallet's order
  ChangeAddress change;
  std::uint32_t fingerprint = 0;  ///< the account's master fingerprint, for the key origins
  std::string to;
  Amount amount = 0;  ///< ignored with `max`
  double feeRate = 0;
  bool max = false;
  /// The signer grinds for a low R (a hot wallet's): inputs are counted with 71-byte signatures.
  bool lowRSigner = false;
};

/// The highest fee rate accepted, satoshi per virtual byte.
inline constexpr double kMaxFeeRate = 1e7;

/// The refusal of a fee rate that is no number, 0 or less, or above kMaxFeeRate.
[[nodiscard]] UserError feeRateError();
/// max(1, ceiling of `requested`); raises feeRateError for a rate that is not a number above 0
/// and at most kMaxFeeRate (0 and negative rates are mistakes, not a request for the minimum).
[[nodiscard]] std::int64_t effectiveFeeRate(double requested);

/// Raises UserError naming btcState unless every value is 1 to kMaxMoney satoshi and their sum
/// is at most kMaxMoney: no more bitcoin can exist.
void checkMoneyRange(const std::vector<Amount>& values);

/// The plan of a payment: the recipient checked ("Невірна адреса Bitcoin", with " (очікується
/// тестова tb1…)" on the test network), "Немає коштів для відправки" without outputs, the fee
/// rate made whole, the amount of `max` as total − (11 + 68 × outputs + 43) × rate, "Сума має
/// бути більшою за нуль (з урахуванням комісії)" and "Сума менша за мінімальну (546 сат)",
/// coin selection ("Недостатньо BTC для суми та комісії"), change above 546 satoshi only,
/// BIP69 order, and a PSBT carrying each input's UTXO and key origin and the change's key
/// origin. The output values are checked too (checkMoneyRange).
[[nodiscard]] BtcPlan planBtcPayment(const ChainConfig& cfg, const BtcPayment& payment);

/// Fee-rate suggestions, satoshi per virtual byte.
struct BtcFeeRates {
  double fastest = 1;
  double halfHour = 1;
  double hour = 1;
  double economy = 1;
  double minimum = 1;
};

/// The record as JSON.
[[nodiscard]] Json btcFeeRatesJson(const BtcFeeRates& rates);

/// Through the chain's APIs: on a Mempool base GET /v1/fees/recommended (fastestFee,
/// halfHourFee, hourFee, economyFee, minimumFee); on an Esplora base GET /fee-estimates and,
/// for the targets 1, 3, 6 and 144, max(1, ceiling) of each (1 when missing), minimum 1.
[[nodiscard]] Task<BtcFeeRates> btcFeeRates(ChainAccess& access, const ChainConfig& cfg);

/// planBtcPayment over a wallet state: its unspent outputs and its next change address.
[[nodiscard]] BtcPlan prepareBtcTransfer(const ChainConfig& cfg, const BtcWalletState& state,
                                         std::uint32_t fingerprint, std::string to, Amount amount,
                                         double feeRate, bool max, bool lowRSigner = false);

/// Posts the raw transaction to base + "/tx" of the chain's APIs; the trimmed answer is the id.
/// When every API refuses, the last API's error is raised.
[[nodiscard]] Task<std::string> broadcastBtc(ChainAccess& access, const ChainConfig& cfg,
                                             std::string rawHex);

}  // namespace quarnel::btc
