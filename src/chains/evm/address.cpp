/*
 * Every text check and conversion here goes through one parse of the trimmed input, so they agree
 * on which texts count as an address.
 */
#include "chains/evm/address.h"

#include <algorithm>

#include "wallet/state.h"

namespace quarnel::evm {

std::optional<crypto::EvmAddress> parseTypedEvmAddress(std::string_view text) {
  return crypto::parseEvmAddress(trimText(text));
}

bool isEvmAddress(std::string_view text) {
  return parseTypedEvmAddress(text).has_value();
}

bool hasWrongChecksum(std::string_view text) {
  // Lower case carries no checksum, so a text that fails as typed but parses with A to F lowered
  // is wrong only in its letter case.
  std::string lower = trimText(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return !isEvmAddress(text) && crypto::parseEvmAddress(lower).has_value();
}

std::optional<std::string> checksumTyped(std::string_view text) {
  auto address = parseTypedEvmAddress(text);
  if (!address) return std::nullopt;
  return crypto::toChecksumAddress(*address);
}

bool isZeroAddress(const crypto::EvmAddress& address) {
  return std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace quarnel::evm
