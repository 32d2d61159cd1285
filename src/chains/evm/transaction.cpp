/*
 * Serialises an EVM transaction for signing and for broadcast, hashes the unsigned form, and
 * renders the fields as JSON. encodeUnsigned and encodeSigned both start from fields, which checks
 * type and ranges and gives the common part of the list; each then appends its own tail, so the
 * signed bytes carry the same values that sighash covers. For a type 2 transaction the type byte
 * goes in front last, outside the RLP list.
 */
#include "chains/evm/transaction.h"

#include <stdexcept>

#include "chains/big_endian.h"
#include "chains/evm/rlp.h"
#include "crypto/keccak.h"

namespace quarnel::evm {

namespace {

Bytes uintField(const Amount& value, unsigned bits) {
  if (!fitsUnsigned(value, bits)) throw std::invalid_argument("transaction field out of range");
  return rlpEncodeUint(value);
}

// The fields shared by both forms, in the order both lists carry them after the fee fields.
void checkType(const EvmTx& tx) {
  // Runs before any branch in the encoders, which then take whatever is not "eip1559" to be
  // legacy.
  if (tx.type != "eip1559" && tx.type != "legacy")
    throw std::invalid_argument("unknown EVM transaction type");
  if (tx.chainId < 1) throw std::invalid_argument("chain id must be positive");
}

std::vector<Bytes> fields(const EvmTx& tx) {
  checkType(tx);
  const Bytes data = tx.data.value_or(Bytes{});
  std::vector<Bytes> out;
  if (tx.type == "eip1559") {
    out.push_back(uintField(tx.chainId, 64));
    out.push_back(uintField(tx.nonce, 64));
    out.push_back(uintField(tx.maxPriorityFeePerGas, 256));
    out.push_back(uintField(tx.maxFeePerGas, 256));
  } else {
    out.push_back(uintField(tx.nonce, 64));
    out.push_back(uintField(tx.gasPrice, 256));
  }
  out.push_back(uintField(tx.gas, 64));
  out.push_back(rlpEncodeString(tx.to));
  out.push_back(uintField(tx.value, 256));
  out.push_back(rlpEncodeString(data));
  if (tx.type == "eip1559") out.push_back(rlpEncodeList({}));  // empty access list
  return out;
}

Bytes typed(Bytes list) {
  Bytes out{0x02};
  out.insert(out.end(), list.begin(), list.end());
  return out;
}

}  // namespace

Bytes encodeUnsigned(const EvmTx& tx) {
  std::vector<Bytes> list = fields(tx);
  if (tx.type == "eip1559") return typed(rlpEncodeList(list));
  // EIP-155 hashes the chain id and two zeros in the places where the signed form has v, r and s,
  // which binds the signature to one chain.
  list.push_back(uintField(tx.chainId, 64));
  list.push_back(rlpEncodeUint(0));
  list.push_back(rlpEncodeUint(0));
  return rlpEncodeList(list);
}

Bytes encodeSigned(const EvmTx& tx, const EvmSignature& signature) {
  if (signature.recovery != 0 && signature.recovery != 1)
    throw std::invalid_argument("recovery id must be 0 or 1");
  std::vector<Bytes> list = fields(tx);
  if (tx.type == "eip1559") {
    list.push_back(rlpEncodeUint(signature.recovery));
  } else {
    // On chain 56 with recovery 1, v is 56 × 2 + 35 + 1 = 148. Amount widens the id before the
    // multiplication.
    list.push_back(rlpEncodeUint(Amount(tx.chainId) * 2 + 35 + signature.recovery));
  }
  // As integers, r and s lose their leading zero bytes; encoding the fixed 32 bytes as strings
  // would give a non-canonical transaction.
  list.push_back(rlpEncodeUint(fromBigEndian(signature.r)));
  list.push_back(rlpEncodeUint(fromBigEndian(signature.s)));
  Bytes encoded = rlpEncodeList(list);
  return tx.type == "eip1559" ? typed(std::move(encoded)) : encoded;
}

crypto::Hash256 sighash(const EvmTx& tx) {
  return crypto::keccak256(encodeUnsigned(tx));
}

Json evmTxJson(const EvmTx& tx) {
  Json out = Json::object();
  out["type"] = tx.type;
  out["chainId"] = tx.chainId;
  out["nonce"] = toDecimal(tx.nonce);
  out["to"] = crypto::toChecksumAddress(tx.to);
  out["value"] = toDecimal(tx.value);
  if (tx.data) out["data"] = "0x" + toHex(*tx.data);
  out["gas"] = toDecimal(tx.gas);
  if (tx.type == "eip1559") {
    out["maxFeePerGas"] = toDecimal(tx.maxFeePerGas);
    out["maxPriorityFeePerGas"] = toDecimal(tx.maxPriorityFeePerGas);
  } else {
    out["gasPrice"] = toDecimal(tx.gasPrice);
  }
  return out;
}

}  // namespace quarnel::evm
