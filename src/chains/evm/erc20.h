#pragma once
// ERC-20 call data (the Solidity contract ABI): a 4-byte selector and 32-byte words. TRC20
// tokens on TRON take the same call data.

#include <array>
#include <cstdint>

#include "core/amount.h"
#include "core/hex.h"

namespace quarnel::evm {

using Address20 = std::array<std::uint8_t, 20>;

/// transfer(address,uint256)
inline constexpr std::array<std::uint8_t, 4> kTransferSelector{0xa9, 0x05, 0x9c, 0xbb};
/// approve(address,uint256)
inline constexpr std::array<std::uint8_t, 4> kApproveSelector{0x09, 0x5e, 0xa7, 0xb3};
/// balanceOf(address)
inline constexpr std::array<std::uint8_t, 4> kBalanceOfSelector{0x70, 0xa0, 0x82, 0x31};

/// The 32-byte word of an address: 12 zero bytes, then its 20 bytes.
[[nodiscard]] Bytes addressWord(const Address20& address);
/// The 32-byte big-endian word of an amount; throws std::invalid_argument beyond 2^256 − 1 or
/// below zero.
[[nodiscard]] Bytes uintWord(const Amount& value);
/// transfer(to, amount).
[[nodiscard]] Bytes erc20Transfer(const Address20& to, const Amount& amount);
/// approve(spender, amount).
[[nodiscard]] Bytes erc20Approve(const Address20& spender, const Amount& amount);
/// balanceOf(owner).
[[nodiscard]] Bytes erc20BalanceOf(const Address20& owner);

}  // namespace quarnel::evm
