#pragma once
// Bitcoin addresses of one network and the output scripts they stand for.

#include <optional>
#include <string>
#include <string_view>

#include "chains/network.h"
#include "core/hex.h"
#include "crypto/bytes.h"

namespace quarnel::btc {

/// The output script of the trimmed text when it is a valid address of `network`: bech32 with
/// the network's prefix and witness version 0 (20-byte key hash or 32-byte script hash),
/// bech32m of version 1 (32-byte key or the pay-to-anchor program), or base58check of 21 bytes
/// led by the network's key-hash or script-hash version; 14 to 74 characters. Nothing else.
[[nodiscard]] std::optional<Bytes> outputScriptFor(const BtcNetwork& network,
                                                   std::string_view text);
/// Whether the trimmed text is a valid address of the chain's network (outputScriptFor).
[[nodiscard]] bool isBtcAddress(const ChainConfig& cfg, std::string_view text);

/// The pay-to-witness-key-hash output script of a 20-byte key hash: OP_0, push 20.
[[nodiscard]] Bytes p2wpkhScript(const crypto::Hash160& keyHash);
/// The key hash of a P2WPKH output script; nothing for any other script.
[[nodiscard]] std::optional<crypto::Hash160> p2wpkhKeyHash(ByteView script);
/// The native SegWit address of a compressed public key under `hrp`.
[[nodiscard]] std::string p2wpkhAddress(std::string_view hrp, ByteView compressedKey);

}  // namespace quarnel::btc
