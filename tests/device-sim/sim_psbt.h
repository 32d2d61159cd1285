#pragma once
// What the simulated device reads of a PSBT (BIP174 version 0): the global unsigned
// transaction and, per input, the witness UTXO and the BIP32 derivations; and the BIP143
// signature hash of a P2WPKH input.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/bytes.h"

namespace quarnel::sim {

using crypto::Bytes;
using crypto::ByteView;

struct TxInput {
  std::array<std::uint8_t, 32> prevTxid{};  // as serialised (little-endian)
  std::uint32_t prevIndex = 0;
  std::uint32_t sequence = 0;
};

struct TxOutput {
  std::uint64_t value = 0;
  Bytes script;
};

struct UnsignedTx {
  std::uint32_t version = 0;
  std::vector<TxInput> inputs;
  std::vector<TxOutput> outputs;
  std::uint32_t lockTime = 0;
};

struct Derivation {
  Bytes publicKey;
  std::uint32_t fingerprint = 0;  // big-endian reading of the 4 bytes
  std::vector<std::uint32_t> path;
};

struct PsbtInput {
  std::optional<TxOutput> witnessUtxo;
  std::optional<Bytes> witnessScript;  ///< a P2WSH input's script
  std::vector<Derivation> derivations;
};

struct Psbt {
  UnsignedTx tx;
  std::vector<PsbtInput> inputs;
};

/// Reads a transaction without witnesses; nothing when the bytes are not exactly one.
[[nodiscard]] std::optional<UnsignedTx> parseUnsignedTx(ByteView bytes);
/// Reads a version-0 PSBT; nothing (with the reason in `error`) when it is malformed.
[[nodiscard]] std::optional<Psbt> parsePsbt(ByteView bytes, std::string& error);
/// The BIP143 signature hash (SIGHASH_ALL) of input `index` spending a P2WPKH output of
/// `value` satoshi locked to `keyHash`.
[[nodiscard]] crypto::Hash256 p2wpkhSighash(const UnsignedTx& tx, std::size_t index,
                                            const crypto::Hash160& keyHash, std::uint64_t value);
/// The same with any script code (a P2WSH input's witness script).
[[nodiscard]] crypto::Hash256 witnessV0Sighash(const UnsignedTx& tx, std::size_t index,
                                               ByteView scriptCode, std::uint64_t value);

}  // namespace quarnel::sim
