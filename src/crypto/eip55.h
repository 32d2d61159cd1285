#pragma once
// Ethereum addresses with the EIP-55 mixed-case checksum.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace quarnel::crypto {

using EvmAddress = std::array<std::uint8_t, 20>;

/// "0x" + the 40 hex digits of `address` in EIP-55 mixed case.
[[nodiscard]] std::string toChecksumAddress(const EvmAddress& address);
/// The address of a 65-byte uncompressed public key: last 20 bytes of keccak-256 of the 64
/// coordinate bytes. Throws std::invalid_argument when `uncompressed` is not 65 bytes led by 0x04.
[[nodiscard]] EvmAddress evmAddressFromPublicKey(ByteView uncompressed);
/// Whether `text` is exactly "0x" + 40 hex digits in the EIP-55 checksummed case.
[[nodiscard]] bool isChecksumAddress(std::string_view text);
/// The 20 bytes of "0x" + 40 hex digits: all lower case or all upper case are taken as they
/// are, mixed case must match the EIP-55 checksum; nothing otherwise.
[[nodiscard]] std::optional<EvmAddress> parseEvmAddress(std::string_view text);

}  // namespace quarnel::crypto
