/*
 * Parses and writes the PSBT byte form and edits its key-value maps. decodePsbt reads the global
 * map first, since the unsigned transaction in it tells how many input and output maps follow;
 * encodePsbt writes them back in that order. While reading, readMap hands each record to
 * recordValid, so one bad shape refuses the whole PSBT. The functions after makePsbt work on a
 * single map through find, ofType and set. Malformed bytes give nothing, while a wrong argument
 * throws std::invalid_argument.
 */
#include "chains/btc/psbt.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "chains/btc/byte_reader.h"

namespace quarnel::btc {

namespace {

constexpr std::uint8_t kMagic[] = {'p', 's', 'b', 't', 0xff};

// The key type and the key data after it; nothing when the type is not a shortest CompactSize.
struct KeyParts {
  std::uint64_t type = 0;
  ByteView data;
};

std::optional<KeyParts> splitKey(ByteView key) {
  Reader r(key);
  KeyParts parts;
  if (!r.compactSize(parts.type)) return std::nullopt;
  // left() counts the bytes after the type, so the subtraction gives the type's own length: a
  // 34-byte key with a one-byte type leaves 33, and its data starts at offset 1. The data is a
  // view into `key` and must not outlive it.
  parts.data = key.subspan(key.size() - r.left());
  return parts;
}

void appendVarBytes(Bytes& out, ByteView bytes) {
  appendCompactSize(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Looks at the length and the prefix byte only; whether the bytes are a point on the curve is not
// tested.
bool validPublicKey(ByteView key) {
  return (key.size() == 33 && (key[0] == 0x02 || key[0] == 0x03)) ||
         (key.size() == 65 && key[0] == 0x04);
}

// Four fingerprint bytes, then four per child number: the five steps of m/84'/0'/0'/0/5 make 24
// bytes. Exactly 4 bytes is an empty path, the master key itself.
bool validOrigin(ByteView value) {
  return value.size() >= 4 && value.size() % 4 == 0;
}

std::optional<TxOutput> parseWitnessUtxo(ByteView value) {
  // Eight value bytes and at least one length byte, as an empty script still has its length 0. The
  // check also keeps the loop below inside the view.
  if (value.size() < 9) return std::nullopt;
  TxOutput out;
  for (int i = 0; i < 8; ++i) out.value |= static_cast<std::uint64_t>(value[i]) << (8 * i);
  if (out.value > kMaxMoney) return std::nullopt;
  Reader r(value.subspan(8));
  if (!r.varBytes(out.script) || !r.done()) return std::nullopt;
  return out;
}

enum class MapKind { kGlobal, kInput, kOutput };

// Whether a record of a known type has the shape BIP174 gives it; unknown types pass.
bool recordValid(MapKind kind, const KeyParts& key, ByteView value) {
  const bool noKeyData = key.data.empty();
  switch (kind) {
    case MapKind::kGlobal:
      switch (key.type) {
        case psbt_key::kGlobalUnsignedTx:
          return noKeyData;  // the value is checked by the caller
        case psbt_key::kGlobalXpub:
          return key.data.size() == 78 && validOrigin(value);
        case psbt_key::kGlobalVersion:
          return noKeyData && value.size() == 4 &&
                 std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; });
        default:
          return true;
      }
    case MapKind::kInput:
      switch (key.type) {
        case psbt_key::kInNonWitnessUtxo:
          return noKeyData && parseTransaction(value, true).has_value();
        case psbt_key::kInWitnessUtxo:
          return noKeyData && parseWitnessUtxo(value).has_value();
        case psbt_key::kInPartialSig:
          return validPublicKey(key.data) && !value.empty();
        case psbt_key::kInSighashType:
          return noKeyData && value.size() == 4;
        case psbt_key::kInRedeemScript:
        case psbt_key::kInWitnessScript:
        case psbt_key::kInFinalScriptSig:
        case psbt_key::kInFinalScriptWitness:
          return noKeyData;
        case psbt_key::kInBip32Derivation:
          return validPublicKey(key.data) && validOrigin(value);
        default:
          return true;
      }
    case MapKind::kOutput:
      switch (key.type) {
        case psbt_key::kOutRedeemScript:
        case psbt_key::kOutWitnessScript:
          return noKeyData;
        case psbt_key::kOutBip32Derivation:
          return validPublicKey(key.data) && validOrigin(value);
        default:
          return true;
      }
  }
  return false;
}

bool readMap(Reader& r, MapKind kind, PsbtMap& map) {
  std::set<Bytes> seen;
  for (;;) {
    Bytes key;
    if (!r.varBytes(key)) return false;
    if (key.empty()) return true;  // the separator
    Bytes value;
    if (!r.varBytes(value)) return false;
    auto parts = splitKey(key);
    // Duplicates are judged by the whole key, so two partial signatures for different public keys
    // pass. `parts` is a view into `key` and the set takes a copy of it, so both steps must come
    // before `key` is moved.
    if (!parts || !recordValid(kind, *parts, value) || !seen.insert(key).second) return false;
    map.records.push_back({std::move(key), std::move(value)});
  }
}

// `unsignedTx` is given for the global map only. In input and output maps the type byte 0x00 means
// another record, whose stored value must be written as it is.
void writeMap(Bytes& out, const PsbtMap& map, const Bytes* unsignedTx) {
  for (const PsbtRecord& record : map.records) {
    appendVarBytes(out, record.key);
    const bool isTx =
        unsignedTx && record.key.size() == 1 && record.key[0] == psbt_key::kGlobalUnsignedTx;
    appendVarBytes(out, isTx ? *unsignedTx : record.value);
  }
  out.push_back(0x00);
}

Bytes keyWith(std::uint8_t type, ByteView data) {
  Bytes key{type};
  key.insert(key.end(), data.begin(), data.end());
  return key;
}

}  // namespace

// The pointer leads into `records`, so it holds only until the map is next changed.
const Bytes* PsbtMap::find(ByteView key) const {
  for (const PsbtRecord& record : records) {
    if (std::equal(record.key.begin(), record.key.end(), key.begin(), key.end()))
      return &record.value;
  }
  return nullptr;
}

std::vector<const PsbtRecord*> PsbtMap::ofType(std::uint8_t type) const {
  std::vector<const PsbtRecord*> out;
  for (const PsbtRecord& record : records)
    if (!record.key.empty() && record.key[0] == type) out.push_back(&record);
  return out;
}

void PsbtMap::set(Bytes key, Bytes value) {
  for (PsbtRecord& record : records) {
    if (record.key == key) {
      record.value = std::move(value);
      return;
    }
  }
  // Finds the place after the last record whose first key byte is not above the new one: with
  // types 01, 06 a new 02 goes between them. The loop does not stop at the first higher type, so
  // in an unordered 01, 06, 02 the new record lands after the final 02.
  auto at = records.begin();
  for (auto it = records.begin(); it != records.end(); ++it)
    if (it->key.empty() || key.empty() || it->key[0] <= key[0]) at = it + 1;
  records.insert(at, {std::move(key), std::move(value)});
}

std::optional<Psbt> decodePsbt(ByteView bytes) {
  Reader r(bytes);
  if (!r.literal(ByteView(kMagic, sizeof kMagic))) return std::nullopt;
  Psbt psbt;
  if (!readMap(r, MapKind::kGlobal, psbt.global)) return std::nullopt;
  const Bytes txKey{psbt_key::kGlobalUnsignedTx};
  const Bytes* txBytes = psbt.global.find(txKey);
  if (!txBytes) return std::nullopt;
  auto tx = parseTransaction(*txBytes, false);
  if (!tx) return std::nullopt;
  for (const TxInput& in : tx->inputs)
    if (!in.scriptSig.empty()) return std::nullopt;
  psbt.tx = std::move(*tx);
  // The format stores no map counts. They come from the transaction, so too few maps fail in
  // readMap and extra ones at done().
  psbt.inputs.resize(psbt.tx.inputs.size());
  for (PsbtMap& map : psbt.inputs)
    if (!readMap(r, MapKind::kInput, map)) return std::nullopt;
  psbt.outputs.resize(psbt.tx.outputs.size());
  for (PsbtMap& map : psbt.outputs)
    if (!readMap(r, MapKind::kOutput, map)) return std::nullopt;
  if (!r.done()) return std::nullopt;
  return psbt;
}

// Serializes `tx` anew, so a change to it reaches the output without touching the stored record.
// Those bytes are written only where the global map has that record, which makePsbt adds. For
// decodePsbt to read the result, the map counts must match the transaction's inputs and outputs.
Bytes encodePsbt(const Psbt& psbt) {
  Bytes out(std::begin(kMagic), std::end(kMagic));
  const Bytes unsignedTx = serialize(psbt.tx, false);
  writeMap(out, psbt.global, &unsignedTx);
  for (const PsbtMap& map : psbt.inputs) writeMap(out, map, nullptr);
  for (const PsbtMap& map : psbt.outputs) writeMap(out, map, nullptr);
  return out;
}

Psbt makePsbt(const Transaction& unsignedTx) {
  for (const TxInput& in : unsignedTx.inputs)
    if (!in.scriptSig.empty() || !in.witness.empty())
      throw std::invalid_argument("a PSBT's transaction carries no signatures");
  Psbt psbt;
  psbt.tx = unsignedTx;
  psbt.global.records.push_back({Bytes{psbt_key::kGlobalUnsignedTx}, serialize(unsignedTx, false)});
  psbt.inputs.resize(unsignedTx.inputs.size());
  psbt.outputs.resize(unsignedTx.outputs.size());
  return psbt;
}

std::optional<TxOutput> witnessUtxo(const PsbtMap& input) {
  const Bytes key{psbt_key::kInWitnessUtxo};
  const Bytes* value = input.find(key);
  if (!value) return std::nullopt;
  return parseWitnessUtxo(*value);
}

void setWitnessUtxo(PsbtMap& input, const TxOutput& utxo) {
  Bytes value;
  // Least significant byte first, as parseWitnessUtxo reads it: 546 becomes 22 02 and six zero
  // bytes.
  for (int i = 0; i < 8; ++i) value.push_back(static_cast<std::uint8_t>(utxo.value >> (8 * i)));
  appendVarBytes(value, utxo.script);
  input.set(Bytes{psbt_key::kInWitnessUtxo}, std::move(value));
}

std::vector<KeyOrigin> keyOrigins(const PsbtMap& map, std::uint8_t type) {
  std::vector<KeyOrigin> out;
  for (const PsbtRecord* record : map.ofType(type)) {
    // A map filled through set has not passed recordValid, so the shapes are checked here again;
    // the fixed offsets below rely on it.
    if (!validPublicKey(ByteView(record->key).subspan(1)) || !validOrigin(record->value)) continue;
    KeyOrigin origin;
    origin.publicKey.assign(record->key.begin() + 1, record->key.end());
    const Bytes& v = record->value;
    origin.fingerprint = (static_cast<std::uint32_t>(v[0]) << 24) |
                         (static_cast<std::uint32_t>(v[1]) << 16) |
                         (static_cast<std::uint32_t>(v[2]) << 8) | v[3];
    // Unlike the fingerprint, child numbers are little-endian: 84', which is 0x80000054, is stored
    // as 54 00 00 80.
    for (std::size_t i = 4; i + 4 <= v.size(); i += 4) {
      origin.path.push_back(static_cast<std::uint32_t>(v[i]) |
                            (static_cast<std::uint32_t>(v[i + 1]) << 8) |
                            (static_cast<std::uint32_t>(v[i + 2]) << 16) |
                            (static_cast<std::uint32_t>(v[i + 3]) << 24));
    }
    out.push_back(std::move(origin));
  }
  return out;
}

void addKeyOrigin(PsbtMap& map, std::uint8_t type, const KeyOrigin& origin) {
  if (!validPublicKey(origin.publicKey)) throw std::invalid_argument("not a public key");
  Bytes value;
  for (int shift = 24; shift >= 0; shift -= 8)
    value.push_back(static_cast<std::uint8_t>(origin.fingerprint >> shift));
  for (std::uint32_t index : origin.path)
    for (int i = 0; i < 4; ++i) value.push_back(static_cast<std::uint8_t>(index >> (8 * i)));
  // The public key is part of the record key, so a second origin for the same key replaces the
  // first, while another key gets its own record.
  map.set(keyWith(type, origin.publicKey), std::move(value));
}

std::vector<std::pair<Bytes, Bytes>> partialSignatures(const PsbtMap& input) {
  std::vector<std::pair<Bytes, Bytes>> out;
  for (const PsbtRecord* record : input.ofType(psbt_key::kInPartialSig))
    out.emplace_back(Bytes(record->key.begin() + 1, record->key.end()), record->value);
  return out;
}

void setPartialSignature(PsbtMap& input, ByteView publicKey, ByteView signature) {
  if (!validPublicKey(publicKey)) throw std::invalid_argument("not a public key");
  // A later signature by the same key replaces the earlier one. It must not be empty, since
  // recordValid refuses an empty signature when the PSBT is decoded.
  input.set(keyWith(psbt_key::kInPartialSig, publicKey), Bytes(signature.begin(), signature.end()));
}

}  // namespace quarnel::btc
