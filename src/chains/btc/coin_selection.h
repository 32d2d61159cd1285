#pragma once
// Choosing the unspent outputs of a payment. Sizes follow BIP141 weights; the fee is the fee
// rate times the virtual size (weight ÷ 4, rounded up).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/amount.h"

namespace quarnel::btc {

/// Outputs of this value or less are not made.
inline constexpr std::uint64_t kDustLimit = 546;
/// Weight of one P2WPKH input, with a 72-byte signature allowed for (a signer that may give a
/// high R: a device, another wallet).
inline constexpr std::uint64_t kInputWeight = 272;
/// Weight of one P2WPKH input signed by a signer that grinds for a low R: 71-byte signatures.
inline constexpr std::uint64_t kLowRInputWeight = 271;
/// Virtual bytes of an input as its effective value counts it.
inline constexpr std::uint64_t kInputVbytes = 68;

enum class SelectionStrategy {
  kDefault,  ///< largest effective values first; an exact fit without change first
  kAll,      ///< every candidate worth more than it costs, in the given order
};

/// The weight of a transaction with `inputs` P2WPKH inputs and outputs with scripts of these
/// lengths: 32 for version and lock time, 2 for marker and flag, `inputWeight` per input, 4 ×
/// (8 + length prefix + script) per output, and the count prefixes × 4.
[[nodiscard]] std::uint64_t transactionWeight(std::size_t inputs,
                                              const std::vector<std::size_t>& outputScripts,
                                              std::uint64_t inputWeight = kInputWeight);
/// feeRate × ceil(weight ÷ 4).
[[nodiscard]] Amount feeFor(std::int64_t feeRate, std::uint64_t weight);

struct Selection {
  std::vector<std::size_t> chosen;  ///< indices into the candidates, in the order taken
  Amount total = 0;                 ///< their sum
  Amount fee = 0;
  std::optional<Amount> change;  ///< the change output's value, when there is one
};

/// The candidates (values) that pay `amount` to an output of `recipientScript` bytes at
/// `feeRate`, with change to an output of `changeScript` bytes when the change exceeds the dust
/// limit (otherwise the fee is everything above the amount); nothing when they cannot. Inputs
/// weigh `inputWeight` each.
[[nodiscard]] std::optional<Selection> selectCoins(SelectionStrategy strategy,
                                                   const std::vector<std::uint64_t>& candidates,
                                                   const Amount& amount, std::int64_t feeRate,
                                                   std::size_t recipientScript,
                                                   std::size_t changeScript,
                                                   std::uint64_t inputWeight = kInputWeight);

}  // namespace quarnel::btc
