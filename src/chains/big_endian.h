#pragma once
// Amounts as the chains write them: big-endian unsigned integers, either minimal (RLP) or in
// fixed-width words (contract call data, protocol fields).

#include <cstddef>
#include <cstdint>

#include "core/amount.h"
#include "core/hex.h"

namespace quarnel {

/// Whether `value` is non-negative and below 2^bits.
[[nodiscard]] bool fitsUnsigned(const Amount& value, unsigned bits);
/// The big-endian bytes of a non-negative amount without leading zeros (0 gives no bytes).
/// Throws std::invalid_argument for a negative amount.
[[nodiscard]] Bytes toMinimalBigEndian(const Amount& value);
/// The amount as exactly `width` big-endian bytes; throws std::invalid_argument when it is
/// negative or does not fit.
[[nodiscard]] Bytes toBigEndian(const Amount& value, std::size_t width);
/// The amount written by big-endian bytes (no bytes give 0).
[[nodiscard]] Amount fromBigEndian(ByteView bytes);
/// The amount as a 64-bit unsigned value; throws std::invalid_argument when it does not fit.
[[nodiscard]] std::uint64_t toUint64(const Amount& value);

}  // namespace quarnel
