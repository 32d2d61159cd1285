/*
 * Encodes TRON transactions in protobuf wire format by hand and decodes the same layout back.
 * makeRawTransaction fills the block reference and times, encodeRaw turns the record into the
 * bytes that get hashed and signed, and encodeSigned wraps those bytes with the signature.
 * decodeRaw walks the same nesting with a strict Reader that expects fields in the encoder's
 * order. The encoder and decoder for each level must therefore change together, in field numbers
 * as well as order.
 */
#include "chains/tron/transaction.h"

#include <algorithm>
#include <stdexcept>

#include "crypto/hash.h"

namespace quarnel::tron {

namespace {

constexpr std::string_view kTypeUrlPrefix = "type.googleapis.com/protocol.";

enum WireType : std::uint8_t { kVarint = 0, kLengthDelimited = 2 };

// A tag packs the field number above three bits of wire type. Field 11 as length-delimited gives
// 11 * 8 + 2 = 90, one byte; field 18 as varint gives 144, which already takes two.
void appendTag(Bytes& out, int field, WireType wire) {
  appendVarint(out, (static_cast<std::int64_t>(field) << 3) | wire);
}

// A zero is written out too, and Reader::varintField relies on the field being there.
void appendVarintField(Bytes& out, int field, std::int64_t value) {
  appendTag(out, field, kVarint);
  appendVarint(out, value);
}

void appendBytesField(Bytes& out, int field, ByteView value) {
  appendTag(out, field, kLengthDelimited);
  appendVarint(out, static_cast<std::int64_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

// The field numbers depend on the contract type and are written in ascending order.
// decodeContractValue reads them back in exactly this sequence.
Bytes encodeContractValue(const TronContract& c) {
  Bytes out;
  appendBytesField(out, 1, c.owner);
  switch (c.type) {
    case ContractType::kTransfer:
      appendBytesField(out, 2, c.target);
      appendVarintField(out, 3, c.amount);
      break;
    case ContractType::kTriggerSmartContract:
      appendBytesField(out, 2, c.target);
      appendBytesField(out, 4, c.data);
      break;
    case ContractType::kFreezeBalanceV2:
    case ContractType::kUnfreezeBalanceV2:
      appendVarintField(out, 2, c.amount);
      appendVarintField(out, 3, c.resource);
      break;
    case ContractType::kWithdrawExpireUnfreeze:
      break;
  }
  return out;
}

// Wraps the value twice: a type URL and the value form the parameter, and the numeric type goes in
// front of it. Both type marks come from c.type, and decodeContract refuses input where they
// differ.
Bytes encodeContract(const TronContract& c) {
  Bytes parameter;
  std::string typeUrl = std::string(kTypeUrlPrefix) + std::string(contractName(c.type));
  appendBytesField(parameter, 1, asBytes(typeUrl));
  appendBytesField(parameter, 2, encodeContractValue(c));
  Bytes out;
  appendVarintField(out, 1, static_cast<std::int64_t>(c.type));
  appendBytesField(out, 2, parameter);
  return out;
}

// A reader that accepts only what the encoder above writes.
class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}
  [[nodiscard]] bool done() const { return pos_ == data_.size(); }

  bool varint(std::int64_t& value) {
    std::uint64_t result = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ >= data_.size()) return false;
      const std::uint8_t byte = data_[pos_++];
      // Nine bytes carry 63 bits, so the tenth has room for a single bit. Anything above 1 would
      // be shifted out of the 64-bit result.
      if (i == 9 && byte > 1) return false;
      result |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
      if ((byte & 0x80) == 0) {
        // A final zero byte adds nothing: 0x80 0x00 would be a second spelling of 0. Refusing it
        // leaves one accepted form per number.
        if (i > 0 && byte == 0) return false;                              // not the shortest form
        if (result > static_cast<std::uint64_t>(INT64_MAX)) return false;  // negative
        value = static_cast<std::int64_t>(result);
        return true;
      }
    }
    return false;
  }

