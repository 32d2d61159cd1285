#pragma once
// EVM transactions: EIP-1559 (type 2) and EIP-155 legacy encodings, the digest that is
// signed, and the signed form that is broadcast.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/amount.h"
#include "core/hex.h"
#include "core/json.h"
#include "crypto/bytes.h"
#include "crypto/eip55.h"

namespace quarnel::evm {

/// The fields of one transaction as a plan carries them.
struct EvmTx {
  std::string type = "eip1559";  ///< "eip1559" or "legacy"
  std::int64_t chainId = 0;
  Amount nonce = 0;
  crypto::EvmAddress to{};
  Amount value = 0;
  std::optional<Bytes> data;        ///< absent for plain native sends
  Amount gas = 0;                   ///< the gas limit
  Amount maxFeePerGas = 0;          ///< eip1559
  Amount maxPriorityFeePerGas = 0;  ///< eip1559
  Amount gasPrice = 0;              ///< legacy

  friend bool operator==(const EvmTx&, const EvmTx&) = default;
};

/// A signature as a signer returns it for EVM transactions.
struct EvmSignature {
  std::array<std::uint8_t, 32> r{};
  std::array<std::uint8_t, 32> s{};
  int recovery = 0;  ///< 0 or 1
};

/// The unsigned serialisation: 0x02 ‖ RLP [chain id, nonce, max priority fee, max fee, gas,
/// to, value, data, []] for "eip1559"; RLP [nonce, gas price, gas, to, value, data, chain id,
/// 0, 0] for "legacy". Throws std::invalid_argument for another type, a chain id below 1, or a
/// field beyond 256 bits (the nonce and gas beyond 64).
[[nodiscard]] Bytes encodeUnsigned(const EvmTx& tx);
/// The signed serialisation: yParity = recovery for "eip1559", v = chain id × 2 + 35 +
/// recovery for "legacy"; r and s as integers. Throws as encodeUnsigned, and for a recovery
/// other than 0 or 1.
[[nodiscard]] Bytes encodeSigned(const EvmTx& tx, const EvmSignature& signature);
/// keccak-256 of the unsigned serialisation: the digest a signer signs as it is.
[[nodiscard]] crypto::Hash256 sighash(const EvmTx& tx);

/// The record of `tx` as a plan shows it: type, chainId, nonce, to (checksummed), value,
/// data (when present), gas, and the fee fields of its type; amounts as decimal text.
[[nodiscard]] Json evmTxJson(const EvmTx& tx);

}  // namespace quarnel::evm
