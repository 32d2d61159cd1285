/*
 * Draws a text as a QR code in one SVG string, with libqrencode choosing the modules. The input is
 * checked before the encoder runs; the module grid is then scanned row by row, and neighbouring
 * dark modules are gathered into runs that share one path over a white square.
 */
#include "services/qr_svg.h"

#include <qrencode.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace quarnel {

namespace {

constexpr int kUnit = 10;
constexpr int kQuietModules = 1;

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::string qrSvg(std::string_view text) {
  if (text.empty()) throw std::invalid_argument("a QR code needs a text");
  const std::string owned(text);
  // The encoder reads a C string, so a NUL inside would cut the text short and give a code for
  // something else.
  if (owned.find('\0') != std::string::npos)
    throw std::invalid_argument("a QR code text cannot hold a NUL character");
  // Version 0 lets the encoder take the smallest that fits; case-sensitive 8-bit input, which
  // it splits into numeric and alphanumeric runs where that is shorter.
  std::unique_ptr<QRcode, QrFree> code(
      QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
  if (!code) throw std::invalid_argument("the text is too long for a QR code");
  const int width = code->width;
  // The quiet zone counts on both sides: 21 modules give (21 + 2) * 10 = 230 units.
  const int side = (width + 2 * kQuietModules) * kUnit;
  std::string path;
  path.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(width) * 4);
  for (int y = 0; y < width; ++y) {
    int x = 0;
    while (x < width) {
      // Bit 0 of each byte is the module's colour (1 = dark).
      if (!(code->data[y * width + x] & 1)) {
        ++x;
        continue;
      }
      int run = x;
      while (run < width && (code->data[y * width + run] & 1)) ++run;
      // One closed rectangle per run: three dark modules from x = 0 in row 0 give "M10
      // 10h30v10h-30z".
      path += "M" + std::to_string((x + kQuietModules) * kUnit) + " " +
              std::to_string((y + kQuietModules) * kUnit) + "h" +
              std::to_string((run - x) * kUnit) + "v" + std::to_string(kUnit) + "h-" +
              std::to_string((run - x) * kUnit) + "z";
      x = run;
    }
  }
  const std::string s = std::to_string(side);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + s + " " + s + "\" width=\"" +
         s + "\" height=\"" + s + "\" shape-rendering=\"crispEdges\"><rect width=\"" + s +
         "\" height=\"" + s + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"" + path + "\"/></svg>";
}

}  // namespace quarnel
