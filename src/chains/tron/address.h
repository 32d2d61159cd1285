#pragma once
// TRON addresses: 21 bytes led by 0x41, written in base58check.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secp256k1.h"

namespace quarnel::tron {

using TronAddress = std::array<std::uint8_t, 21>;

/// The address of trimmed base58check text of exactly 21 bytes led by 0x41; nothing else.
[[nodiscard]] std::optional<TronAddress> decodeTronAddress(std::string_view text);
/// decodeTronAddress, raising UserError "Невірна адреса TRON" when it fails.
[[nodiscard]] TronAddress requireTronAddress(std::string_view text);
/// Whether decodeTronAddress succeeds.
[[nodiscard]] bool isTronAddress(std::string_view text);
/// The base58check text of an address.
[[nodiscard]] std::string encodeTronAddress(const TronAddress& address);
/// The address of a public key: 0x41, then the last 20 bytes of keccak-256 of its coordinates.
[[nodiscard]] TronAddress tronAddressOf(const crypto::PublicKey& key);
/// The 20 bytes after 0x41.
[[nodiscard]] std::array<std::uint8_t, 20> accountBytes(const TronAddress& address);

}  // namespace quarnel::tron
