#include "sim_psbt.h"

#include <cstring>

#include "crypto/hash.h"

namespace quarnel::sim {

namespace {

class Reader {
 public:
  explicit Reader(ByteView bytes) : bytes_(bytes) {}
  bool done() const { return pos_ == bytes_.size(); }
  bool take(std::size_t n, ByteView& out) {
    if (bytes_.size() - pos_ < n) return false;
    out = bytes_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  bool u8(std::uint8_t& v) {
    ByteView b;
    if (!take(1, b)) return false;
    v = b[0];
    return true;
  }
  template <class T>
  bool le(T& v) {
    ByteView b;
    if (!take(sizeof(T), b)) return false;
    v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(b[i]) << (8 * i);
    return true;
  }
  bool compactSize(std::uint64_t& v) {
    std::uint8_t first;
    if (!u8(first)) return false;
    if (first < 0xfd) {
      v = first;
      return true;
    }
    if (first == 0xfd) {
      std::uint16_t x;
      if (!le(x)) return false;
      v = x;
    } else if (first == 0xfe) {
      std::uint32_t x;
      if (!le(x)) return false;
      v = x;
    } else {
      if (!le(v)) return false;
    }
    return true;
  }
  bool bytes(ByteView& out) {
    std::uint64_t n;
    return compactSize(n) && n <= bytes_.size() && take(static_cast<std::size_t>(n), out);
  }

 private:
  ByteView bytes_;
  std::size_t pos_ = 0;
};

void putLe32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putLe64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putCompactSize(Bytes& out, std::uint64_t n) {
  if (n < 0xfd) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xffff) {
    out.push_back(0xfd);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
  } else {
    out.push_back(0xfe);
    putLe32(out, static_cast<std::uint32_t>(n));
  }
}
void append(Bytes& out, ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// One key-value map of a PSBT: calls `entry` per pair; false on a malformed map.
template <class F>
bool readMap(Reader& in, F entry) {
  while (true) {
    ByteView key;
    if (!in.bytes(key)) return false;
    if (key.empty()) return true;  // the separator
    ByteView value;
    if (!in.bytes(value)) return false;
    if (!entry(key, value)) return false;
  }
}

}  // namespace

std::optional<UnsignedTx> parseUnsignedTx(ByteView bytes) {
  Reader in(bytes);
  UnsignedTx tx;
  std::uint64_t count;
  if (!in.le(tx.version) || !in.compactSize(count) || count == 0 || count > 10000)
    return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    TxInput input;
    ByteView txid, script;
    if (!in.take(32, txid) || !in.le(input.prevIndex) || !in.bytes(script) || !script.empty() ||
        !in.le(input.sequence))
      return std::nullopt;
    std::memcpy(input.prevTxid.data(), txid.data(), 32);
    tx.inputs.push_back(input);
  }
  if (!in.compactSize(count) || count > 10000) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    TxOutput output;
    ByteView script;
    if (!in.le(output.value) || !in.bytes(script)) return std::nullopt;
    output.script.assign(script.begin(), script.end());
    tx.outputs.push_back(std::move(output));
  }
  if (!in.le(tx.lockTime) || !in.done()) return std::nullopt;
  return tx;
}

std::optional<Psbt> parsePsbt(ByteView bytes, std::string& error) {
  static constexpr std::uint8_t kMagic[] = {'p', 's', 'b', 't', 0xff};
  Reader in(bytes);
  ByteView magic;
  if (!in.take(5, magic) || std::memcmp(magic.data(), kMagic, 5) != 0) {
    error = "not a PSBT";
    return std::nullopt;
  }
  std::optional<UnsignedTx> tx;
  bool ok = readMap(in, [&](ByteView key, ByteView value) {
    if (key[0] == 0x00 && key.size() == 1) {
      if (tx) return false;
      tx = parseUnsignedTx(value);
      return tx.has_value();
    }
    return true;
  });
  if (!ok || !tx) {
    error = "bad global map";
    return std::nullopt;
  }
  Psbt psbt{std::move(*tx), {}};
  for (std::size_t i = 0; i < psbt.tx.inputs.size(); ++i) {
    PsbtInput input;
    ok = readMap(in, [&](ByteView key, ByteView value) {
      if (key[0] == 0x01 && key.size() == 1) {
        Reader v(value);
        TxOutput utxo;
        ByteView script;
        if (!v.le(utxo.value) || !v.bytes(script) || !v.done()) return false;
        utxo.script.assign(script.begin(), script.end());
        input.witnessUtxo = std::move(utxo);
      } else if (key[0] == 0x05 && key.size() == 1) {
        input.witnessScript = Bytes(value.begin(), value.end());
      } else if (key[0] == 0x06) {
        if (key.size() != 34 || value.size() < 4 || value.size() % 4 != 0) return false;
        Derivation d;
        d.publicKey.assign(key.begin() + 1, key.end());
        d.fingerprint = (std::uint32_t(value[0]) << 24) | (std::uint32_t(value[1]) << 16) |
                        (std::uint32_t(value[2]) << 8) | value[3];
        for (std::size_t at = 4; at < value.size(); at += 4) {
          d.path.push_back(std::uint32_t(value[at]) | (std::uint32_t(value[at + 1]) << 8) |
                           (std::uint32_t(value[at + 2]) << 16) |
                           (std::uint32_t(value[at + 3]) << 24));
        }
        input.derivations.push_back(std::move(d));
      }
      return true;
    });
    if (!ok) {
      error = "bad input map " + std::to_string(i);
      return std::nullopt;
    }
    psbt.inputs.push_back(std::move(input));
  }
  for (std::size_t i = 0; i < psbt.tx.outputs.size(); ++i) {
    if (!readMap(in, [](ByteView, ByteView) { return true; })) {
      error = "bad output map " + std::to_string(i);
      return std::nullopt;
    }
  }
  if (!in.done()) {
    error = "bytes after the last map";
    return std::nullopt;
  }
  return psbt;
}

crypto::Hash256 p2wpkhSighash(const UnsignedTx& tx, std::size_t index,
                              const crypto::Hash160& keyHash, std::uint64_t value) {
  Bytes scriptCode{0x76, 0xa9, 0x14};
  append(scriptCode, keyHash);
  scriptCode.push_back(0x88);
  scriptCode.push_back(0xac);
  return witnessV0Sighash(tx, index, scriptCode, value);
}

crypto::Hash256 witnessV0Sighash(const UnsignedTx& tx, std::size_t index, ByteView scriptCode,
                                 std::uint64_t value) {
  Bytes prevouts, sequences, outputs;
  for (const TxInput& input : tx.inputs) {
    append(prevouts, input.prevTxid);
    putLe32(prevouts, input.prevIndex);
    putLe32(sequences, input.sequence);
  }
  for (const TxOutput& output : tx.outputs) {
    putLe64(outputs, output.value);
    putCompactSize(outputs, output.script.size());
    append(outputs, output.script);
  }
  const TxInput& input = tx.inputs.at(index);
  Bytes preimage;
  putLe32(preimage, tx.version);
  append(preimage, crypto::sha256d(prevouts));
  append(preimage, crypto::sha256d(sequences));
  append(preimage, input.prevTxid);
  putLe32(preimage, input.prevIndex);
  putCompactSize(preimage, scriptCode.size());
  append(preimage, scriptCode);
  putLe64(preimage, value);
  putLe32(preimage, input.sequence);
  append(preimage, crypto::sha256d(outputs));
  putLe32(preimage, tx.lockTime);
  putLe32(preimage, 1);  // SIGHASH_ALL
  return crypto::sha256d(preimage);
}

}  // namespace quarnel::sim
