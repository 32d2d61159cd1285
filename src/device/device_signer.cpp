/*
 * Has the device sign transactions and turns its text answers into signatures. Each signing method
 * checks its input before it connects, so bad input fails without a word to the device. For EVM
 * and TRON the bytes that were sent are then hashed here, the signer's account is recovered from
 * the signature, and an answer made by another key than the sender's is refused. For Bitcoin the
 * answer is parsed into one entry per item.
 */
#include "device/device_signer.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "core/errors.h"
#include "core/translate.h"
#include "crypto/base58.h"
#include "crypto/bip32.h"
#include "crypto/eip55.h"
#include "crypto/hash.h"
#include "crypto/keccak.h"
#include "crypto/secp256k1.h"
#include "device/device_error.h"
#include "device/line.h"

namespace quarnel::device {

namespace {

// Compares characters directly because std::isspace is undefined for negative char values, which
// bytes above 127 can be.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Removes one prefix at most, so "0x0x12" becomes "0x12".
std::string_view withoutHexPrefix(std::string_view hex) {
  if (hex.starts_with("0x") || hex.starts_with("0X")) hex.remove_prefix(2);
  return hex;
}

// The payload as it goes onto the device line: hex digits only, no prefix.
Bytes payloadBytes(std::string_view hex, const char* what) {
  std::string_view digits = withoutHexPrefix(hex);
  // A prefix still present after one was removed was doubled, and it is refused whatever
  // tryFromHex makes of it. Empty input is refused as well.
  auto bytes = tryFromHex(digits);
  if (!bytes || bytes->empty() || digits.starts_with("0x") || digits.starts_with("0X"))
    throw std::invalid_argument(std::string(what) + " is not hex");
  return std::move(*bytes);
}

void checkPath(const std::string& path) {
  (void)crypto::parsePath(path);
}

// The 20-byte account of the key that made `signature` over `digest`; nothing when none did.
std::optional<crypto::EvmAddress> signerAccount(const crypto::Hash256& digest,
                                                const DeviceSignature& signature) {
  // Recovery takes r and s as one block: r in bytes 0 to 31, s in bytes 32 to 63. The recovery
  // number is passed beside it.
  std::array<std::uint8_t, 64> compact{};
  std::copy(signature.r.begin(), signature.r.end(), compact.begin());
  std::copy(signature.s.begin(), signature.s.end(), compact.begin() + 32);
  auto key = crypto::recoverPublicKey(digest, compact, signature.recovery);
  if (!key) return std::nullopt;
  auto uncompressed = key->uncompressed();
  return crypto::evmAddressFromPublicKey(uncompressed);
}

[[noreturn]] void notThisWallet() {
  throw protoError(translate("Підпис пристрою не для цього гаманця"));
}

}  // namespace

// Expects 65 bytes, so 130 hex digits once outer whitespace is trimmed: 32 of r, 32 of s and a
// last byte that must be 0 or 1. A last byte of 27 is refused here; signTron adds that offset
// itself.
DeviceSignature parseDeviceSignature(std::string_view text) {
  auto bytes = tryFromHex(trim(text));
  if (!bytes || bytes->size() != 65 || (*bytes)[64] > 1)
    throw protoError(translate("Пристрій дав невірний підпис"));
  DeviceSignature signature;
  std::copy(bytes->begin(), bytes->begin() + 32, signature.r.begin());
  std::copy(bytes->begin() + 32, bytes->begin() + 64, signature.s.begin());
  signature.recovery = (*bytes)[64];
  return signature;
}

// Reads items of the form "index,public key,signature", the last two in hex, and keeps them in the
// order received. One malformed item fails the whole answer, so a caller never gets part of a
// list.
std::vector<DeviceBtcSignature> parseDeviceBtcSignatures(std::string_view text) {
  auto unexpected = [] { return protoError(translate("Пристрій відповів незрозуміло")); };
  std::vector<DeviceBtcSignature> signatures;
  for (std::string_view item : splitAt(text, ' ')) {
    auto fields = splitAt(item, ',');
    if (fields.size() != 3) throw unexpected();
    std::string_view index = fields[0];
    // Digits only, so a sign is refused whatever the type of the index. A number too large for
    // that type passes here and fails in from_chars below.
    if (index.empty() ||
        !std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw unexpected();
    DeviceBtcSignature signature;
    auto [end, error] = std::from_chars(index.data(), index.data() + index.size(), signature.index);
    if (error != std::errc() || end != index.data() + index.size()) throw unexpected();
    auto publicKey = tryFromHex(fields[1]);
    auto der = tryFromHex(fields[2]);
    if (!publicKey || publicKey->empty() || !der || der->empty()) throw unexpected();
    signature.publicKey = std::move(*publicKey);
    signature.signature = std::move(*der);
    signatures.push_back(std::move(signature));
  }
  return signatures;
}

Task<DeviceSignature> DeviceSigner::signEvm(EvmSigningInput input) {
  checkPath(input.path);
  Bytes transaction = payloadBytes(input.unsignedHex, "unsigned transaction");
  // Parsed before connecting, which also means it holds a value in the comparison after signing.
  auto expected = crypto::parseEvmAddress(input.from);
  if (!expected) throw std::invalid_argument("sender is not an EVM address");
  auto session = co_await device_.connectDevice();
  std::string answer =
      co_await session->call("SIGNEVM " + input.path + " " + toHex(transaction), kSignTimeout);
  DeviceSignature signature = parseDeviceSignature(answer);
  // Hashes the very bytes that went to the device. When no key can be recovered, the empty
  // optional differs from the expected account, so that case is refused too.
  if (signerAccount(crypto::keccak256(transaction), signature) != expected) notThisWallet();
  co_return signature;
}

Task<std::array<std::uint8_t, 65>> DeviceSigner::signTron(TronSigningInput input) {
  checkPath(input.path);
  Bytes raw = payloadBytes(input.rawHex, "raw transaction");
  auto sender = crypto::base58CheckDecode(input.from);
  // A decoded TRON address is the byte 0x41 followed by the 20-byte account, 21 bytes together.
  if (!sender || sender->size() != 21 || (*sender)[0] != 0x41)
    throw std::invalid_argument("sender is not a TRON address");
  auto session = co_await device_.connectDevice();
  std::string answer =
      co_await session->call("SIGNTRON " + input.path + " " + toHex(raw), kSignTimeout);
  DeviceSignature signature = parseDeviceSignature(answer);
  // TRON signs the SHA-256 of the raw transaction where EVM uses Keccak-256, but the account comes
  // from the public key in the same way. The comparison therefore skips the sender's first byte.
  auto account = signerAccount(crypto::sha256(raw), signature);
  if (!account || !std::equal(account->begin(), account->end(), sender->begin() + 1))
    notThisWallet();
  std::array<std::uint8_t, 65> packed{};
  std::copy(signature.r.begin(), signature.r.end(), packed.begin());
  std::copy(signature.s.begin(), signature.s.end(), packed.begin() + 32);
  // The last byte of the packed form is 27 for recovery 0 and 28 for recovery 1.
  packed[64] = static_cast<std::uint8_t>(27 + signature.recovery);
  co_return packed;
}

Task<std::vector<DeviceBtcSignature>> DeviceSigner::signBtc(BtcSigningInput input) {
  std::string_view psbt = withoutHexPrefix(input.psbtHex);
  // The limit counts hex characters, two for each PSBT byte, and is applied before the text is
  // decoded or the device is contacted.
  if (psbt.size() > kMaxDevicePsbtHex)
    throw UserError(
        translate("Забагато входів для пристрою: надішліть меншу суму або кількома транзакціями"));
  (void)payloadBytes(psbt, "PSBT");
  auto session = co_await device_.connectDevice();
  std::string answer = co_await session->call("SIGNBTC " + std::string(psbt), kSignTimeout);
  co_return parseDeviceBtcSignatures(answer);
}

}  // namespace quarnel::device
