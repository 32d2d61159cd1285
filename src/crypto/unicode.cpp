#include "crypto/unicode.h"

#include <utf8proc.h>

#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/translate.h"

namespace quarnel::crypto {
namespace {

// utf8proc_map would leave the text in freed memory; doing its two steps in a wiping buffer
// keeps passwords and phrases out of the heap.
SecretString normalize(std::string_view text, int options) {
  const auto flags = static_cast<utf8proc_option_t>(options);
  const auto* input = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto length = static_cast<utf8proc_ssize_t>(text.size());
  const utf8proc_ssize_t needed = utf8proc_decompose(input, length, nullptr, 0, flags);
  if (needed < 0) throw UserError(translate("Недійсний текст UTF-8"));
  std::vector<utf8proc_int32_t, WipingAllocator<utf8proc_int32_t>> buffer(
      static_cast<std::size_t>(needed) + 1);
  const utf8proc_ssize_t count = utf8proc_decompose(input, length, buffer.data(), needed, flags);
  if (count < 0 || count > needed) throw UserError(translate("Недійсний текст UTF-8"));
  // Re-encodes in place as UTF-8 (never longer than 4 bytes per code point) after composing.
  const utf8proc_ssize_t bytes = utf8proc_reencode(buffer.data(), count, flags);
  if (bytes < 0) throw UserError(translate("Недійсний текст UTF-8"));
  return SecretString(std::string_view(reinterpret_cast<const char*>(buffer.data()),
                                       static_cast<std::size_t>(bytes)));
}

}  // namespace

SecretString nfkc(std::string_view text) {
  return normalize(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT);
}

SecretString nfkd(std::string_view text) {
  return normalize(text, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);
}

}  // namespace quarnel::crypto
