/*
 * Turns byte strings, integers and item trees into RLP, and parses such bytes back into a tree
 * under strict rules. Encoding works from the inside out: children are encoded first, because a
 * list's header needs their total length, and appendLength writes that header for strings and
 * lists alike. Decoding goes the other way through a Reader, whose pos readHeader moves past an
 * item it accepts; decodeItem recurses into lists, and rlpDecode insists that one item fills the
 * input.
 */
#include "chains/evm/rlp.h"

#include "chains/big_endian.h"

namespace quarnel::evm {

namespace {

// Up to 55 bytes the length sits in the header byte itself; beyond that the byte tells how many
// length bytes follow. A string of 1024 bytes gets 0x80 + 55 + 2 = 0xb9, then 04 00.
void appendLength(Bytes& out, std::size_t length, std::uint8_t shortBase) {
  if (length < 56) {
    out.push_back(static_cast<std::uint8_t>(shortBase + length));
    return;
  }
  Bytes digits = toMinimalBigEndian(Amount(length));
  out.push_back(static_cast<std::uint8_t>(shortBase + 55 + digits.size()));
  out.insert(out.end(), digits.begin(), digits.end());
}

struct Reader {
  ByteView data;
  std::size_t pos = 0;
};

// Reads the header at r.pos: whether it is a list, and the payload's extent.
bool readHeader(Reader& r, bool& isList, std::size_t& start, std::size_t& length) {
  if (r.pos >= r.data.size()) return false;
  const std::uint8_t first = r.data[r.pos];
  const std::size_t remaining = r.data.size() - r.pos - 1;
  if (first < 0x80) {
    isList = false;
    start = r.pos;
    length = 1;
    r.pos += 1;
    return true;
  }
  isList = first >= 0xc0;
  const std::uint8_t base = isList ? 0xc0 : 0x80;
  const std::size_t code = first - base;
  if (code < 56) {
    length = code;
    start = r.pos + 1;
    if (length > remaining) return false;
    // A single byte below 0x80 has its own encoding.
    if (!isList && length == 1 && r.data[start] < 0x80) return false;
    r.pos = start + length;
    return true;
  }
  const std::size_t digits = code - 55;
  // The size_t limit keeps the shifts below from dropping high bits of the length.
  if (digits > remaining || digits > sizeof(std::size_t)) return false;
  if (r.data[r.pos + 1] == 0) return false;  // leading zero in the length
  std::size_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) value = (value << 8) | r.data[r.pos + 1 + i];
  if (value < 56) return false;  // should have used the short form
  start = r.pos + 1 + digits;
  // Compared by subtraction, since start + value could wrap around for a huge declared length.
  if (value > r.data.size() - start) return false;
  length = value;
  r.pos = start + length;
  return true;
}

bool decodeItem(Reader& r, RlpItem& out, std::size_t depth) {
  bool isList = false;
  std::size_t start = 0;
  std::size_t length = 0;
  if (!readHeader(r, isList, start, length)) return false;
  if (!isList) {
    out = RlpItem::string(Bytes(r.data.begin() + start, r.data.begin() + start + length));
    return true;
  }
  if (depth >= kRlpMaxDepth) return false;
  // The inner reader sees this payload alone, so no child can reach past the end of its list.
  Reader inner{r.data.subspan(start, length), 0};
  out = RlpItem::list({});
  while (inner.pos < inner.data.size()) {
    RlpItem child;
    if (!decodeItem(inner, child, depth + 1)) return false;
    out.items.push_back(std::move(child));
  }
  return true;
}

}  // namespace

Bytes rlpEncodeString(ByteView value) {
  Bytes out;
  if (value.size() == 1 && value[0] < 0x80) {
    out.push_back(value[0]);
    return out;
  }
  appendLength(out, value.size(), 0x80);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes rlpEncodeUint(const Amount& value) {
  return rlpEncodeString(toMinimalBigEndian(value));
}

Bytes rlpEncodeList(const std::vector<Bytes>& encodedItems) {
  std::size_t total = 0;
  for (const Bytes& item : encodedItems) total += item.size();
  Bytes out;
  appendLength(out, total, 0xc0);
  for (const Bytes& item : encodedItems) out.insert(out.end(), item.begin(), item.end());
  return out;
}

Bytes rlpEncode(const RlpItem& item) {
  if (!item.isList) return rlpEncodeString(item.bytes);
  std::vector<Bytes> encoded;
  encoded.reserve(item.items.size());
  for (const RlpItem& child : item.items) encoded.push_back(rlpEncode(child));
  return rlpEncodeList(encoded);
}

std::optional<RlpItem> rlpDecode(ByteView data) {
  Reader r{data, 0};
  RlpItem item;
  if (!decodeItem(r, item, 0) || r.pos != data.size()) return std::nullopt;
  return item;
}

}  // namespace quarnel::evm
