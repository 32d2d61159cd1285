/*
 * Builds the bytes front to back: putCompactSize writes a length, putPair uses it for a key and
 * its value, and writePsbt strings the pairs into a global map, one map per input and an empty one
 * per output. A zero byte ends each map, read as a key of length zero. The transaction is copied
 * unchecked, so the caller must keep its input and output counts equal to the other two arguments.
 */
#pragma once
// Test helper: writes a version-0 PSBT of an unsigned transaction whose inputs carry a witness
// UTXO and one BIP32 derivation each.

#include <cstdint>
#include <vector>

#include "core/hex.h"

namespace quarnel::sim::testing {

struct PsbtInputSpec {
  std::uint64_t value = 0;
  Bytes script;
  Bytes publicKey;
  std::uint32_t fingerprint = 0;
  std::vector<std::uint32_t> path;
};

inline void putCompactSize(Bytes& out, std::uint64_t n) {
  if (n < 0xfd) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    // The marker 0xfd announces a two-byte little-endian length: 300 becomes fd 2c 01.
    out.push_back(0xfd);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
  }
}

inline void putPair(Bytes& out, const Bytes& key, const Bytes& value) {
  putCompactSize(out, key.size());
  out.insert(out.end(), key.begin(), key.end());
  putCompactSize(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

inline Bytes writePsbt(const Bytes& unsignedTx, const std::vector<PsbtInputSpec>& inputs,
                       std::size_t outputs) {
  Bytes out = {'p', 's', 'b', 't', 0xff};
  putPair(out, {0x00}, unsignedTx);
  out.push_back(0x00);
  for (const PsbtInputSpec& input : inputs) {
    Bytes utxo;
    for (int i = 0; i < 8; ++i) utxo.push_back(static_cast<std::uint8_t>(input.value >> (8 * i)));
    putCompactSize(utxo, input.script.size());
    utxo.insert(utxo.end(), input.script.begin(), input.script.end());
    putPair(out, {0x01}, utxo);
    Bytes key = {0x06};
    key.insert(key.end(), input.publicKey.begin(), input.publicKey.end());
    Bytes origin;
    // The fingerprint goes most significant byte first, 73 c5 da 0a for 0x73c5da0a, whereas the
    // path numbers after it are little-endian.
    for (int shift = 24; shift >= 0; shift -= 8)
      origin.push_back(static_cast<std::uint8_t>(input.fingerprint >> shift));
    for (std::uint32_t index : input.path) {
      for (int i = 0; i < 4; ++i) origin.push_back(static_cast<std::uint8_t>(index >> (8 * i)));
    }
    putPair(out, key, origin);
    out.push_back(0x00);
  }
  for (std::size_t i = 0; i < outputs; ++i) out.push_back(0x00);
  return out;
}

}  // namespace quarnel::sim::testing
