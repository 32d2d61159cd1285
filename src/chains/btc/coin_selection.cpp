/*
 * Picks the coins for a payment and settles its fee and change. Both strategies first look for
 * inputs that cover the amount plus the fee of a transaction without change. Only then is the fee
 * worked out again with a change output, which is kept if what remains exceeds the dust limit.
 * Values are added as Amount, so differences may go negative without wrapping.
 */
#include "chains/btc/coin_selection.h"

#include <algorithm>
#include <numeric>

namespace quarnel::btc {

namespace {

// Length of Bitcoin's compact size prefix: 252 takes one byte, 253 takes three.
std::uint64_t prefixSize(std::uint64_t n) {
  if (n < 0xfd) return 1;
  if (n <= 0xffff) return 3;
  if (n <= 0xffffffffull) return 5;
  return 9;
}

// What a coin adds after paying for its own input: at rate 10 a coin of 1000 is worth 320, and one
// of 680 nothing.
Amount effectiveValue(std::uint64_t value, std::int64_t feeRate) {
  return Amount(value) - Amount(feeRate) * kInputVbytes;
}

}  // namespace

std::uint64_t transactionWeight(std::size_t inputs, const std::vector<std::size_t>& outputScripts,
                                std::uint64_t inputWeight) {
  // One input of weight 272 and one 22-byte script give 34 + 272 + 8 + 124 = 438.
  std::uint64_t weight = 32 + 2 + inputWeight * inputs;
  weight += 4 * (prefixSize(inputs) + prefixSize(outputScripts.size()));
  for (std::size_t script : outputScripts) weight += 4 * (8 + prefixSize(script) + script);
  return weight;
}

Amount feeFor(std::int64_t feeRate, std::uint64_t weight) {
  // Adding 3 before the integer division rounds up: weight 438 is 110 virtual bytes, so 1100 at
  // rate 10.
  return Amount(feeRate) * ((weight + 3) / 4);
}

std::optional<Selection> selectCoins(SelectionStrategy strategy,
                                     const std::vector<std::uint64_t>& candidates,
                                     const Amount& amount, std::int64_t feeRate,
                                     std::size_t recipientScript, std::size_t changeScript,
                                     std::uint64_t inputWeight) {
  const std::vector<std::size_t> withoutChange{recipientScript};
  const auto feeWithout = [&](std::size_t inputs) {
    return feeFor(feeRate, transactionWeight(inputs, withoutChange, inputWeight));
  };

  Selection picked;
  bool covered = false;
  const auto take = [&](std::size_t i) {
    picked.chosen.push_back(i);
    picked.total += candidates[i];
  };

  if (strategy == SelectionStrategy::kAll) {
    for (std::size_t i = 0; i < candidates.size(); ++i)
      if (effectiveValue(candidates[i], feeRate) > 0) take(i);
    covered = picked.total >= amount + feeWithout(picked.chosen.size());
  } else {
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return effectiveValue(candidates[a], feeRate) > effectiveValue(candidates[b], feeRate);
    });
    // First pass: a set that pays without leaving more than the dust limit over.
    for (std::size_t i : order) {
      // The fee already counts the candidate under test, so it is also the right one for the check
      // after take.
      const Amount fee = feeWithout(picked.chosen.size() + 1);
      // A coin that would overshoot is skipped, not final: a smaller one later in the order may
      // still fit.
      if (picked.total + candidates[i] > amount + fee + kDustLimit) continue;
      take(i);
      if (picked.total >= amount + fee) {
        covered = true;
        break;
      }
    }
    // Second pass: accumulate everything worth spending until it pays.
    if (!covered) {
      // Coins gathered by the failed first pass must be dropped, or they would be taken twice.
      picked = Selection{};
      for (std::size_t i : order) {
        if (effectiveValue(candidates[i], feeRate) <= 0) continue;
        take(i);
        if (picked.total >= amount + feeWithout(picked.chosen.size())) {
          covered = true;
          break;
        }
      }
    }
  }
  if (!covered || picked.chosen.empty()) return std::nullopt;

  const Amount feeWithChange =
      feeFor(feeRate,
             transactionWeight(picked.chosen.size(), {recipientScript, changeScript}, inputWeight));
  // May be negative when the leftover cannot pay for a second output. With a fee of 1410, a
  // leftover of 2000 gives change of 590, while 1900 gives 490 and goes wholly to the fee.
  const Amount change = picked.total - amount - feeWithChange;
  if (change > kDustLimit) {
    picked.fee = feeWithChange;
    picked.change = change;
  } else {
    picked.fee = picked.total - amount;
  }
  return picked;
}

}  // namespace quarnel::btc
