#pragma once
// The names the stored records use for chains and network modes. The network table (chains/)
// builds on them; the state and its records only need the names.

#include <array>
#include <string_view>

namespace quarnel {

/// The chain keys in their fixed order: portfolio loads, history tabs, the receive picker and
/// every loop over all chains follow it.
inline constexpr std::array<std::string_view, 4> chainOrder = {"btc", "eth", "bsc", "tron"};
/// The network modes, as the setting `mode` stores them.
inline constexpr std::array<std::string_view, 2> networkModes = {"mainnet", "testnet"};

/// Whether `mode` is "mainnet" or "testnet".
[[nodiscard]] constexpr bool isNetworkMode(std::string_view mode) {
  return mode == "mainnet" || mode == "testnet";
}
/// Whether `key` is one of the four chain keys.
[[nodiscard]] constexpr bool isChainKey(std::string_view key) {
  for (auto k : chainOrder) {
    if (k == key) return true;
  }
  return false;
}

}  // namespace quarnel
