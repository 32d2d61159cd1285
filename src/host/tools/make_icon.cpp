// Build-time tool: draws the application icon (a plain mark for a prebuilt interface without icons)
// and writes it as an RGBA PNG of the given size.
//
//   quarnel_make_icon OUT.png SIZE

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Channels on the 0 to 255 scale, kept as doubles so that samples can be blended and summed before
// they are rounded once per pixel.
struct Rgb {
  double r, g, b;
};

constexpr Rgb kBackground{0x0a, 0x0b, 0x10};
constexpr Rgb kTop{0x4f, 0xd1, 0xc5};
constexpr Rgb kBottom{0x6c, 0x8c, 0xff};

// Shapes in unit coordinates, y downwards.
bool inRoundedSquare(double x, double y) {
  constexpr double r = 0.2;
  // Distances to the inner square from r to 1 - r, zero within it, so only the corners are
  // rounded. At (0.05, 0.05) both are 0.15 and the sum 0.045 exceeds 0.04: outside. At (0.05, 0.5)
  // the sum is 0.0225: inside.
  double dx = std::max({r - x, 0.0, x - (1 - r)});
  double dy = std::max({r - y, 0.0, y - (1 - r)});
  return x >= 0 && x <= 1 && y >= 0 && y <= 1 && dx * dx + dy * dy <= r * r;
}

bool inMark(double x, double y) {
  double d = std::hypot(x - 0.5, y - 0.47);
  if (d >= 0.20 && d <= 0.30) return true;
  // The tail: a segment with round caps.
  constexpr double ax = 0.60, ay = 0.62, bx = 0.78, by = 0.82, half = 0.045;
  double vx = bx - ax, vy = by - ay;
  // The place of the nearest point on the segment, 0 at a and 1 at b. The clamp makes points past
  // an end measure from that end, which forms the caps.
  double t = std::clamp(((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
  return std::hypot(x - (ax + t * vx), y - (ay + t * vy)) <= half;
}

std::vector<uint8_t> draw(int size) {
  constexpr int kSamples = 4;
  std::vector<uint8_t> rgba(size_t(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;  // premultiplied sums
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples sit at the centres of a 4 by 4 grid, at 0.125, 0.375, 0.625 and 0.875 of the
          // pixel's width.
          double x = (px + (sx + 0.5) / kSamples) / size;
          double y = (py + (sy + 0.5) / kSamples) / size;
          if (!inRoundedSquare(x, y)) continue;
          Rgb c = kBackground;
          if (inMark(x, y))
            c = {kTop.r + (kBottom.r - kTop.r) * y, kTop.g + (kBottom.g - kTop.g) * y,
                 kTop.b + (kBottom.b - kTop.b) * y};
          r += c.r, g += c.g, b += c.b, a += 1;
        }
      }
      uint8_t* out = &rgba[(size_t(py) * size + px) * 4];
      // Divides by the covered samples, not all 16, because PNG colour is not premultiplied;
      // otherwise edges would darken. With 4 of 16 covered, alpha is 63.75, rounded to 64.
      // Uncovered pixels keep their initial zeros and avoid a division by zero.
      if (a > 0) {
        out[0] = uint8_t(std::lround(r / a));
        out[1] = uint8_t(std::lround(g / a));
        out[2] = uint8_t(std::lround(b / a));
      }
      out[3] = uint8_t(std::lround(255 * a / (kSamples * kSamples)));
    }
  }
  return rgba;
}

// Inverting at both ends lets an earlier result be passed as crc to continue over more data.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

// Most significant byte first, the order both PNG and the zlib checksum use.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// The length counts the data alone but the CRC also covers the type, so start is taken after the
// length is written.
void chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  put32(png, uint32_t(data.size()));
  size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put32(png, crc32(&png[start], png.size() - start));
}

// A zlib stream of stored (uncompressed) deflate blocks; the asset table compresses it anyway.
std::vector<uint8_t> zlibStored(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out = {0x78, 0x01};
  size_t pos = 0;
  // Runs at least once, so empty input still gets a final block. The 16-bit length limits a block
  // to 65535 bytes: 70000 bytes become 65535 and 4465, and only the second is marked last.
  do {
    size_t n = std::min<size_t>(65535, raw.size() - pos);
    bool last = pos + n == raw.size();
    out.push_back(last ? 1 : 0);
    // The length goes low byte first, then its complement: 4465 is 0x1171 and gives 71 11 8e ee.
    out.push_back(uint8_t(n));
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(~n));
    out.push_back(uint8_t(~n >> 8));
    out.insert(out.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
  } while (pos < raw.size());
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    // Adler-32 of the uncompressed bytes; reducing at each step keeps both sums within 16 bits,
    // ready to be packed into one word.
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put32(out, (b << 16) | a);
  return out;
}

std::vector<uint8_t> encodePng(int size, const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> header;
  put32(header, uint32_t(size));
  put32(header, uint32_t(size));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  chunk(png, "IHDR", header);
  std::vector<uint8_t> rows;
  rows.reserve(rgba.size() + size);
  for (int y = 0; y < size; ++y) {
    rows.push_back(0);  // filter: none
    rows.insert(rows.end(), rgba.begin() + size_t(y) * size * 4,
                rgba.begin() + size_t(y + 1) * size * 4);
  }
  chunk(png, "IDAT", zlibStored(rows));
  chunk(png, "IEND", {});
  return png;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quarnel_make_icon OUT.png SIZE\n";
    return 2;
  }
  int size = std::atoi(argv[2]);
  // Text that is not a number becomes 0 and is refused here too. At 4096 the pixels take 64 MiB,
  // which fits the 32-bit chunk length.
  if (size < 16 || size > 4096) {
    std::cerr << "quarnel_make_icon: size must be 16..4096\n";
    return 2;
  }
  auto png = encodePng(size, draw(size));
  std::filesystem::path out = argv[1], tmp = out;
  // The image is written beside the target and renamed over it at the end, so a failed write
  // leaves an existing file as it was. The inner scope closes the stream before the rename.
  tmp += ".tmp";
  {
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    if (!file.flush()) {
      std::cerr << "quarnel_make_icon: cannot write " << tmp << "\n";
      return 1;
    }
  }
  std::filesystem::rename(tmp, out);
  return 0;
}
