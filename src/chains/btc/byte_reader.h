#pragma once
// A bounds-checked reader of Bitcoin's little-endian serialisation, shared by the transaction
// and PSBT decoders: every read says whether the bytes were there.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "core/hex.h"

namespace quarnel::btc {

class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}
  [[nodiscard]] bool done() const { return pos_ == data_.size(); }
  [[nodiscard]] std::size_t left() const { return data_.size() - pos_; }
  [[nodiscard]] std::optional<std::uint8_t> peek() const {
    if (pos_ >= data_.size()) return std::nullopt;
    return data_[pos_];
  }

  bool u32(std::uint32_t& v) {
    if (left() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool u64(std::uint64_t& v) {
    if (left() < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 8;
    return true;
  }
  bool compactSize(std::uint64_t& v) {
    if (left() < 1) return false;
    const std::uint8_t first = data_[pos_++];
    if (first < 0xfd) {
      v = first;
      return true;
    }
    const int width = first == 0xfd ? 2 : first == 0xfe ? 4 : 8;
    if (left() < static_cast<std::size_t>(width)) return false;
    v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += width;
    const std::uint64_t least = width == 2 ? 0xfd : width == 4 ? 0x10000 : 0x100000000ull;
    return v >= least;  // the shortest form only
  }
  bool bytes(std::size_t n, Bytes& out) {
    if (left() < n) return false;
    out.assign(data_.begin() + pos_, data_.begin() + pos_ + n);
    pos_ += n;
    return true;
  }
  bool varBytes(Bytes& out) {
    std::uint64_t n = 0;
    return compactSize(n) && n <= left() && bytes(static_cast<std::size_t>(n), out);
  }
  // A count of items of at least `minItemSize` bytes each: more than could fit is refused
  // before anything is allocated for them.
  bool count(std::uint64_t& n, std::size_t minItemSize) {
    return compactSize(n) && n <= left() / minItemSize;
  }
  // Exactly the bytes of `expected` next.
  bool literal(ByteView expected) {
    if (left() < expected.size() ||
        !std::equal(expected.begin(), expected.end(), data_.begin() + pos_))
      return false;
    pos_ += expected.size();
    return true;
  }
  bool fixed(std::array<std::uint8_t, 32>& out) {
    if (left() < 32) return false;
    std::copy(data_.begin() + pos_, data_.begin() + pos_ + 32, out.begin());
    pos_ += 32;
    return true;
  }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

}  // namespace quarnel::btc
