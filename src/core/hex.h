#pragma once
// Bytes and their hex form. Stored records write binary values as lower-case hex.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

/// Lower-case hex of `bytes`, no prefix.
[[nodiscard]] std::string toHex(ByteView bytes);
/// The bytes of hex text with an optional "0x"/"0X" prefix, digits of either case; nothing for
/// an odd number of digits or a non-hex character.
[[nodiscard]] std::optional<Bytes> tryFromHex(std::string_view text);
/// As tryFromHex; throws std::invalid_argument("invalid hex") on bad text.
[[nodiscard]] Bytes fromHex(std::string_view text);
/// The byte strings one after another.
[[nodiscard]] Bytes concat(std::initializer_list<ByteView> parts);
/// The bytes of a text (its UTF-8 code units).
[[nodiscard]] inline Bytes toBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
/// A view of a text's bytes.
[[nodiscard]] inline ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace quarnel
