/*
 * Converts TRON addresses between text, their 21 bytes and the public key behind them. Parsing
 * rests on decodeTronAddress alone, so the throwing and the yes-or-no forms accept exactly the
 * same text.
 */
#include "chains/tron/address.h"

#include <algorithm>

#include "core/errors.h"
#include "core/translate.h"
#include "crypto/base58.h"
#include "crypto/eip55.h"
#include "wallet/state.h"

namespace quarnel::tron {

std::optional<TronAddress> decodeTronAddress(std::string_view text) {
  auto payload = crypto::base58CheckDecode(trimText(text));
  // The size is tested before the first byte is read, so an empty payload is never indexed.
  if (!payload || payload->size() != 21 || (*payload)[0] != 0x41) return std::nullopt;
  TronAddress out{};
  std::copy(payload->begin(), payload->end(), out.begin());
  return out;
}

TronAddress requireTronAddress(std::string_view text) {
  auto address = decodeTronAddress(text);
  if (!address) throw UserError(translate("Невірна адреса TRON"));
  return *address;
}

bool isTronAddress(std::string_view text) {
  return decodeTronAddress(text).has_value();
}

std::string encodeTronAddress(const TronAddress& address) {
  return crypto::base58CheckEncode(address);
}

TronAddress tronAddressOf(const crypto::PublicKey& key) {
  auto uncompressed = key.uncompressed();
  // The account part is the key's EVM address, so one key has the same 20 bytes on both; the 0x41
  // in front makes 21.
  crypto::EvmAddress account = crypto::evmAddressFromPublicKey(uncompressed);
  TronAddress out{};
  out[0] = 0x41;
  std::copy(account.begin(), account.end(), out.begin() + 1);
  return out;
}

std::array<std::uint8_t, 20> accountBytes(const TronAddress& address) {
  std::array<std::uint8_t, 20> out{};
  std::copy(address.begin() + 1, address.end(), out.begin());
  return out;
}

}  // namespace quarnel::tron
