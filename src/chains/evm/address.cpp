#include "chains/evm/address.h"

#include "wallet/state.h"

namespace quarnel::evm {

std::optional<crypto::EvmAddress> parseTypedEvmAddress(std::string_view text) {
  const std::string trimmed = trimText(text);
  if (trimmed.size() != 42 || trimmed[0] != '0' || trimmed[1] != 'x') return std::nullopt;
  crypto::EvmAddress out{};
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 20; ++i) {
    const int high = digit(trimmed[2 + 2 * i]);
    const int low = digit(trimmed[3 + 2 * i]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return out;
}

bool isEvmAddress(std::string_view text) {
  return parseTypedEvmAddress(text).has_value();
}

std::optional<std::string> checksumTyped(std::string_view text) {
  auto address = parseTypedEvmAddress(text);
  if (!address) return std::nullopt;
  return crypto::toChecksumAddress(*address);
}

}  // namespace quarnel::evm
