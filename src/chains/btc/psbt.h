#pragma once
// Partially signed Bitcoin transactions, version 0 (BIP174). Every key-value record is kept
// in the order it came, unknown ones included, so a decoded PSBT encodes to the same bytes.

#include <cstdint>
#include <optional>
#include <vector>

#include "chains/btc/transaction.h"
#include "core/hex.h"

namespace quarnel::btc {

/// Key types used here.
namespace psbt_key {
inline constexpr std::uint8_t kGlobalUnsignedTx = 0x00;
inline constexpr std::uint8_t kGlobalXpub = 0x01;
inline constexpr std::uint8_t kGlobalVersion = 0xfb;
inline constexpr std::uint8_t kInNonWitnessUtxo = 0x00;
inline constexpr std::uint8_t kInWitnessUtxo = 0x01;
inline constexpr std::uint8_t kInPartialSig = 0x02;
inline constexpr std::uint8_t kInSighashType = 0x03;
inline constexpr std::uint8_t kInRedeemScript = 0x04;
inline constexpr std::uint8_t kInWitnessScript = 0x05;
inline constexpr std::uint8_t kInBip32Derivation = 0x06;
inline constexpr std::uint8_t kInFinalScriptSig = 0x07;
inline constexpr std::uint8_t kInFinalScriptWitness = 0x08;
inline constexpr std::uint8_t kOutRedeemScript = 0x00;
inline constexpr std::uint8_t kOutWitnessScript = 0x01;
inline constexpr std::uint8_t kOutBip32Derivation = 0x02;
}  // namespace psbt_key

struct PsbtRecord {
  Bytes key;  ///< key type then key data
  Bytes value;

  friend bool operator==(const PsbtRecord&, const PsbtRecord&) = default;
};

/// One key-value map of a PSBT.
struct PsbtMap {
  std::vector<PsbtRecord> records;

  /// The value of the record whose key is exactly `key`, or null.
  [[nodiscard]] const Bytes* find(ByteView key) const;
  /// The records of key type `type` (one-byte types only).
  [[nodiscard]] std::vector<const PsbtRecord*> ofType(std::uint8_t type) const;
  /// Replaces the value of the record with this key, or adds the record after the last record
  /// of a lower or equal key type.
  void set(Bytes key, Bytes value);

  friend bool operator==(const PsbtMap&, const PsbtMap&) = default;
};

/// A key's origin: its 33-byte (or 65-byte) public key, the master fingerprint (as the 4
/// bytes are read big-endian, like BIP32 fingerprints) and the child numbers from the master.
struct KeyOrigin {
  Bytes publicKey;
  std::uint32_t fingerprint = 0;
  std::vector<std::uint32_t> path;

  friend bool operator==(const KeyOrigin&, const KeyOrigin&) = default;
};

struct Psbt {
  PsbtMap global;  ///< includes the unsigned transaction record
  Transaction tx;  ///< the unsigned transaction, kept equal to its record by encodePsbt
  std::vector<PsbtMap> inputs;
  std::vector<PsbtMap> outputs;

  friend bool operator==(const Psbt&, const Psbt&) = default;
};

/// The PSBT of these bytes: magic "psbt" 0xff; a global map with exactly one unsigned
/// transaction in the legacy form with empty script signatures; one map per input and output;
/// no duplicate keys; the key and value shapes of the known types checked; version 0 only;
/// shortest CompactSize numbers; nothing left over. Nothing for anything else.
[[nodiscard]] std::optional<Psbt> decodePsbt(ByteView bytes);
/// The bytes of a PSBT, the unsigned transaction record written from `tx`.
[[nodiscard]] Bytes encodePsbt(const Psbt& psbt);
/// A PSBT of an unsigned transaction with empty maps. Throws std::invalid_argument when an
/// input carries a script signature or witness.
[[nodiscard]] Psbt makePsbt(const Transaction& unsignedTx);

/// The witness UTXO of an input map, when it has a well-formed one.
[[nodiscard]] std::optional<TxOutput> witnessUtxo(const PsbtMap& input);
/// Sets the witness UTXO of an input map.
void setWitnessUtxo(PsbtMap& input, const TxOutput& utxo);
/// The key origins of a map in record order (`type` is kInBip32Derivation for inputs,
/// kOutBip32Derivation for outputs).
[[nodiscard]] std::vector<KeyOrigin> keyOrigins(const PsbtMap& map, std::uint8_t type);
/// Adds (or replaces) a key origin.
void addKeyOrigin(PsbtMap& map, std::uint8_t type, const KeyOrigin& origin);
/// The partial signatures of an input map: (public key, signature with its sighash byte).
[[nodiscard]] std::vector<std::pair<Bytes, Bytes>> partialSignatures(const PsbtMap& input);
/// Sets the partial signature of `publicKey`.
void setPartialSignature(PsbtMap& input, ByteView publicKey, ByteView signature);

}  // namespace quarnel::btc
