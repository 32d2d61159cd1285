/*
 * Turns transactions into Bitcoin's byte form and back, and derives ids, signature digests and
 * BIP69 order from them. The append helpers write little-endian integers and length-prefixed
 * bytes; serialize and bip143Sighash both build on them, so a change there alters ids and
 * signatures alike. Transaction hashes are held in internal byte order and reversed only for their
 * shown form. parseTransaction returns nothing for malformed input, whereas bip143Sighash throws
 * on a wrong argument.
 */
#include "chains/btc/transaction.h"

#include <algorithm>
#include <stdexcept>

#include "chains/btc/byte_reader.h"
#include "crypto/hash.h"

namespace quarnel::btc {

namespace {

void appendU32(Bytes& out, std::uint32_t v) {
  // Shifting writes the least significant byte first on any host: 2 becomes 02 00 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void appendU64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void appendVarBytes(Bytes& out, ByteView bytes) {
  appendCompactSize(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendOutput(Bytes& out, const TxOutput& o) {
  appendU64(out, o.value);
  appendVarBytes(out, o.script);
}

bool hasWitness(const Transaction& tx) {
  return std::any_of(tx.inputs.begin(), tx.inputs.end(),
                     [](const TxInput& in) { return !in.witness.empty(); });
}

crypto::Hash256 hashOf(const Bytes& data) {
  return crypto::sha256d(data);
}

}  // namespace

void appendCompactSize(Bytes& out, std::uint64_t value) {
  // Values below 0xfd are their own single byte; larger ones get a prefix and the narrowest width
  // that fits. So 252 is fc, 253 is fd fd 00 and 65536 is fe 00 00 01 00.
  if (value < 0xfd) {
    out.push_back(static_cast<std::uint8_t>(value));
    return;
  }
  int width = 8;
  if (value <= 0xffff) {
    out.push_back(0xfd);
    width = 2;
  } else if (value <= 0xffffffffull) {
    out.push_back(0xfe);
    width = 4;
  } else {
    out.push_back(0xff);
  }
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes serialize(const Transaction& tx, bool withWitness) {
  // Without any witness the legacy form is written even when the caller allows SegWit, which
  // matches parseTransaction refusing a SegWit form whose witnesses are all empty.
  const bool segwit = withWitness && hasWitness(tx);
  Bytes out;
  appendU32(out, tx.version);
  if (segwit) {
    out.push_back(0x00);
    out.push_back(0x01);
  }
  appendCompactSize(out, tx.inputs.size());
  for (const TxInput& in : tx.inputs) {
    out.insert(out.end(), in.prevHash.begin(), in.prevHash.end());
    appendU32(out, in.prevIndex);
    appendVarBytes(out, in.scriptSig);
    appendU32(out, in.sequence);
  }
  appendCompactSize(out, tx.outputs.size());
  for (const TxOutput& o : tx.outputs) appendOutput(out, o);
  if (segwit) {
    for (const TxInput& in : tx.inputs) {
      appendCompactSize(out, in.witness.size());
      for (const Bytes& item : in.witness) appendVarBytes(out, item);
    }
  }
  appendU32(out, tx.lockTime);
  return out;
}

std::optional<Transaction> parseTransaction(ByteView bytes, bool allowWitness) {
  Reader r(bytes);
  Transaction tx;
  if (!r.u32(tx.version)) return std::nullopt;
  bool segwit = false;
  // A SegWit serialisation starts its input list with the marker 0 and the flag 1.
  if (allowWitness && bytes.size() > 6 && bytes[4] == 0x00 && bytes[5] == 0x01) {
    // With allowWitness false these two bytes instead read as no inputs and one output, which is
    // how a legacy transaction without inputs can begin.
    segwit = true;
    Bytes markerAndFlag;
    if (!r.bytes(2, markerAndFlag)) return std::nullopt;
  }
  std::uint64_t inputs = 0;
  // 41 is the smallest input: 32 for the hash, 4 for the index, 1 for an empty script's length and
  // 4 for the sequence. The 9 used for outputs is 8 for the value and 1 for the length.
  if (!r.count(inputs, 41)) return std::nullopt;
  tx.inputs.resize(static_cast<std::size_t>(inputs));
  for (TxInput& in : tx.inputs) {
    if (!r.fixed(in.prevHash) || !r.u32(in.prevIndex) || !r.varBytes(in.scriptSig) ||
        !r.u32(in.sequence))
      return std::nullopt;
  }
  std::uint64_t outputs = 0;
  if (!r.count(outputs, 9)) return std::nullopt;
  tx.outputs.resize(static_cast<std::size_t>(outputs));
  for (TxOutput& o : tx.outputs) {
    if (!r.u64(o.value) || o.value > kMaxMoney || !r.varBytes(o.script)) return std::nullopt;
  }
  if (segwit) {
    for (TxInput& in : tx.inputs) {
      std::uint64_t items = 0;
      if (!r.count(items, 1)) return std::nullopt;
      in.witness.resize(static_cast<std::size_t>(items));
      for (Bytes& item : in.witness)
        if (!r.varBytes(item)) return std::nullopt;
    }
    // The SegWit form is only for transactions that carry a witness.
    if (!hasWitness(tx)) return std::nullopt;
  }
  if (!r.u32(tx.lockTime) || !r.done()) return std::nullopt;
  return tx;
}

std::string txidOf(const Transaction& tx) {
  // Witnesses are left out, so adding one to an input does not change the id.
  crypto::Hash256 hash = hashOf(serialize(tx, false));
  std::reverse(hash.begin(), hash.end());
  return toHex(hash);
}

std::optional<std::array<std::uint8_t, 32>> prevHashFromTxid(std::string_view txid) {
  // A text of 64 characters that starts with 0x has only 62 left for digits, too few for 32 bytes.
  if (txid.size() != 64 || txid.starts_with("0x") || txid.starts_with("0X")) return std::nullopt;
  auto bytes = tryFromHex(txid);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  std::reverse_copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::string txidFromPrevHash(const std::array<std::uint8_t, 32>& hash) {
  std::array<std::uint8_t, 32> shown{};
  std::reverse_copy(hash.begin(), hash.end(), shown.begin());
  return toHex(shown);
}

crypto::Hash256 bip143Sighash(const Transaction& tx, std::size_t index, ByteView scriptCode,
                              std::uint64_t amount, std::uint32_t sighashType) {
  if (index >= tx.inputs.size()) throw std::out_of_range("input index");
  if (sighashType != kSighashAll) throw std::invalid_argument("only SIGHASH_ALL is signed");
  Bytes prevouts;
  Bytes sequences;
  // Every input goes into these hashes whichever one is being signed, so changing an outpoint or a
  // sequence afterwards voids the signatures of all inputs.
  for (const TxInput& in : tx.inputs) {
    prevouts.insert(prevouts.end(), in.prevHash.begin(), in.prevHash.end());
    appendU32(prevouts, in.prevIndex);
    appendU32(sequences, in.sequence);
  }
  Bytes outputs;
  for (const TxOutput& o : tx.outputs) appendOutput(outputs, o);
  const TxInput& in = tx.inputs[index];
  Bytes preimage;
  // BIP143 fixes the order and widths of the fields from here on; verifiers rebuild the same
  // bytes, so moving one makes the signatures invalid.
  appendU32(preimage, tx.version);
  const auto hashPrevouts = hashOf(prevouts);
  const auto hashSequence = hashOf(sequences);
  const auto hashOutputs = hashOf(outputs);
  preimage.insert(preimage.end(), hashPrevouts.begin(), hashPrevouts.end());
  preimage.insert(preimage.end(), hashSequence.begin(), hashSequence.end());
  preimage.insert(preimage.end(), in.prevHash.begin(), in.prevHash.end());
  appendU32(preimage, in.prevIndex);
  appendVarBytes(preimage, scriptCode);
  appendU64(preimage, amount);
  appendU32(preimage, in.sequence);
  preimage.insert(preimage.end(), hashOutputs.begin(), hashOutputs.end());
  appendU32(preimage, tx.lockTime);
  appendU32(preimage, sighashType);
  return hashOf(preimage);
}

Bytes p2wpkhScriptCode(const crypto::Hash160& keyHash) {
  // 3 + 20 + 2 = 25 bytes. The length prefix is not included because bip143Sighash adds it.
  return concat({Bytes{0x76, 0xa9, 0x14}, keyHash, Bytes{0x88, 0xac}});
}

bool bip69InputBefore(const TxInput& a, const TxInput& b) {
  // The shown id is the internal bytes reversed: compare from the last byte down.
  const bool less = std::lexicographical_compare(a.prevHash.rbegin(), a.prevHash.rend(),
                                                 b.prevHash.rbegin(), b.prevHash.rend());
  if (less) return true;
  // Equal hashes fall through to the index, so two outputs of one transaction sort 0 before 1, and
  // an input never comes before itself, as std::sort requires of its comparison.
  if (a.prevHash != b.prevHash) return false;
  return a.prevIndex < b.prevIndex;
}

bool bip69OutputBefore(const TxOutput& a, const TxOutput& b) {
  if (a.value != b.value) return a.value < b.value;
  return std::lexicographical_compare(a.script.begin(), a.script.end(), b.script.begin(),
                                      b.script.end());
}

}  // namespace quarnel::btc
