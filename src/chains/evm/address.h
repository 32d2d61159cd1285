#pragma once
// EVM addresses as people type them.

#include <optional>
#include <string>
#include <string_view>

#include "crypto/eip55.h"

namespace quarnel::evm {

/// Whether the trimmed text is "0x" followed by 40 hexadecimal digits in any case; the EIP-55
/// checksum is not enforced.
[[nodiscard]] bool isEvmAddress(std::string_view text);
/// The 20 bytes of a text for which isEvmAddress holds (letter case ignored); nothing else.
[[nodiscard]] std::optional<crypto::EvmAddress> parseTypedEvmAddress(std::string_view text);
/// The trimmed text rewritten with the EIP-55 checksum; nothing when isEvmAddress fails.
[[nodiscard]] std::optional<std::string> checksumTyped(std::string_view text);

}  // namespace quarnel::evm
