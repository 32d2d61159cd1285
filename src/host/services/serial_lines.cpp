#include "host/services/serial_lines.h"

namespace quarnel::host {
namespace {

void appendReplacement(std::string& out) {
  out += "\xEF\xBF\xBD";
}

}  // namespace

std::string decodeLine(std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  std::string out;
  out.reserve(bytes.size());
  auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char lead = at(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Expected length and the allowed range of the second byte (no overlongs, no surrogates,
    // nothing above U+10FFFF); an invalid sequence is replaced by one U+FFFD per maximal subpart.
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      appendReplacement(out);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool complete = true;
    for (size_t k = 1; k < length; ++k, ++j) {
      unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (j >= bytes.size() || at(j) < lo || at(j) > hi) {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(bytes.substr(i, length));
    } else {
      appendReplacement(out);
    }
    i = j;
  }
  return out;
}

}  // namespace quarnel::host
