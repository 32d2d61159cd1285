/*
 * Turns a recovery phrase into a BIP32 master key, reduces that key to four account-level public
 * keys, and packs those into JSON account records. For a hot account the path is phrase, seed,
 * master key, xpubs, record; a cold account starts from xpubs it is handed. Addresses take a
 * separate route that needs no secret: an xpub text is parsed, stepped down two unhardened levels
 * and hashed. The functions share no state, so each call parses its xpub again.
 */
#include "wallet/accounts.h"

#include <stdexcept>

#include "core/errors.h"
#include "core/hex.h"
#include "core/translate.h"
#include "crypto/base58.h"
#include "crypto/bip39.h"
#include "crypto/eip55.h"
#include "crypto/random.h"

namespace quarnel {
namespace {

// A private extended key is refused even when it parses, so address derivation works on public
// material only.
crypto::ExtendedKey parseXpub(std::string_view xpub) {
  auto key = crypto::ExtendedKey::parse(xpub, crypto::kMainnetVersions);
  if (!key || key->isPrivate()) throw std::invalid_argument("bad extended public key");
  return std::move(*key);
}

// The account paths consist of hardened steps, which BIP32 can compute only from a private key, so
// root must hold one.
crypto::ExtendedKey deriveAccount(const crypto::ExtendedKey& root, std::string_view path) {
  auto numbers = crypto::parsePath(path);
  auto node = root.derivePath(numbers);
  // BIP32 gives no child only with odds of 2^-127; no wallet can be made of such a seed.
  if (!node) throw std::runtime_error("account key cannot be derived");
  return std::move(*node);
}

// The child key arrives compressed, but an EVM address is a hash over both point coordinates, so
// the point is parsed and expanded first. Change is fixed at 0, the external branch.
crypto::EvmAddress addressBytes(std::string_view xpub, std::uint32_t index) {
  auto key = childPublicKey(xpub, 0, index);
  auto point = crypto::PublicKey::parse(key);
  if (!point) throw std::invalid_argument("bad extended public key");
  auto uncompressed = point->uncompressed();
  return crypto::evmAddressFromPublicKey(uncompressed);
}

}  // namespace

std::string generateMnemonic(std::int64_t words) {
  // Checked on the 64-bit value, before the cast to int could narrow it into an accepted count.
  if (words != 12 && words != 15 && words != 18 && words != 21 && words != 24)
    throw UserError(translate("words: 12, 15, 18, 21 або 24"));
  return crypto::generateMnemonic(static_cast<int>(words));
}

crypto::SecretString normalizeMnemonic(std::string_view text) {
  return crypto::normalizeMnemonic(text);
}

bool isValidMnemonic(std::string_view text) {
  return crypto::isValidMnemonic(text);
}

// The seed is made from the same normalised text that passed the check, so extra spaces or
// capitals lead to the same wallet. The passphrase is not checked: a different one gives a
// different master key, not an error.
crypto::ExtendedKey seedRoot(std::string_view phrase, std::string_view passphrase) {
  crypto::SecretString normalized = crypto::normalizeMnemonic(phrase);
  if (!crypto::isValidMnemonic(normalized.view())) throw UserError(translate("Невірна сід-фраза"));
  crypto::SecretBytes seed = crypto::mnemonicToSeed(normalized.view(), passphrase);
  return crypto::ExtendedKey::fromSeed(seed.view());
}

AccountXpubs accountXpubs(const crypto::ExtendedKey& root) {
  return {
      deriveAccount(root, kEvmAccountPath).toBase58Public(),
      deriveAccount(root, kTronAccountPath).toBase58Public(),
      deriveAccount(root, kBtcAccountPath).toBase58Public(),
      deriveAccount(root, kBtcTestAccountPath).toBase58Public(),
  };
}

// The field names must match those xpubsFromJson reads.
Json xpubsToJson(const AccountXpubs& xpubs) {
  Json out = Json::object();
  out["evm"] = xpubs.evm;
  out["tron"] = xpubs.tron;
  out["btc"] = xpubs.btc;
  out["btcTest"] = xpubs.btcTest;
  return out;
}

AccountXpubs xpubsFromJson(const Json& value) {
  if (!value.is_object()) throw std::invalid_argument("xpubs");
  auto read = [&](const char* field) {
    std::string text = requireString(value, field);
    auto key = crypto::ExtendedKey::parse(text, crypto::kMainnetVersions);
    if (!key || key->isPrivate())
      throw std::invalid_argument(std::string("field '") + field + "' must be an xpub key");
    return text;
  };
  // Braced initialisers run left to right, so with several bad fields the error names the first in
  // this order.
  return {read("evm"), read("tron"), read("btc"), read("btcTest")};
}

std::string newAccountId() {
  return toHex(crypto::randomBytes(8));
}

Json makeHotAccount(std::string_view name, std::string_view phrase, std::string_view passphrase,
                    std::int64_t createdAt) {
  // Runs first, so an invalid phrase throws before a record exists. The record keeps only the
  // fingerprint and public keys from this root.
  crypto::ExtendedKey root = seedRoot(phrase, passphrase);
  Json account = Json::object();
  account["id"] = newAccountId();
  account["name"] = std::string(name);
  account["kind"] = "hot";
  account["fingerprint"] = root.fingerprint();
  account["xpubs"] = xpubsToJson(accountXpubs(root));
  account["createdAt"] = createdAt;
  return account;
}

// There is no master key here to compute a fingerprint from, so the caller supplies it.
Json makeColdAccount(std::string_view name, std::uint32_t fingerprint, const AccountXpubs& xpubs,
                     std::int64_t createdAt) {
  Json account = Json::object();
  account["id"] = newAccountId();
  account["name"] = std::string(name);
  account["kind"] = "cold";
  account["fingerprint"] = fingerprint;
  account["xpubs"] = xpubsToJson(xpubs);
  account["createdAt"] = createdAt;
  return account;
}

std::array<std::uint8_t, 33> childPublicKey(std::string_view xpub, std::uint32_t change,
                                            std::uint32_t index) {
  if (change > 1) throw UserError(translate("change: 0 (адреси отримання) або 1 (адреси решти)"));
  // Numbers from 2^31 up mean hardened children, which cannot be derived from a public key.
  if (index >= crypto::kHardened)
    throw UserError(translate("index: ціле число від 0 до 2147483647"));
  crypto::ExtendedKey account = parseXpub(xpub);
  const std::uint32_t path[] = {change, index};
  auto child = account.derivePath(path);
  if (!child) throw std::runtime_error("child key cannot be derived");
  return child->publicKey().compressed();
}

std::string evmAddress(std::string_view xpub, std::uint32_t index) {
  return crypto::toChecksumAddress(addressBytes(xpub, index));
}

std::string tronAddress(std::string_view xpub, std::uint32_t index) {
  auto bytes = addressBytes(xpub, index);
  Bytes payload;
  payload.reserve(21);
  // The prefix byte plus the 20 address bytes fill the 21 reserved; 0x41 is what makes the encoded
  // text start with "T".
  payload.push_back(0x41);
  payload.insert(payload.end(), bytes.begin(), bytes.end());
  return crypto::base58CheckEncode(payload);
}

// For example, kEvmAccountPath with change 0 and index 5 gives "m/44'/60'/0'/0/5".
std::string keyPath(std::string_view accountPath, std::uint32_t change, std::uint32_t index) {
  return std::string(accountPath) + "/" + std::to_string(change) + "/" + std::to_string(index);
}

std::string evmSigningPath(std::uint32_t index) {
  return keyPath(kEvmAccountPath, 0, index);
}

std::string tronSigningPath(std::uint32_t index) {
  return keyPath(kTronAccountPath, 0, index);
}

std::vector<std::uint32_t> parsePath(std::string_view text) {
  return crypto::parsePath(text);
}

}  // namespace quarnel
