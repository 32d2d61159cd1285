/*
 * Translates between address text and output scripts. Parsing tries the SegWit form first and
 * base58check second, and accepts a result only if its version and length match a known script
 * template of the given network. In the other direction a compressed key is hashed and encoded as
 * a version 0 address.
 */
#include "chains/btc/address.h"

#include <algorithm>

#include "crypto/base58.h"
#include "crypto/bech32.h"
#include "crypto/ripemd160.h"
#include "wallet/state.h"

namespace quarnel::btc {

namespace {
// The witness program of pay-to-anchor outputs (version 1).
constexpr std::uint8_t kAnchorProgram[] = {0x4e, 0x73};
}  // namespace

std::optional<Bytes> outputScriptFor(const BtcNetwork& network, std::string_view text) {
  const std::string address = trimText(text);
  if (address.size() < 14 || address.size() > 74) return std::nullopt;
  if (auto program = crypto::segwitAddressDecode(network.hrp, address)) {
    const std::size_t size = program->program.size();
    const bool anchor = size == 2 && std::equal(program->program.begin(), program->program.end(),
                                                std::begin(kAnchorProgram));
    // The decoder may accept other versions and lengths; only those with a script template here
    // get through, and the text is then not retried as base58.
    const bool valid = (program->version == 0 && (size == 20 || size == 32)) ||
                       (program->version == 1 && (size == 32 || anchor));
    if (!valid) return std::nullopt;
    return crypto::segwitScriptPubKey(*program);
  }
  auto payload = crypto::base58CheckDecode(address);
  // One version byte plus a 20-byte hash; the hash below is a view into payload, so payload must
  // outlive it.
  if (!payload || payload->size() != 21) return std::nullopt;
  const ByteView hash = ByteView(*payload).subspan(1);
  if ((*payload)[0] == network.pubkeyHash) {
    // Duplicate, hash, push 20 bytes, compare, check signature: 25 bytes in all, against 23 for
    // the script-hash form below.
    return concat({Bytes{0x76, 0xa9, 0x14}, hash, Bytes{0x88, 0xac}});
  }
  if ((*payload)[0] == network.scriptHash) return concat({Bytes{0xa9, 0x14}, hash, Bytes{0x87}});
  return std::nullopt;
}

bool isBtcAddress(const ChainConfig& cfg, std::string_view text) {
  return outputScriptFor(btcNetwork(cfg), text).has_value();
}

Bytes p2wpkhScript(const crypto::Hash160& keyHash) {
  return concat({Bytes{0x00, 0x14}, keyHash});
}

std::optional<crypto::Hash160> p2wpkhKeyHash(ByteView script) {
  // The length is tested first, which makes the two byte reads valid and leaves exactly 20 bytes
  // to fill the hash.
  if (script.size() != 22 || script[0] != 0x00 || script[1] != 0x14) return std::nullopt;
  crypto::Hash160 out{};
  std::copy(script.begin() + 2, script.end(), out.begin());
  return out;
}

std::string p2wpkhAddress(std::string_view hrp, ByteView compressedKey) {
  crypto::Hash160 hash = crypto::hash160(compressedKey);
  auto address = crypto::segwitAddressEncode(hrp, {0, Bytes(hash.begin(), hash.end())});
  if (!address) throw std::invalid_argument("cannot encode P2WPKH address");
  return *address;
}

}  // namespace quarnel::btc
