#pragma once
// Bitcoin transactions: serialisation with and without witnesses, ids, and the BIP143
// signature hash of SegWit version 0 inputs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hex.h"
#include "crypto/bytes.h"

namespace quarnel::btc {

struct TxInput {
  std::array<std::uint8_t, 32>
      prevHash{};  ///< previous transaction id in serialised (internal) order
  std::uint32_t prevIndex = 0;
  Bytes scriptSig;
  std::uint32_t sequence = 0xffffffff;
  std::vector<Bytes> witness;

  friend bool operator==(const TxInput&, const TxInput&) = default;
};

struct TxOutput {
  std::uint64_t value = 0;
  Bytes script;

  friend bool operator==(const TxOutput&, const TxOutput&) = default;
};

struct Transaction {
  std::uint32_t version = 2;
  std::vector<TxInput> inputs;
  std::vector<TxOutput> outputs;
  std::uint32_t lockTime = 0;

  friend bool operator==(const Transaction&, const Transaction&) = default;
};

/// The most satoshi there can ever be; larger output values are refused.
inline constexpr std::uint64_t kMaxMoney = 2100000000000000ull;

/// Appends a CompactSize count.
void appendCompactSize(Bytes& out, std::uint64_t value);
/// The serialisation; with `withWitness` and some input carrying a witness, the SegWit form
/// (marker 0, flag 1, witnesses after the outputs), else the legacy form.
[[nodiscard]] Bytes serialize(const Transaction& tx, bool withWitness = true);
/// The transaction of exactly these bytes: the legacy form, or with `allowWitness` the SegWit
/// form; counts in shortest CompactSize, output values up to kMaxMoney, nothing left over.
[[nodiscard]] std::optional<Transaction> parseTransaction(ByteView bytes, bool allowWitness);
/// The transaction id as shown: double SHA-256 of the legacy form, byte-reversed, in hex.
[[nodiscard]] std::string txidOf(const Transaction& tx);

/// The previous transaction id in internal order from its shown hex; nothing for other text.
[[nodiscard]] std::optional<std::array<std::uint8_t, 32>> prevHashFromTxid(std::string_view txid);
/// The shown hex of a previous transaction id kept in internal order.
[[nodiscard]] std::string txidFromPrevHash(const std::array<std::uint8_t, 32>& hash);

/// SIGHASH_ALL.
inline constexpr std::uint32_t kSighashAll = 1;
/// The BIP143 signature hash of input `index` spending `amount` with `scriptCode` (its
/// serialisation with the length prefix left out). Throws std::out_of_range for a bad index.
[[nodiscard]] crypto::Hash256 bip143Sighash(const Transaction& tx, std::size_t index,
                                            ByteView scriptCode, std::uint64_t amount,
                                            std::uint32_t sighashType = kSighashAll);
/// The script code of a P2WPKH input: OP_DUP OP_HASH160 push(keyHash) OP_EQUALVERIFY OP_CHECKSIG.
[[nodiscard]] Bytes p2wpkhScriptCode(const crypto::Hash160& keyHash);

/// BIP69 order of inputs: previous id as shown (byte-reversed), then output index.
[[nodiscard]] bool bip69InputBefore(const TxInput& a, const TxInput& b);
/// BIP69 order of outputs: value, then script bytes.
[[nodiscard]] bool bip69OutputBefore(const TxOutput& a, const TxOutput& b);

}  // namespace quarnel::btc
