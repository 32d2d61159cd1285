/*
 * Computes Keccak-256 as a sponge over 25 lanes of 64 bits. Full 136-byte blocks are XORed into
 * the first 17 lanes, with the permutation run after each; the padded remainder follows as a last
 * block, and the digest is read from the first four lanes. Lanes are little-endian on the way in
 * and out, whatever the host's byte order.
 */
#include "crypto/keccak.h"

#include <cstring>

namespace quarnel::crypto {
namespace {

constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// Rotation offsets and lane order of the combined rho and pi steps.
constexpr int kRotations[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
// Each entry is where the lane picked up in the previous step is put down. The walk starts from
// lane 1 and ends there, visiting every lane but 0, which this step leaves in place.
constexpr int kPiLanes[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                              15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

// n must be 1 to 63, as a shift by 64 is undefined; the table's amounts run from 1 to 62.
constexpr std::uint64_t rotl(std::uint64_t x, int n) {
  return (x << n) | (x >> (64 - n));
}

void keccakF1600(std::uint64_t a[25]) {
  for (std::uint64_t rc : kRoundConstants) {
    std::uint64_t c[5];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      // Theta: the column parities in c are all taken before any lane changes, so every d comes
      // from the old state.
      const std::uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    std::uint64_t current = a[1];
    for (int i = 0; i < 24; ++i) {
      const int lane = kPiLanes[i];
      // Saves the lane before overwriting it. Lane 1 goes to lane 10 rotated by 1, then the old
      // lane 10 goes to lane 7 rotated by 3, and so on.
      const std::uint64_t next = a[lane];
      a[lane] = rotl(current, kRotations[i]);
      current = next;
    }
    for (int y = 0; y < 25; y += 5) {
      std::uint64_t row[5];
      // Chi needs the old values of the two lanes to the right, so the row is copied before it is
      // written.
      for (int x = 0; x < 5; ++x) row[x] = a[y + x];
      for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
    }
    a[0] ^= rc;
  }
}

std::uint64_t loadLittleEndian(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

Hash256 keccak256(ByteView data) {
  constexpr std::size_t kRate = 136;  // 1600 − 2 · 256 bits
  std::uint64_t state[25] = {};
  std::size_t offset = 0;
  for (; data.size() - offset >= kRate; offset += kRate) {
    for (std::size_t i = 0; i < kRate / 8; ++i) state[i] ^= loadLittleEndian(&data[offset + 8 * i]);
    keccakF1600(state);
  }
  std::uint8_t last[kRate] = {};
  const std::size_t rest = data.size() - offset;
  if (rest != 0) std::memcpy(last, data.data() + offset, rest);
  // rest is at most 135, so the marker always fits. At 135 both markers share the last byte,
  // giving 0x81; this is why they are XORed in. Input of exactly 136 bytes, or none, still gets a
  // block of padding alone.
  last[rest] ^= 0x01;  // Keccak's own padding; SHA-3 would use 0x06
  last[kRate - 1] ^= 0x80;
  for (std::size_t i = 0; i < kRate / 8; ++i) state[i] ^= loadLittleEndian(&last[8 * i]);
  keccakF1600(state);

  Hash256 out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(state[i / 8] >> (8 * (i % 8)));
  }
  return out;
}

}  // namespace quarnel::crypto
