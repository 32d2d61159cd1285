/*
 * Splits a secret into SLIP-39 word shares and joins them again. Splitting encrypts the secret
 * with the passphrase, shares the result among groups, shares each group's part among its members,
 * and packs each member share with a header and checksum into 10-bit words. Combining parses and
 * cross-checks the shares, recovers the groups, then the encrypted secret, and decrypts it. The
 * seed functions put BIP39 entropy through the same path, and cutShares divides pasted text into
 * single shares beforehand. Bad user input raises a translated UserError; a bad passphrase
 * character or iteration exponent raises std::invalid_argument.
 */
#include "crypto/slip39.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/errors.h"
#include "core/translate.h"
#include "crypto/bip39.h"
#include "crypto/hash.h"
#include "crypto/pbkdf2.h"
#include "crypto/random.h"

namespace quarnel::crypto {
namespace {

// Has to stay sorted, since wordIndex searches it by halving. A word's position is its 10-bit
// value, so reordering would change the meaning of existing shares.
constexpr std::string_view kWords[] = {
#include "crypto/slip39_english.inc"
};
static_assert(std::size(kWords) == 1024);

constexpr int kRadixBits = 10;
// 7 metadata words and 13 value words, whose 130 bits hold the smallest secret of 128 bits and 2
// bits of padding.
constexpr int kMinWords = 20;
constexpr int kMetadataWords = 7;  // four of header, three of checksum
constexpr int kChecksumWords = 3;
// Indices take four bits in a share, 0 to 15; thresholds and group counts are stored less one to
// fit the same width.
constexpr int kMaxShares = 16;
constexpr int kRounds = 4;
// The total for all four rounds at exponent 0; feistel divides it among them.
constexpr std::uint32_t kBaseIterations = 10000;
// The x coordinates at which the digest and the secret sit on the polynomial. Share indices end at
// 15, so they cannot collide with these.
constexpr std::uint8_t kDigestIndex = 254;
constexpr std::uint8_t kSecretIndex = 255;
constexpr std::size_t kDigestBytes = 4;
// Fed into the checksum ahead of the words, and also the start of the encryption salt for shares
// that are not extendable.
constexpr std::string_view kCustomization = "shamir";
constexpr std::string_view kCustomizationExtendable = "shamir_extendable";

// Word indices of a share are as secret as its words.
using Indices = std::vector<std::uint16_t, WipingAllocator<std::uint16_t>>;

[[noreturn]] void fail(std::string_view message) {
  throw UserError(translate(message));
}

std::optional<int> wordIndex(std::string_view word) {
  const auto* end = std::end(kWords);
  const auto* it = std::lower_bound(std::begin(kWords), end, word);
  if (it == end || *it != word) return std::nullopt;
  return static_cast<int>(it - std::begin(kWords));
}

// RS1024 over GF(1024), as SLIP-39 defines it.
std::uint32_t rs1024Polymod(std::string_view customization, const Indices& values) {
  static constexpr std::uint32_t kGen[10] = {0xE0E040,   0x1C1C080,  0x3838100,  0x7070200,
                                             0xE0E0009,  0x1C0C2412, 0x38086C24, 0x3090FC48,
                                             0x21B1F890, 0x3F3F120};
  std::uint32_t chk = 1;
  // Takes the top 10 bits off the 30-bit state, shifts the other 20 up to make room for v, and
  // folds the removed bits back through the generators. v must stay below 1024. From the initial
  // 1, the letter "s" (115) gives 1024 ^ 115 = 1139.
  auto step = [&chk](std::uint32_t v) {
    const std::uint32_t b = chk >> 20;
    chk = ((chk & 0xFFFFF) << 10) ^ v;
    for (int i = 0; i < 10; ++i) {
      if ((b >> i) & 1) chk ^= kGen[i];
    }
  };
  for (char c : customization) step(static_cast<unsigned char>(c));
  for (std::uint16_t v : values) step(v);
  return chk;
}

std::string_view customizationOf(bool extendable) {
  return extendable ? kCustomizationExtendable : kCustomization;
}

bool checksumHolds(const Indices& words) {
  // Guards the read of words[1] below as well as the length.
  if (words.size() < kMetadataWords) return false;
  // The low five bits of the second word are the extendable flag and the four-bit exponent, so the
  // flag is bit 4. It must be read before the checksum, as it selects the customization string.
  const bool extendable = (words[1] >> 4) & 1;
  return rs1024Polymod(customizationOf(extendable), words) == 1;
}

void appendChecksum(bool extendable, Indices& words) {
  Indices values = words;
  // Three zero words hold the checksum's place. The code is linear, so putting the computed value
  // there instead of the zeros changes the result by exactly that value; the ^ 1 makes the
  // finished share come out as the 1 that checksumHolds expects.
  values.insert(values.end(), kChecksumWords, 0);
  const std::uint32_t polymod = rs1024Polymod(customizationOf(extendable), values) ^ 1;
  for (int i = 0; i < kChecksumWords; ++i) {
    // Cuts the 30 bits into three words, highest first, by shifts of 20, 10 and 0.
    words.push_back(static_cast<std::uint16_t>((polymod >> (kRadixBits * (2 - i))) & 1023));
  }
}

// The words of a text: trimmed, lower-cased, split at white space.
std::vector<SecretString> splitWords(std::string_view text) {
  const SecretString normal = normalizeMnemonic(text);
  std::vector<SecretString> out;
  // The views point into `normal`, which must outlive the loop; each word is copied out. Words are
  // expected to be one space apart, as two in a row would yield an empty word.
  std::string_view rest = normal.view();
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    out.emplace_back(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  return out;
}

// GF(256) with x^8 + x^4 + x^3 + x + 1; 3 generates its multiplicative group.
struct Field {
  std::array<std::uint8_t, 255> exp{};
  // Zero has no logarithm and log[0] is just the initial 0, so users of the table must treat a
  // zero value separately.
  std::array<std::uint8_t, 256> log{};
  Field() {
    unsigned value = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = static_cast<std::uint8_t>(value);
      log[value] = static_cast<std::uint8_t>(i);
      value = (value << 1) ^ value;  // × 3
      // Brings a product of nine bits back to eight: 0xFF × 3 is 0x101, and 0x101 ^ 0x11B gives
      // 0x1A, the next power.
      if (value & 0x100) value ^= 0x11B;
    }
  }
};
const Field& field() {
  static const Field f;
  return f;
}

// Borrows the value: the buffer behind y must neither move nor be destroyed while the point is in
// use.
struct Point {
  std::uint8_t x;
  const SecretBytes* y;
};

// The value at `x` of the polynomial through `points` (distinct x, equal lengths).
SecretBytes interpolate(const std::vector<Point>& points, std::uint8_t x) {
  for (const Point& p : points) {
    // Besides saving work, this keeps other.x ^ x below from being zero, which has no logarithm.
    if (p.x == x) return *p.y;
  }
  const Field& f = field();
  const std::size_t length = points.front().y->size();
  SecretBytes result(length);
  for (const Point& p : points) {
    // The logarithm of this point's Lagrange factor, the product of (other.x − x) / (p.x −
    // other.x). Subtraction in GF(256) is XOR, and products and quotients become sums and
    // differences of logarithms. Two points with equal x would make a divisor zero.
    int logBasis = 0;
    for (const Point& other : points) {
      if (&other == &p) continue;
      logBasis += f.log[other.x ^ x];
      logBasis -= f.log[p.x ^ other.x];
    }
    // The remainder can be negative in C++, so it is lifted into 0 to 254. Points at 1 and 2 read
    // at 0 give 25 − 1 = 24 for the first and 0 − 1 = −1, hence 254, for the second.
    logBasis = ((logBasis % 255) + 255) % 255;
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint8_t y = (*p.y)[i];
      // A zero byte adds nothing and has to be skipped for want of a logarithm. The sum reaches at
      // most 508, so it is reduced again before the lookup.
      if (y != 0) result[i] ^= f.exp[(f.log[y] + logBasis) % 255];
    }
  }
  return result;
}

SecretBytes digestOf(ByteView randomPart, ByteView secret) {
  Hash256 mac = hmacSha256(randomPart, secret);
  SecretBytes digest(ByteView(mac.data(), kDigestBytes));
  // The full MAC is wiped by hand; only its first four bytes live on, in a buffer that wipes
  // itself.
  memzero(mac.data(), mac.size());
  return digest;
}

using Random = std::function<void(std::span<std::uint8_t>)>;

SecretBytes randomOf(const Random& random, std::size_t n) {
  SecretBytes out(n);
  random(out.span());
  return out;
}

// (member index, value) pairs of a threshold-of-count split of `secret`.
std::vector<std::pair<int, SecretBytes>> splitSecret(int threshold, int count, ByteView secret,
                                                     const Random& random) {
  if (threshold < 1 || threshold > count || count > kMaxShares)
    fail("Невірний поріг або кількість частин");
  std::vector<std::pair<int, SecretBytes>> shares;
  if (threshold == 1) {
    // With a threshold of 1 each share is the plain value and carries no digest, which
    // recoverSecret mirrors by returning it unchecked.
    for (int i = 0; i < count; ++i) shares.emplace_back(i, SecretBytes(secret));
    return shares;
  }
  // The random shares plus the digest and the secret make exactly `threshold` points, which fix
  // the polynomial. In a 3-of-5 split share 0 is random and shares 1 to 4 are computed; in a
  // 2-of-n split all are computed.
  const int randomShares = threshold - 2;
  for (int i = 0; i < randomShares; ++i) shares.emplace_back(i, randomOf(random, secret.size()));
  // Four bytes shorter than the secret, so that digest and random part together have its length,
  // as interpolate needs. The secret must therefore have at least four bytes; slip39Split asks for
  // 16.
  const SecretBytes randomPart = randomOf(random, secret.size() - kDigestBytes);
  SecretBytes digestShare = digestOf(randomPart, secret);
  digestShare.append(randomPart);
  // A Point refers to a SecretBytes, so the incoming view needs an owned copy that lives as long
  // as `base`.
  const SecretBytes secretCopy(secret);
  std::vector<Point> base;
  for (const auto& [index, value] : shares)
    base.push_back({static_cast<std::uint8_t>(index), &value});
  base.push_back({kDigestIndex, &digestShare});
  base.push_back({kSecretIndex, &secretCopy});
  for (int i = randomShares; i < count; ++i) {
    SecretBytes value = interpolate(base, static_cast<std::uint8_t>(i));
    shares.emplace_back(i, std::move(value));
    // `base` points into `shares`, which may have moved: rebuild it for the next round.
    base.clear();
    // Only the random shares return to the base. The computed ones lie on the same polynomial and
    // would add work without changing the result.
    for (int k = 0; k < randomShares; ++k)
      base.push_back({static_cast<std::uint8_t>(k), &shares[k].second});
    base.push_back({kDigestIndex, &digestShare});
    base.push_back({kSecretIndex, &secretCopy});
  }
  return shares;
}

// Expects exactly `threshold` points with distinct x. The polynomial is read at 255 for the secret
// and at 254 for the digest share, whose first four bytes must match a digest made anew from its
// other bytes and that secret.
SecretBytes recoverSecret(int threshold, const std::vector<Point>& points) {
  if (threshold == 1) return *points.front().y;
  SecretBytes secret = interpolate(points, kSecretIndex);
  const SecretBytes digestShare = interpolate(points, kDigestIndex);
  const ByteView random = digestShare.view().subspan(kDigestBytes);
  const SecretBytes expected = digestOf(random, secret);
  // Shares that each pass their word checksum but do not belong on one polynomial are caught here.
  if (!constantTimeEqual(expected.view(), digestShare.view().first(kDigestBytes)))
    fail("Частини не підходять одна до одної (контрольна сума)");
  return secret;
}

void checkPassphrase(std::string_view passphrase) {
  for (char c : passphrase) {
    // Bytes above 127 are rejected whether char is signed or not: they show up either as negative
    // or as larger than 126. An empty passphrase passes.
    if (c < 32 || c > 126) throw std::invalid_argument("the passphrase must be printable ASCII");
  }
}

// The four-round Feistel cipher; `decrypt` runs the rounds backwards.
SecretBytes feistel(ByteView input, std::string_view passphrase, int exponent, int identifier,
                    bool extendable, bool decrypt) {
  // Needs an even length, or the halves would differ in size. slip39Split tests for it, and
  // readShare yields values of whole 16-bit units.
  const std::size_t half = input.size() / 2;
  SecretBytes left(input.first(half)), right(input.subspan(half));
  Bytes salt;
  // Without the extendable flag the identifier is part of the salt, so the ciphertext depends on
  // it. With the flag the salt stays empty, and sets with different identifiers decrypt alike.
  if (!extendable) {
    salt.assign(kCustomization.begin(), kCustomization.end());
    salt.push_back(static_cast<std::uint8_t>(identifier >> 8));
    salt.push_back(static_cast<std::uint8_t>(identifier));
  }
  // 2500 per round at exponent 0, 5000 at 1. The largest exponent, 15, gives 327,680,000 before
  // the division, which still fits 32 bits.
  const std::uint32_t iterations = (kBaseIterations << exponent) / kRounds;
  for (int n = 0; n < kRounds; ++n) {
    const int round = decrypt ? kRounds - 1 - n : n;
    SecretBytes key;
    key.push_back(static_cast<std::uint8_t>(round));
    key.append(asBytes(passphrase));
    SecretBytes roundSalt(salt);
    // Each round mixes in the half that it leaves unchanged, so decryption has the same right half
    // at hand and can derive the same f to cancel the XOR.
    roundSalt.append(right);
    const SecretBytes f = pbkdf2HmacSha256(key, roundSalt, iterations, right.size());
    for (std::size_t i = 0; i < half; ++i) left[i] ^= f[i];
    std::swap(left, right);
  }
  // Joined right half first, which undoes the last swap. That lets decryption reuse the loop with
  // only the round numbers reversed.
  SecretBytes out(right);
  out.append(left);
  return out;
}

// One share unpacked. Indices run from 0 to 15; thresholds and the group count hold their real
// values, 1 to 16, and lose one only inside the words.
struct Share {
  int identifier = 0;
  bool extendable = false;
  int exponent = 0;
  int groupIndex = 0;
  int groupThreshold = 0;
  int groupCount = 0;
  int memberIndex = 0;
  int memberThreshold = 0;
  SecretBytes value;
};

Share readShare(std::string_view text) {
  const std::vector<SecretString> words = splitWords(text);
  Indices indices;
  for (const SecretString& word : words) {
    const auto index = wordIndex(word.view());
    if (!index) throw UserError(translate("Невідоме слово «{0}»", {std::string(word.view())}));
    indices.push_back(static_cast<std::uint16_t>(*index));
  }
  if (indices.size() < kMinWords)
    throw UserError(translate("Частина має містити щонайменше {0} слів", {kMinWords}));
  if (!checksumHolds(indices)) fail("Невірна контрольна сума частини: перевірте слова");

  const std::size_t valueWords = indices.size() - kMetadataWords;
  const std::size_t valueBits = kRadixBits * valueWords;
  // Secrets are whole 16-bit units, so the remainder is padding: 20 words carry 130 bits, 2 of
  // them padding, and 33 words carry 260 bits with 4. A share of 21 words has 140 bits and a
  // remainder of 12, which no valid length gives.
  const std::size_t padding = valueBits % 16;
  if (padding > 8) fail("Невірна довжина частини");
  Share share;
  share.value = SecretBytes((valueBits - padding) / 8);
  for (std::size_t bit = 0; bit < valueBits; ++bit) {
    // The value starts at the fifth word, after four of header, and each word is read from its top
    // bit down: bit 0 is the highest bit of word 4, bit 10 the highest of word 5.
    const int set = (indices[4 + bit / kRadixBits] >> (kRadixBits - 1 - bit % kRadixBits)) & 1;
    if (bit < padding) {
      // Padding stands in front of the value and must be zero, so that one value has one spelling.
      if (set) fail("Невірне доповнення частини");
    } else if (set) {
      const std::size_t at = bit - padding;
      share.value[at / 8] |= static_cast<std::uint8_t>(0x80 >> (at % 8));
    }
  }
  // Two header words make 20 bits. The first pair holds 15 bits of identifier, the extendable flag
  // and 4 bits of exponent; the second holds five fields of 4 bits each.
  const std::uint32_t first = (std::uint32_t{indices[0]} << 10) | indices[1];
  const std::uint32_t second = (std::uint32_t{indices[2]} << 10) | indices[3];
  share.identifier = static_cast<int>(first >> 5);
  share.extendable = (first >> 4) & 1;
  share.exponent = static_cast<int>(first & 15);
  share.groupIndex = static_cast<int>(second >> 16);
  share.groupThreshold = static_cast<int>((second >> 12) & 15) + 1;
  share.groupCount = static_cast<int>((second >> 8) & 15) + 1;
  share.memberIndex = static_cast<int>((second >> 4) & 15);
  share.memberThreshold = static_cast<int>(second & 15) + 1;
  if (share.groupThreshold > share.groupCount) fail("Невірні параметри групи");
  return share;
}

SecretString writeShare(const Share& share) {
  Indices words;
  const std::uint32_t first = (static_cast<std::uint32_t>(share.identifier) << 5) |
                              (share.extendable ? 16u : 0u) |
                              static_cast<std::uint32_t>(share.exponent);
  // The reverse of readShare's unpacking. Group index 1, group threshold 2 of 3, member index 4
  // and member threshold 3 give the fields 1, 1, 2, 4, 2, that is 70210, written as words 68 and
  // 578.
  const std::uint32_t second = (static_cast<std::uint32_t>(share.groupIndex) << 16) |
                               (static_cast<std::uint32_t>(share.groupThreshold - 1) << 12) |
                               (static_cast<std::uint32_t>(share.groupCount - 1) << 8) |
                               (static_cast<std::uint32_t>(share.memberIndex) << 4) |
                               static_cast<std::uint32_t>(share.memberThreshold - 1);
  words.push_back(static_cast<std::uint16_t>(first >> 10));
  words.push_back(static_cast<std::uint16_t>(first & 1023));
  words.push_back(static_cast<std::uint16_t>(second >> 10));
  words.push_back(static_cast<std::uint16_t>(second & 1023));
  const std::size_t valueBits = share.value.size() * 8;
  // Rounds up to whole words: 16 bytes need 13 words with 2 bits of padding, 32 bytes need 26 with
  // 4.
  const std::size_t valueWords = (valueBits + kRadixBits - 1) / kRadixBits;
  const std::size_t padding = valueWords * kRadixBits - valueBits;
  for (std::size_t w = 0; w < valueWords; ++w) {
    std::uint16_t word = 0;
    for (int b = 0; b < kRadixBits; ++b) {
      const std::size_t bit = w * kRadixBits + b;
      int set = 0;
      if (bit >= padding) {
        const std::size_t at = bit - padding;
        set = (share.value[at / 8] >> (7 - at % 8)) & 1;
      }
      word = static_cast<std::uint16_t>((word << 1) | set);
    }
    words.push_back(word);
  }
  // Covers the header and the value, so it must come after both are complete.
  appendChecksum(share.extendable, words);
  SecretString out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out.push_back(' ');
    out.append(kWords[words[i]]);
  }
  return out;
}

}  // namespace

