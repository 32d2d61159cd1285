#pragma once
// Crockford's base32: alphabet 0-9 A-Z without I, L, O and U; bytes are read as a bit string,
// most significant bit first, padded with zero bits to a multiple of five, no padding symbol.

#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace quarnel::crypto {

/// The 32 symbols in value order.
inline constexpr std::string_view kCrockfordAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

/// Upper-case Crockford base32 of `data`.
[[nodiscard]] std::string crockfordEncode(ByteView data);
/// The value 0..31 of one symbol as Crockford decodes it: either case, O/o as 0, I/i/L/l as 1;
/// nothing for any other character (U included).
[[nodiscard]] std::optional<int> crockfordValue(char symbol);
/// The bytes of Crockford base32 text: symbols as crockfordValue reads them, hyphens ignored;
/// nothing for another character, a length that leaves five or more spare bits, or spare
/// bits that are not zero.
[[nodiscard]] std::optional<Bytes> crockfordDecode(std::string_view text);

}  // namespace quarnel::crypto