  bool tag(int field, WireType wire) {
    std::int64_t value = 0;
    return varint(value) && value == ((static_cast<std::int64_t>(field) << 3) | wire);
  }

  bool varintField(int field, std::int64_t& value) { return tag(field, kVarint) && varint(value); }

  bool bytesField(int field, ByteView& value) {
    std::int64_t length = 0;
    if (!tag(field, kLengthDelimited) || !varint(length)) return false;
    // Compared with the bytes that remain, since pos_ + length could wrap around. The cast is
    // harmless because varint never yields a negative number.
    if (static_cast<std::uint64_t>(length) > data_.size() - pos_) return false;
    value = data_.subspan(pos_, static_cast<std::size_t>(length));
    pos_ += static_cast<std::size_t>(length);
    return true;
  }

  // For addresses and block references, whose size is fixed: a shorter or longer value is refused,
  // not padded or cut.
  template <std::size_t N>
  bool fixedField(int field, std::array<std::uint8_t, N>& out) {
    ByteView value;
    if (!bytesField(field, value) || value.size() != N) return false;
    std::copy(value.begin(), value.end(), out.begin());
    return true;
  }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

// Checked before contractName is called, so an unknown number makes decoding return false instead
// of throwing.
bool knownType(std::int64_t value) {
  switch (static_cast<ContractType>(value)) {
    case ContractType::kTransfer:
    case ContractType::kTriggerSmartContract:
    case ContractType::kFreezeBalanceV2:
    case ContractType::kUnfreezeBalanceV2:
    case ContractType::kWithdrawExpireUnfreeze:
      return true;
  }
  return false;
}

// Needs c.type set beforehand, because the type decides which fields to expect.
bool decodeContractValue(ByteView bytes, TronContract& c) {
  Reader r(bytes);
  if (!r.fixedField(1, c.owner)) return false;
  switch (c.type) {
    case ContractType::kTransfer:
      if (!r.fixedField(2, c.target) || !r.varintField(3, c.amount)) return false;
      break;
    case ContractType::kTriggerSmartContract: {
      ByteView data;
      if (!r.fixedField(2, c.target) || !r.bytesField(4, data)) return false;
      c.data.assign(data.begin(), data.end());
      break;
    }
    case ContractType::kFreezeBalanceV2:
    case ContractType::kUnfreezeBalanceV2:
      if (!r.varintField(2, c.amount) || !r.varintField(3, c.resource)) return false;
      break;
    case ContractType::kWithdrawExpireUnfreeze:
      break;
  }
  // Bytes left over mean a field the encoder does not write, so the value is refused.
  return r.done();
}

bool decodeContract(ByteView bytes, TronContract& c) {
  Reader r(bytes);
  std::int64_t type = 0;
  ByteView parameter;
  if (!r.varintField(1, type) || !knownType(type) || !r.bytesField(2, parameter) || !r.done())
    return false;
  c.type = static_cast<ContractType>(type);
  Reader p(parameter);
  ByteView typeUrl;
  ByteView value;
  if (!p.bytesField(1, typeUrl) || !p.bytesField(2, value) || !p.done()) return false;
  const std::string expected = std::string(kTypeUrlPrefix) + std::string(contractName(c.type));
  // The four-iterator form also compares lengths, so a URL that merely begins with the expected
  // text does not match.
  if (!std::equal(typeUrl.begin(), typeUrl.end(), expected.begin(), expected.end())) return false;
  return decodeContractValue(value, c);
}

}  // namespace

// Writes seven bits per byte, lowest first, with the top bit marking that more follow. 300 becomes
// 0xAC 0x02. Negative numbers are refused, matching the reader's upper bound of INT64_MAX.
void appendVarint(Bytes& out, std::int64_t value) {
  if (value < 0) throw std::invalid_argument("negative varint");
  auto rest = static_cast<std::uint64_t>(value);
  while (rest >= 0x80) {
    out.push_back(static_cast<std::uint8_t>((rest & 0x7f) | 0x80));
    rest >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(rest));
}

