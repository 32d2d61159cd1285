/*
 * Converts amounts to and from big-endian bytes, with the bounded conversions going through
 * fitsUnsigned first so that a value is refused rather than truncated.
 */
#include "chains/big_endian.h"

#include <stdexcept>

namespace quarnel {

bool fitsUnsigned(const Amount& value, unsigned bits) {
  // msb counts bits from zero and rejects zero, which is therefore settled first: 255 has msb 7
  // and fits 8 bits, 256 has msb 8 and does not.
  return value >= 0 && (value == 0 || boost::multiprecision::msb(value) < bits);
}

Bytes toMinimalBigEndian(const Amount& value) {
  if (value < 0) throw std::invalid_argument("negative amount");
  Bytes out;
  if (value == 0) return out;
  boost::multiprecision::export_bits(value, std::back_inserter(out), 8, true);
  return out;
}

Bytes toBigEndian(const Amount& value, std::size_t width) {
  if (!fitsUnsigned(value, static_cast<unsigned>(width * 8)))
    throw std::invalid_argument("amount does not fit in " + std::to_string(width) + " bytes");
  Bytes minimal = toMinimalBigEndian(value);
  // The range check above keeps this subtraction from wrapping below zero.
  Bytes out(width - minimal.size(), 0);
  out.insert(out.end(), minimal.begin(), minimal.end());
  return out;
}

Amount fromBigEndian(ByteView bytes) {
  Amount value = 0;
  if (bytes.empty()) return value;
  boost::multiprecision::import_bits(value, bytes.begin(), bytes.end(), 8, true);
  return value;
}

std::uint64_t toUint64(const Amount& value) {
  if (!fitsUnsigned(value, 64)) throw std::invalid_argument("amount does not fit in 64 bits");
  return value.convert_to<std::uint64_t>();
}

}  // namespace quarnel