std::span<const std::string_view> slip39Words() {
  return kWords;
}

std::vector<std::vector<SecretString>> slip39Split(ByteView secret, const Slip39Options& options) {
  if (secret.size() < 16 || secret.size() % 2 != 0)
    fail("Секрет має бути щонайменше 128 біт і парної довжини");
  const int groupCount = static_cast<int>(options.groups.size());
  if (options.groupThreshold > groupCount) fail("Поріг груп більший за кількість груп");
  for (const Slip39Group& group : options.groups) {
    // Such a group would hand out the same value under different member indices.
    if (group.threshold == 1 && group.count > 1)
      fail("Поріг 1 з кількох частин не дозволено: просто зробіть копії");
  }
  // An empty group list cannot get past this point: with a count of 0, a threshold of 1 or more
  // fails above and a lower one fails here.
  if (options.groupThreshold < 1 || groupCount > kMaxShares)
    fail("Невірний поріг або кількість частин");
  for (const Slip39Group& group : options.groups) {
    if (group.threshold < 1 || group.threshold > group.count || group.count > kMaxShares)
      fail("Невірний поріг або кількість частин");
  }
  // The exponent has four bits in the header and is also a shift count in feistel.
  if (options.iterationExponent < 0 || options.iterationExponent > 15)
    throw std::invalid_argument("the iteration exponent must be 0 to 15");
  checkPassphrase(options.passphrase);

  // The identifier, the group shares and the member shares draw from this one source, in that
  // order. With a repeatable source, a change to the order or size of the draws changes the
  // shares.
  const Random random = options.random ? options.random : Random(randomFill);
  std::uint8_t id[2];
  random(id);
  // Drops the top bit to fit the header's 15 bits: bytes 0xFF and 0x01 give 0x7F01.
  const int identifier = ((id[0] & 0x7F) << 8) | id[1];
  const SecretBytes encrypted = feistel(secret, options.passphrase, options.iterationExponent,
                                        identifier, options.extendable, false);

  std::vector<std::vector<SecretString>> out;
  // Shares come back in index order, so entry g belongs to options.groups[g]. The group's share
  // becomes the secret of its own member split below.
  const auto groupShares = splitSecret(options.groupThreshold, groupCount, encrypted, random);
  for (std::size_t g = 0; g < options.groups.size(); ++g) {
    const Slip39Group& group = options.groups[g];
    std::vector<SecretString> texts;
    for (auto& [member, value] :
         splitSecret(group.threshold, group.count, groupShares[g].second, random)) {
      Share share;
      share.identifier = identifier;
      share.extendable = options.extendable;
      share.exponent = options.iterationExponent;
      share.groupIndex = groupShares[g].first;
      share.groupThreshold = options.groupThreshold;
      share.groupCount = groupCount;
      share.memberIndex = member;
      share.memberThreshold = group.threshold;
      share.value = std::move(value);
      texts.push_back(writeShare(share));
    }
    out.push_back(std::move(texts));
  }
  return out;
}

