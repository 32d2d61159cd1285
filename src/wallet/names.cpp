/*
 * Validates user-typed names and API keys before they are stored, throwing a UserError that names
 * the field. checkName decodes UTF-8 one code point at a time, rejecting bad sequences and
 * unwanted characters while counting UTF-16 units; checkApiKey needs only a byte range and a
 * length.
 */
#include "wallet/names.h"

#include <optional>
#include <string>

#include "core/errors.h"
#include "core/translate.h"

namespace quarnel {
namespace {

// The code point of the well-formed UTF-8 sequence at `pos`, advancing `pos`; nothing for a
// malformed, overlong or surrogate sequence.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  // The lead byte's high bits give the length: 0xD0 >> 5 is 6, so two bytes. A stray continuation
  // byte such as 0x80 matches no case and gives 0.
  const std::size_t len = b0 < 0x80         ? 1
                          : (b0 >> 5) == 6  ? 2
                          : (b0 >> 4) == 14 ? 3
                          : (b0 >> 3) == 30 ? 4
                                            : 0;
  if (len == 0 || text.size() - pos < len) return std::nullopt;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = c << 6 | (b & 0x3F);
  }
  // The least code point each length may encode, indexed by length. The overlong pair C0 AF
  // decodes to 0x2F, below 0x80, and is refused.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  pos += len;
  return c;
}

bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Embeddings and overrides (LRE, RLE, PDF, LRO, RLO) and isolates (LRI, RLI, FSI, PDI).
bool isBidiControl(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

void checkName(std::string_view name, std::string_view field) {
  const std::string fieldName(field);
  std::size_t units = 0;
  // The loop has no increment because nextCodePoint advances `pos`; on failure it does not, but
  // the throw below ends the loop. An empty name passes.
  for (std::size_t pos = 0; pos < name.size();) {
    const std::optional<char32_t> c = nextCodePoint(name, pos);
    if (!c || isControl(*c) || isBidiControl(*c))
      throw UserError(translate(
          "{0}: лише друковані символи, без керівних і знаків напрямку тексту", {fieldName}));
    // Code points from U+10000 take a surrogate pair, so 20 emoji such as U+1F600 fill the 40
    // units and a 21st is refused.
    units += *c >= 0x10000 ? 2 : 1;
    if (units > kMaxNameLength)
      throw UserError(translate("{0}: не більше {1} символів", {fieldName, kMaxNameLength}));
  }
}

void checkApiKey(std::string_view key, std::string_view field) {
  bool visible = !key.empty() && key.size() <= kMaxApiKeyLength;
  // Bytes above 0x7F fail whether char is signed or not: they are either negative or greater than
  // 0x7E.
  for (char c : key) visible = visible && c >= 0x21 && c <= 0x7E;
  if (!visible)
    throw UserError(
        translate("{0}: від 1 до {1} видимих символів ASCII, без пробілів і керівних символів",
                  {std::string(field), kMaxApiKeyLength}));
}

}  // namespace quarnel
