/*
 * Converts between entropy and phrases of listed words. Both directions share one bit layout: the
 * entropy bits, then the checksum bits, cut most significant first into groups of 11, each group
 * an index into the sorted word table. Decoding normalises the text before looking words up, and
 * validation is simply a decode whose result is dropped. Seed derivation stands apart: it
 * stretches the phrase text itself and never consults the table.
 */
#include "crypto/bip39.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "crypto/hash.h"
#include "crypto/pbkdf2.h"
#include "crypto/random.h"
#include "crypto/unicode.h"

namespace quarnel::crypto {
namespace {

constexpr std::string_view kEnglish[] = {
#include "crypto/bip39_english.inc"
};
// Eleven bits reach 0 to 2047, so a full table keeps kEnglish[index] in bounds. The order is not
// checked here, yet the binary search in bip39WordIndex depends on the entries being sorted by
// byte value.
static_assert(std::size(kEnglish) == 2048);

// Separators that JavaScript's \s also knows, so that a phrase pasted from a web page or a
// document (no-break spaces, ideographic spaces) still reads as words.
std::size_t whiteSpaceLength(std::string_view text, std::size_t pos) {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  static constexpr std::string_view kUnicodeSpaces[] = {
      "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
      "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
      "\u2029", "\u202F", "\u205F", "\u3000", "\uFEFF"};
  // The result is a length in bytes, 2 for U+00A0 and 3 for U+3000, so that the caller steps over
  // the whole character. substr clamps at the end of the text, so a cut-off sequence just fails to
  // match.
  for (std::string_view space : kUnicodeSpaces) {
    if (text.substr(pos, space.size()) == space) return space.size();
  }
  return 0;
}

// Bit `i` (most significant first) of `bytes`.
int bitAt(ByteView bytes, std::size_t i) {
  return (bytes[i / 8] >> (7 - i % 8)) & 1;
}

}  // namespace

std::span<const std::string_view> bip39EnglishWords() {
  return kEnglish;
}

std::optional<int> bip39WordIndex(std::string_view word) {
  const auto* it = std::lower_bound(std::begin(kEnglish), std::end(kEnglish), word);
  if (it == std::end(kEnglish) || *it != word) return std::nullopt;
  return static_cast<int>(it - std::begin(kEnglish));
}

SecretString entropyToMnemonic(ByteView entropy) {
  const std::size_t size = entropy.size();
  if (size < 16 || size > 32 || size % 4 != 0) throw std::invalid_argument("BIP39 entropy size");
  // Entropy followed by the first size/4 bits of its SHA-256.
  SecretBytes bits(entropy);
  const Hash256 check = sha256(entropy);
  bits.push_back(check[0]);
  // 16 bytes give (128 + 4) / 11 = 12 words and 32 bytes give (256 + 8) / 11 = 24. For shorter
  // entropy the low bits of the appended hash byte are never read.
  const std::size_t wordCount = (size * 8 + size / 4) / 11;
  SecretString out;
  for (std::size_t w = 0; w < wordCount; ++w) {
    int index = 0;
    for (std::size_t b = 0; b < 11; ++b) index = (index << 1) | bitAt(bits, w * 11 + b);
    if (w != 0) out.push_back(' ');
    out.append(kEnglish[index]);
  }
  return out;
}

std::string generateMnemonic(int words) {
  if (words < 12 || words > 24 || words % 3 != 0)
    throw std::invalid_argument("a phrase has 12, 15, 18, 21 or 24 words");
  // Every 3 words carry 32 bits of entropy and 1 of checksum.
  const SecretBytes entropy = randomSecret(static_cast<std::size_t>(words / 3 * 4));
  return std::string(entropyToMnemonic(entropy).view());
}

SecretString normalizeMnemonic(std::string_view text) {
  SecretString out;
  bool pendingSpace = false;
  for (std::size_t pos = 0; pos < text.size();) {
    if (const std::size_t space = whiteSpaceLength(text, pos)) {
      // Stays false until something has been written, which drops leading space. Trailing space
      // sets the flag, but no character follows to turn it into output.
      pendingSpace = !out.empty();
      pos += space;
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    const char c = text[pos++];
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

std::optional<SecretBytes> mnemonicToEntropy(std::string_view text) {
  const SecretString normal = normalizeMnemonic(text);
  std::vector<int> indices;  // secret too: wiped below
  indices.reserve(24);
  const std::string_view phrase = normal.view();
  bool ok = true;
  for (std::size_t start = 0; start <= phrase.size() && ok;) {
    const std::size_t end = std::min(phrase.find(' ', start), phrase.size());
    const std::optional<int> index = bip39WordIndex(phrase.substr(start, end - start));
    // Stopping at 24 keeps push_back within the reserved storage; a reallocation would leave a
    // copy of the indices that the wipe below cannot reach.
    if (!index || indices.size() == 24)
      ok = false;
    else
      indices.push_back(*index);
    start = end + 1;
  }
  const std::size_t count = indices.size();
  std::optional<SecretBytes> result;
  if (ok && count >= 12 && count % 3 == 0) {
    const std::size_t totalBits = count * 11;
    // One bit in 33 is checksum: 12 words are 132 bits, 4 of checksum and 16 bytes of entropy; 24
    // words are 264 bits, 8 of checksum and 32 bytes.
    const std::size_t checkBits = totalBits / 33;
    const std::size_t entropySize = (totalBits - checkBits) / 8;
    SecretBytes bits(entropySize + 1);
    for (std::size_t i = 0; i < totalBits; ++i) {
      if ((indices[i / 11] >> (10 - i % 11)) & 1)
        bits[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
    const Hash256 check = sha256(bits.view().first(entropySize));
    // Compares only the checksum bits, which sit at the top of the byte: 4 bits give the mask
    // 0xf0, 8 bits give 0xff.
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - checkBits));
    if ((check[0] & mask) == (bits[entropySize] & mask)) {
      bits.resize(entropySize);
      result = std::move(bits);
    }
  }
  // Failed phrases get here too, because a bad word clears ok instead of returning early.
  memzero(indices.data(), indices.size() * sizeof(int));
  return result;
}

bool isValidMnemonic(std::string_view text) {
  return mnemonicToEntropy(text).has_value();
}

// Only NFKD is applied, so case and spacing count: a phrase typed with capitals can pass
// isValidMnemonic and still give another seed than its normalizeMnemonic form.
SecretBytes mnemonicToSeed(std::string_view mnemonic, std::string_view passphrase) {
  const SecretString phrase = nfkd(mnemonic);
  SecretString salt("mnemonic");
  salt.append(nfkd(passphrase));
  return pbkdf2HmacSha512(phrase.bytes(), salt.bytes(), 2048, 64);
}

}  // namespace quarnel::crypto
