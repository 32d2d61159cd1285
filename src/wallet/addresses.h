#pragma once
// Single addresses of the account-based chains, derived from an account's extended public keys:
// index `index` of the external branch (change 0).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel {

/// The 33-byte compressed public key at `change`/`index` below the extended public key `xpub`
/// ("xpub…", main-network public version). Raises std::invalid_argument when `xpub` does not
/// parse as an extended public key.
[[nodiscard]] std::array<std::uint8_t, 33> childPublicKey(std::string_view xpub,
                                                          std::uint32_t change,
                                                          std::uint32_t index);
/// The EIP-55 checksummed EVM address of the key at 0/`index` below `xpub`.
[[nodiscard]] std::string evmAddress(std::string_view xpub, std::uint32_t index = 0);
/// The base58check TRON address (0x41 + the same 20-byte construction) of the key at
/// 0/`index` below `xpub`.
[[nodiscard]] std::string tronAddress(std::string_view xpub, std::uint32_t index = 0);

}  // namespace quarnel