// These names end up in the type URL and so in the signed bytes; they are wire data, not display
// text.
std::string_view contractName(ContractType type) {
  switch (type) {
    case ContractType::kTransfer:
      return "TransferContract";
    case ContractType::kTriggerSmartContract:
      return "TriggerSmartContract";
    case ContractType::kFreezeBalanceV2:
      return "FreezeBalanceV2Contract";
    case ContractType::kUnfreezeBalanceV2:
      return "UnfreezeBalanceV2Contract";
    case ContractType::kWithdrawExpireUnfreeze:
      return "WithdrawExpireUnfreezeContract";
  }
  throw std::invalid_argument("unknown TRON contract type");
}

TronRawTransaction makeRawTransaction(const TronBlockRef& block, std::int64_t now,
                                      TronContract contract, std::optional<std::int64_t> feeLimit) {
  auto id = tryFromHex(block.blockId);
  if (!id || id->size() != 32 || block.blockId.starts_with("0x"))
    throw std::invalid_argument("TRON block id is not 32 bytes of hex");
  if (block.number < 0) throw std::invalid_argument("negative TRON block number");
  TronRawTransaction raw;
  const auto number = static_cast<std::uint64_t>(block.number);
  // Keeps the low 16 bits of the block number, high byte first. Block 70000000 is 0x042C1D80,
  // which gives 0x1D 0x80.
  raw.refBlockBytes = {static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
  // Takes bytes 8 to 15 of the id, which is why the 32-byte check has to come first.
  std::copy(id->begin() + 8, id->begin() + 16, raw.refBlockHash.begin());
  // Valid for ten minutes from the block's own time, so a wrong local clock does not shift the
  // expiry; `now` goes only into the timestamp.
  raw.expiration = block.timestamp + 600000;
  raw.contract = std::move(contract);
  raw.timestamp = now;
  raw.feeLimit = feeLimit;
  return raw;
}

Bytes encodeRaw(const TronRawTransaction& raw) {
  Bytes out;
  appendBytesField(out, 1, raw.refBlockBytes);
  appendBytesField(out, 4, raw.refBlockHash);
  appendVarintField(out, 8, raw.expiration);
  appendBytesField(out, 11, encodeContract(raw.contract));
  appendVarintField(out, 14, raw.timestamp);
  // An unset limit leaves the field out altogether, which is a different encoding, and so a
  // different id, from a limit of 0.
  if (raw.feeLimit) appendVarintField(out, 18, *raw.feeLimit);
  return out;
}

std::optional<TronRawTransaction> decodeRaw(ByteView bytes) {
  Reader r(bytes);
  TronRawTransaction raw;
  ByteView contract;
  if (!r.fixedField(1, raw.refBlockBytes) || !r.fixedField(4, raw.refBlockHash) ||
      !r.varintField(8, raw.expiration) || !r.bytesField(11, contract) ||
      !decodeContract(contract, raw.contract) || !r.varintField(14, raw.timestamp))
    return std::nullopt;
  // The fee limit is the one optional field. Whatever follows the timestamp must be exactly that
  // field and nothing more.
  if (!r.done()) {
    std::int64_t feeLimit = 0;
    if (!r.varintField(18, feeLimit) || !r.done()) return std::nullopt;
    raw.feeLimit = feeLimit;
  }
  return raw;
}

// The hash covers the raw part without the signature, so the id is known before signing and does
// not depend on it.
std::string txid(ByteView rawBytes) {
  return toHex(crypto::sha256(rawBytes));
}

Bytes encodeSigned(ByteView rawBytes, ByteView signature) {
  Bytes out;
  // The raw bytes are embedded as given, not encoded again, so the signature and the id still
  // refer to the same bytes.
  appendBytesField(out, 1, rawBytes);
  appendBytesField(out, 2, signature);
  return out;
}

}  // namespace quarnel::tron