SecretBytes slip39Combine(std::span<const SecretString> texts, std::string_view passphrase) {
  if (texts.empty()) fail("Не введено жодної частини");
  checkPassphrase(passphrase);
  std::vector<Share> shares;
  for (const SecretString& text : texts) shares.push_back(readShare(text.view()));
  // References and pointers into `shares` are kept from here to the end, so nothing may be added
  // to it any more.
  const Share& first = shares.front();
  // Fields common to a whole set must agree, and equal value lengths are what interpolate relies
  // on. The member threshold is left out because groups may differ in it; it is compared within
  // each group below.
  for (const Share& s : shares) {
    if (s.identifier != first.identifier || s.extendable != first.extendable ||
        s.exponent != first.exponent || s.groupThreshold != first.groupThreshold ||
        s.groupCount != first.groupCount || s.value.size() != first.value.size())
      fail("Частини належать до різних наборів");
  }

  // Groups in the order they first appear; a repeated member index keeps the later share.
  struct Group {
    int index;
    int threshold;
    std::vector<const Share*> members;
  };
  std::vector<Group> groups;
  for (const Share& s : shares) {
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&s](const Group& g) { return g.index == s.groupIndex; });
    if (group == groups.end()) {
      groups.push_back({s.groupIndex, s.memberThreshold, {}});
      group = std::prev(groups.end());
    }
    if (s.memberThreshold != group->threshold) fail("Частини однієї групи мають різний поріг");
    auto same = std::find_if(group->members.begin(), group->members.end(),
                             [&s](const Share* m) { return m->memberIndex == s.memberIndex; });
    // A share entered twice must not count twice: it would reach the threshold falsely and give
    // interpolate two equal x values.
    if (same != group->members.end()) {
      *same = &s;
    } else {
      group->members.push_back(&s);
    }
  }
  std::size_t distinct = 0;
  for (const Group& g : groups) distinct += g.members.size();

  std::vector<std::pair<int, SecretBytes>> recovered;
  for (const Group& g : groups) {
    const int threshold = g.threshold;
    // An incomplete group is no error yet, since other groups may be enough to reach the group
    // threshold.
    if (static_cast<int>(g.members.size()) < threshold) continue;
    std::vector<Point> points;
    // Takes the first `threshold` members in the order they were entered; further ones play no
    // part.
    for (int i = 0; i < threshold; ++i) {
      points.push_back(
          {static_cast<std::uint8_t>(g.members[i]->memberIndex), &g.members[i]->value});
    }
    recovered.emplace_back(g.index, recoverSecret(threshold, points));
  }
  if (static_cast<int>(recovered.size()) < first.groupThreshold) {
    throw UserError(translate("Недостатньо частин: потрібно {0}, введено {1}",
                              {first.memberThreshold, static_cast<long long>(distinct)}));
  }
  std::vector<Point> points;
  for (int i = 0; i < first.groupThreshold; ++i) {
    points.push_back({static_cast<std::uint8_t>(recovered[i].first), &recovered[i].second});
  }
  const SecretBytes encrypted = recoverSecret(first.groupThreshold, points);
  // Nothing here can tell a wrong passphrase: it decrypts to a different secret of the same length
  // without an error.
  return feistel(encrypted, passphrase, first.exponent, first.identifier, first.extendable, true);
}

