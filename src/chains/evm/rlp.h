#pragma once
// Recursive-length prefix encoding (the Ethereum yellow paper, appendix B).

#include <cstddef>
#include <optional>
#include <vector>

#include "core/amount.h"
#include "core/hex.h"

namespace quarnel::evm {

/// One RLP item: a byte string, or a list of items.
struct RlpItem {
  bool isList = false;
  Bytes bytes;                 ///< the string (isList false)
  std::vector<RlpItem> items;  ///< the list (isList true)

  [[nodiscard]] static RlpItem string(Bytes value) { return {false, std::move(value), {}}; }
  [[nodiscard]] static RlpItem list(std::vector<RlpItem> values) {
    return {true, {}, std::move(values)};
  }
  friend bool operator==(const RlpItem&, const RlpItem&) = default;
};

/// Lists nested deeper than this are refused by the decoder.
inline constexpr std::size_t kRlpMaxDepth = 64;

/// The RLP encoding of a byte string.
[[nodiscard]] Bytes rlpEncodeString(ByteView value);
/// The RLP encoding of a non-negative integer: its minimal big-endian bytes as a string (0 is
/// the empty string). Throws std::invalid_argument for a negative value.
[[nodiscard]] Bytes rlpEncodeUint(const Amount& value);
/// The RLP list of items that are already encoded, in order.
[[nodiscard]] Bytes rlpEncodeList(const std::vector<Bytes>& encodedItems);
/// The RLP encoding of an item tree.
[[nodiscard]] Bytes rlpEncode(const RlpItem& item);
/// The one item that `data` encodes, exactly and canonically (shortest length forms, a single
/// byte below 0x80 never wrapped, no bytes left over, at most kRlpMaxDepth levels); nothing
/// for anything else.
[[nodiscard]] std::optional<RlpItem> rlpDecode(ByteView data);

}  // namespace quarnel::evm
