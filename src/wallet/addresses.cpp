/*
 * Derives child public keys and EVM or TRON addresses from an extended public key text, without
 * any private key. Each public function goes through childKey, which parses the text and walks the
 * change and index levels. The two address functions share one 20-byte hash and differ only in how
 * they encode it.
 */
#include "wallet/addresses.h"

#include <stdexcept>

#include "crypto/base58.h"
#include "crypto/bip32.h"
#include "crypto/eip55.h"

namespace quarnel {

namespace {

crypto::PublicKey childKey(std::string_view xpub, std::uint32_t change, std::uint32_t index) {
  auto root = crypto::ExtendedKey::parse(xpub, crypto::kMainnetVersions);
  // Account keys are stored public; a private key here would be a record in the wrong place.
  if (!root || root->isPrivate()) throw std::invalid_argument("not an extended public key");
  auto branch = root->derive(change);
  // A missing branch is carried on as an empty child, so failure at either level ends in the one
  // throw below.
  auto child = branch ? branch->derive(index) : std::nullopt;
  if (!child) throw std::invalid_argument("no public child at this index");
  return child->publicKey();
}

// The hash covers the uncompressed point, so the compressed form from childPublicKey would not do
// here.
crypto::EvmAddress keyHash(std::string_view xpub, std::uint32_t index) {
  auto uncompressed = childKey(xpub, 0, index).uncompressed();
  return crypto::evmAddressFromPublicKey(uncompressed);
}

}  // namespace

std::array<std::uint8_t, 33> childPublicKey(std::string_view xpub, std::uint32_t change,
                                            std::uint32_t index) {
  return childKey(xpub, change, index).compressed();
}

std::string evmAddress(std::string_view xpub, std::uint32_t index) {
  return crypto::toChecksumAddress(keyHash(xpub, index));
}

std::string tronAddress(std::string_view xpub, std::uint32_t index) {
  const auto hash = keyHash(xpub, index);
  crypto::Bytes payload;
  payload.reserve(21);
  payload.push_back(0x41);
  payload.insert(payload.end(), hash.begin(), hash.end());
  return crypto::base58CheckEncode(payload);
}

}  // namespace quarnel
