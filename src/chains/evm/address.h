#pragma once
// EVM addresses as people type them.

#include <optional>
#include <string>
#include <string_view>

#include "crypto/eip55.h"

namespace quarnel::evm {

/// Whether the trimmed text is "0x" followed by 40 hexadecimal digits, all lower case, all upper
/// case, or in mixed case that matches the EIP-55 checksum. A mixed-case text with a wrong
/// checksum is refused: it is an address with a mistyped digit.
[[nodiscard]] bool isEvmAddress(std::string_view text);
/// Whether the trimmed text has the shape of an EVM address but mixed case that does not match
/// its EIP-55 checksum.
[[nodiscard]] bool hasWrongChecksum(std::string_view text);
/// The 20 bytes of a text for which isEvmAddress holds; nothing else.
[[nodiscard]] std::optional<crypto::EvmAddress> parseTypedEvmAddress(std::string_view text);
/// The trimmed text rewritten with the EIP-55 checksum; nothing when isEvmAddress fails.
[[nodiscard]] std::optional<std::string> checksumTyped(std::string_view text);
/// Whether all 20 bytes are zero: coins sent there are burnt.
[[nodiscard]] bool isZeroAddress(const crypto::EvmAddress& address);

}  // namespace quarnel::evm