std::vector<SecretString> splitSeed(std::string_view phrase, int threshold, int count) {
  // The entropy behind the phrase is split, not the seed derived from it, so restoreSeed can
  // rebuild the words. 12 words are 16 bytes and give shares of 20 words; 24 words are 32 bytes
  // and give shares of 33.
  const std::optional<SecretBytes> entropy = mnemonicToEntropy(phrase);
  if (!entropy) fail("Невірна сід-фраза");
  Slip39Options options;
  options.groups = {{threshold, count}};
  auto groups = slip39Split(*entropy, options);
  return std::move(groups.front());
}

SecretString restoreSeed(std::span<const SecretString> shares) {
  const SecretBytes secret = slip39Combine(shares, {});
  const std::size_t n = secret.size();
  // SLIP-39 allows other even lengths, such as 18 bytes, but only these five correspond to a BIP39
  // phrase of 12 to 24 words.
  if (n != 16 && n != 20 && n != 24 && n != 28 && n != 32)
    fail("Відновлений секрет не схожий на сід-фразу BIP39");
  return entropyToMnemonic(secret);
}

std::vector<SecretString> cutShares(std::string_view text) {
  // Share lengths for the five BIP39 entropy sizes. 20 bytes, for example, are 160 bits, so 16
  // value words and 7 of metadata make 23.
  static constexpr std::size_t kLengths[] = {33, 20, 30, 27, 23};
  auto isShareLength = [](std::size_t n) {
    return std::find(std::begin(kLengths), std::end(kLengths), n) != std::end(kLengths);
  };
  std::vector<std::vector<SecretString>> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    // A CR LF pair leaves an empty piece between its two characters, which is dropped below along
    // with blank lines.
    const std::size_t end = rest.find_first_of("\r\n");
    auto words = splitWords(rest.substr(0, end));
    if (!words.empty()) lines.push_back(std::move(words));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  auto join = [](auto begin, auto end) {
    SecretString out;
    for (auto it = begin; it != end; ++it) {
      if (!out.empty()) out.push_back(' ');
      out.append(it->view());
    }
    return out;
  };
  std::vector<SecretString> shares;
  // If each line has a share's length, the lines are taken as shares without testing words or
  // checksums, so a mistyped share keeps its place and readShare can report what is wrong with it.
  if (!lines.empty() && std::all_of(lines.begin(), lines.end(),
                                    [&](const auto& line) { return isShareLength(line.size()); })) {
    for (const auto& line : lines) shares.push_back(join(line.begin(), line.end()));
    return shares;
  }
  // Otherwise line breaks carry no meaning, as with a share wrapped over several lines, and the
  // words are joined into one run.
  std::vector<SecretString> words;
  for (auto& line : lines) {
    for (auto& word : line) words.push_back(std::move(word));
  }
  auto piecesHold = [&](std::size_t length) {
    for (std::size_t at = 0; at < words.size(); at += length) {
      Indices indices;
      // Reads `length` words without a bounds check, so the caller first makes sure that the word
      // count is a multiple of it.
      for (std::size_t i = at; i < at + length; ++i) {
        const auto index = wordIndex(words[i].view());
        if (!index) return false;
        indices.push_back(static_cast<std::uint16_t>(*index));
      }
      if (!checksumHolds(indices)) return false;
    }
    return true;
  };
  // Used when no candidate passes, for instance because of one mistyped word. The text is still
  // cut, leaving the error to whoever reads the shares.
  std::size_t length = words.size() % 33 == 0 ? 33 : 20;
  for (std::size_t candidate : kLengths) {
    // Divisibility alone can be ambiguous: 60 words may be three shares of 20 or two of 30, and
    // the checksums decide.
    if (!words.empty() && words.size() % candidate == 0 && piecesHold(candidate)) {
      length = candidate;
      break;
    }
  }
  for (std::size_t at = 0; at < words.size(); at += length) {
    // With the fallback length the last piece may be short: 45 words become 20, 20 and 5.
    const std::size_t end = std::min(words.size(), at + length);
    shares.push_back(join(words.begin() + static_cast<std::ptrdiff_t>(at),
                          words.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  return shares;
}

}  // namespace quarnel::crypto
