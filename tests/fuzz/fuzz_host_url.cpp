// The HTTP client's URL parser and redirect resolution (redirect targets come from servers),
// and the decoding of device lines (bytes from the board).
//
// The fuzz build has no desktop host, so the three small sources, which need nothing but the
// standard library and the network table, are compiled into this target directly.
#include <cstdint>
#include <cstdlib>

#include "host/services/http_scope.cpp"
#include "host/services/serial_lines.cpp"
#include "host/services/url.cpp"

namespace {

using quarnel::host::parseUrl;
using quarnel::host::Url;

bool validUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// A canonical URL parses back to itself.
void checkCanonical(const Url& url) {
  auto again = parseUrl(url.text());
  if (!again || again->text() != url.text()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  static const quarnel::host::HttpScope scope = quarnel::host::HttpScope::configured();
  if (auto url = parseUrl(text)) {
    checkCanonical(*url);
    if (scope.admits(*url) && url->scheme != "https") std::abort();
  }
  static const Url base = *parseUrl("https://api.ostrafell.app/api/a/b?q=1");
  if (auto target = quarnel::host::resolveUrl(base, text)) checkCanonical(*target);

  std::string line = quarnel::host::decodeLine(text);
  if (!validUtf8(line) || (!line.empty() && line.back() == '\r')) std::abort();
  return 0;
}
