/*
 * Computes RIPEMD-160, and the SHA-256 then RIPEMD-160 combination. Five 32-bit words of chaining
 * state pass through compress for each 64-byte block, then for one or two padded tail blocks. Each
 * compression runs two independent 80-step lines from the same state and mixes them back into it.
 * Words are read and written little-endian.
 */
#include "crypto/ripemd160.h"

#include <cstring>

#include "crypto/hash.h"

namespace quarnel::crypto {
namespace {

// n must be 1 to 31; the shift tables hold 5 to 15, and compress also uses 10.
constexpr std::uint32_t rotl(std::uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// Message word order and rotation amounts of the left and right lines, round by round.
constexpr int kLeftWord[80] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
                               7, 4,  13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
                               3, 10, 14, 4,  9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
                               1, 9,  11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2,
                               4, 0,  5,  9,  7,  12, 2,  10, 14, 1, 3,  8,  11, 6,  15, 13};
// Each run of 16 entries in the word tables is a permutation of 0 to 15, so each line reads every
// message word once per round.
constexpr int kRightWord[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                                6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                                15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                                8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
                                12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
constexpr int kLeftShift[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                                7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                                11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                                11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
                                9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr int kRightShift[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                                 9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                                 9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                                 15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,
                                 8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
constexpr std::uint32_t kLeftConstant[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC,
                                            0xA953FD4E};
constexpr std::uint32_t kRightConstant[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9,
                                             0x00000000};

// The left line calls this with rounds 0 to 4, the right line with 4 down to 0, so in a given step
// the two lines mix with different functions except in the middle round.
constexpr std::uint32_t f(int round, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  switch (round) {
    case 0:
      return x ^ y ^ z;
    case 1:
      return (x & y) | (~x & z);
    case 2:
      return (x | ~y) ^ z;
    case 3:
      return (x & z) | (y & ~z);
    default:
      return x ^ (y | ~z);
  }
}

void compress(std::uint32_t h[5], const std::uint8_t block[64]) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    x[i] = std::uint32_t{block[4 * i]} | std::uint32_t{block[4 * i + 1]} << 8 |
           std::uint32_t{block[4 * i + 2]} << 16 | std::uint32_t{block[4 * i + 3]} << 24;
  }
  std::uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
  std::uint32_t ar = h[0], br = h[1], cr = h[2], dr = h[3], er = h[4];
  for (int j = 0; j < 80; ++j) {
    const int round = j / 16;
    // At j = 16 the round is 1: the left line uses f(1), word 7 and shift 7, while the right uses
    // f(3), word 6 and shift 9. t is complete before the five variables move along, because it
    // reads their old values.
    std::uint32_t t =
        rotl(al + f(round, bl, cl, dl) + x[kLeftWord[j]] + kLeftConstant[round], kLeftShift[j]) +
        el;
    al = el;
    el = dl;
    dl = rotl(cl, 10);
    cl = bl;
    bl = t;
    t = rotl(ar + f(4 - round, br, cr, dr) + x[kRightWord[j]] + kRightConstant[round],
             kRightShift[j]) +
        er;
    ar = er;
    er = dr;
    dr = rotl(cr, 10);
    cr = br;
    br = t;
  }
  // The sums are shifted by one word, so each line reads an h entry that the next line overwrites.
  // The new h[0] waits in t because the old h[0] is still needed for h[4].
  const std::uint32_t t = h[1] + cl + dr;
  h[1] = h[2] + dl + er;
  h[2] = h[3] + el + ar;
  h[3] = h[4] + al + br;
  h[4] = h[0] + bl + cr;
  h[0] = t;
}

}  // namespace

Hash160 ripemd160(ByteView data) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::size_t offset = 0;
  for (; data.size() - offset >= 64; offset += 64) compress(h, data.data() + offset);

  std::uint8_t tail[128] = {};
  const std::size_t rest = data.size() - offset;
  if (rest != 0) std::memcpy(tail, data.data() + offset, rest);
  tail[rest] = 0x80;
  // The 0x80 marker and the 8 length bytes need 9 bytes. With rest = 55 they just fill one block;
  // with rest = 56 a second block is needed.
  const std::size_t tailSize = rest < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // The length is in bits and stored low byte first, unlike SHA-256's big-endian length. For 3
  // bytes of input, bits is 24 and tail[56] becomes 24.
  for (int i = 0; i < 8; ++i) tail[tailSize - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  compress(h, tail);
  if (tailSize == 128) compress(h, tail + 64);

  Hash160 out;
  for (int i = 0; i < 20; ++i) out[i] = static_cast<std::uint8_t>(h[i / 4] >> (8 * (i % 4)));
  return out;
}

// The inner digest is 32 bytes, so the outer hash always compresses a single block.
Hash160 hash160(ByteView data) {
  return ripemd160(sha256(data));
}

}  // namespace quarnel::crypto
