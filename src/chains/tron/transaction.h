#pragma once
// TRON transactions in their protocol-buffer form, written field by field: the raw message
// whose SHA-256 is the transaction id, the contracts it carries, and the signed envelope.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chains/tron/address.h"
#include "core/hex.h"

namespace quarnel::tron {

enum class ContractType : std::int64_t {
  kTransfer = 1,
  kTriggerSmartContract = 31,
  kFreezeBalanceV2 = 54,
  kUnfreezeBalanceV2 = 55,
  kWithdrawExpireUnfreeze = 56,
};

/// ENERGY, the only resource the wallet stakes for.
inline constexpr std::int64_t kResourceEnergy = 1;

/// One contract; which fields count depends on the type.
struct TronContract {
  ContractType type = ContractType::kTransfer;
  TronAddress owner{};
  TronAddress target{};     ///< to_address (transfer) or contract_address (smart contract)
  std::int64_t amount = 0;  ///< amount, frozen_balance or unfreeze_balance, in sun
  Bytes data;               ///< call data (smart contract)
  std::int64_t resource = kResourceEnergy;  ///< freeze and unfreeze

  friend bool operator==(const TronContract&, const TronContract&) = default;
};

/// The raw message (`raw`).
struct TronRawTransaction {
  std::array<std::uint8_t, 2> refBlockBytes{};
  std::array<std::uint8_t, 8> refBlockHash{};
  std::int64_t expiration = 0;  ///< milliseconds
  TronContract contract;
  std::int64_t timestamp = 0;            ///< milliseconds
  std::optional<std::int64_t> feeLimit;  ///< sun; only on smart-contract calls

  friend bool operator==(const TronRawTransaction&, const TronRawTransaction&) = default;
};

/// The block a transaction refers to (from /wallet/getnowblock).
struct TronBlockRef {
  std::int64_t number = 0;
  std::string blockId;  ///< 64 hex digits
  std::int64_t timestamp = 0;
};

/// The contract's name as its type URL carries it ("TransferContract", …).
[[nodiscard]] std::string_view contractName(ContractType type);

/// The raw message for `contract` referring to `block`: ref_block_bytes = the last 2 bytes of
/// the block number (as 8-byte big-endian), ref_block_hash = bytes 8..15 of the block id,
/// expiration = block timestamp + 600000, timestamp = `now`. Throws std::invalid_argument when
/// the block id is not 32 bytes of hex or the number is negative.
[[nodiscard]] TronRawTransaction makeRawTransaction(const TronBlockRef& block, std::int64_t now,
                                                    TronContract contract,
                                                    std::optional<std::int64_t> feeLimit);

/// The protocol-buffer bytes of the raw message: fields 1, 4, 8, 11, 14 and (when set) 18 in
/// that order. Throws std::invalid_argument("negative varint") for a negative number.
[[nodiscard]] Bytes encodeRaw(const TronRawTransaction& raw);
/// The raw message of bytes laid out exactly as encodeRaw writes them (the same fields in the
/// same order, shortest varints, nothing more); nothing for anything else.
[[nodiscard]] std::optional<TronRawTransaction> decodeRaw(ByteView bytes);
/// Lower-case hex of SHA-256 of the raw bytes.
[[nodiscard]] std::string txid(ByteView rawBytes);
/// The signed transaction: field 1 raw_data, field 2 signature.
[[nodiscard]] Bytes encodeSigned(ByteView rawBytes, ByteView signature);

/// Appends the base-128 varint of `value`; throws std::invalid_argument("negative varint").
void appendVarint(Bytes& out, std::int64_t value);

}  // namespace quarnel::tron
