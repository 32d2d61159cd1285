/*
 * Encodes and verifies bech32 and bech32m text and builds segwit addresses on top. A witness
 * program passes through convertBits into 5-bit values, gets its version put in front and goes to
 * bech32Encode; decoding walks the same path backwards. Both directions share polymod, whose final
 * remainder tells the variants apart, and validProgram. Failures come back as empty optionals,
 * except that segwitScriptPubKey checks nothing and relies on a valid program.
 */
#include "crypto/bech32.h"

#include <cstring>

namespace quarnel::crypto {
namespace {

constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
// The remainder a correct text leaves in polymod under each variant.
constexpr std::uint32_t kBech32Constant = 1;
constexpr std::uint32_t kBech32mConstant = 0x2bc830a3;
constexpr std::size_t kMaxLength = 90;

// Computes the checksum remainder over the expanded hrp and the values. The encoder passes six
// zeros where the checksum will go; the decoder leaves `checksum` empty because the received one
// is still at the end of `values`.
std::uint32_t polymod(std::string_view hrp, ByteView values, ByteView checksum = {}) {
  std::uint32_t chk = 1;
  auto step = [&chk](std::uint8_t v) {
    // `chk` holds 30 bits. The five about to be shifted out choose which generator constants are
    // folded back in.
    const std::uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    if (top & 1) chk ^= 0x3b6a57b2;
    if (top & 2) chk ^= 0x26508e6d;
    if (top & 4) chk ^= 0x1ea119fa;
    if (top & 8) chk ^= 0x3d4233dd;
    if (top & 16) chk ^= 0x2a1462b3;
  };
  // The hrp goes in as its high bits, a zero, then its low five bits: "bc" becomes 3, 3, 0, 2, 3.
  for (char c : hrp) step(static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
  step(0);
  for (char c : hrp) step(static_cast<std::uint8_t>(c & 31));
  for (std::uint8_t v : values) step(v);
  for (std::uint8_t v : checksum) step(v);
  return chk;
}

std::uint32_t constantOf(Bech32Variant variant) {
  return variant == Bech32Variant::kBech32 ? kBech32Constant : kBech32mConstant;
}

// The limit of 83 is what 90 leaves after the separator and six checksum symbols. Upper case is
// refused because the checksum is taken over the lower-case form.
bool validHrp(std::string_view hrp) {
  if (hrp.empty() || hrp.size() > 83) return false;
  for (char c : hrp) {
    if (c < 33 || c > 126 || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> bech32Encode(std::string_view hrp, ByteView values,
                                        Bech32Variant variant) {
  if (!validHrp(hrp) || hrp.size() + 1 + values.size() + 6 > kMaxLength) return std::nullopt;
  // Values index the 32-symbol charset below, so a larger one would read past it.
  for (std::uint8_t v : values) {
    if (v > 31) return std::nullopt;
  }
  const std::uint8_t zeros[6] = {};
  const std::uint32_t mod = polymod(hrp, values, ByteView(zeros, 6)) ^ constantOf(variant);
  std::string out(hrp);
  out.push_back('1');
  for (std::uint8_t v : values) out.push_back(kCharset[v]);
  // Splits the 30-bit remainder into six symbols, highest first: the shift runs from 25 down to 0.
  for (int i = 0; i < 6; ++i) out.push_back(kCharset[(mod >> (5 * (5 - i))) & 31]);
  return out;
}

std::optional<Bech32Data> bech32Decode(std::string_view text) {
  if (text.size() > kMaxLength) return std::nullopt;
  bool lower = false, upper = false;
  for (char c : text) {
    if (c < 33 || c > 126) return std::nullopt;
    if (c >= 'a' && c <= 'z') lower = true;
    if (c >= 'A' && c <= 'Z') upper = true;
  }
  if (lower && upper) return std::nullopt;
  // The last "1" is the separator, since an hrp may contain that character but the data charset
  // does not.
  const std::size_t separator = text.rfind('1');
  // Requires a non-empty hrp and six symbols after the separator; removing the checksum further
  // down would otherwise wrap the size.
  if (separator == std::string_view::npos || separator == 0 || separator + 7 > text.size()) {
    return std::nullopt;
  }
  Bech32Data out;
  out.hrp.reserve(separator);
  for (char c : text.substr(0, separator)) {
    out.hrp.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  Bytes values;
  for (char c : text.substr(separator + 1)) {
    const char lowered = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    const char* p = std::strchr(kCharset, lowered);
    if (lowered == '\0' || p == nullptr) return std::nullopt;
    values.push_back(static_cast<std::uint8_t>(p - kCharset));
  }
  const std::uint32_t mod = polymod(out.hrp, values);
  if (mod == kBech32Constant) {
    out.variant = Bech32Variant::kBech32;
  } else if (mod == kBech32mConstant) {
    out.variant = Bech32Variant::kBech32m;
  } else {
    return std::nullopt;
  }
  values.resize(values.size() - 6);
  out.values = std::move(values);
  return out;
}

std::optional<Bytes> convertBits(ByteView values, int fromBits, int toBits, bool pad) {
  if (fromBits < 1 || fromBits > 8 || toBits < 1 || toBits > 8) return std::nullopt;
  std::uint32_t acc = 0;
  int bits = 0;
  const std::uint32_t maxValue = (1u << toBits) - 1;
  Bytes out;
  out.reserve(values.size() * static_cast<std::size_t>(fromBits) / toBits + 1);
  for (std::uint8_t v : values) {
    if ((v >> fromBits) != 0) return std::nullopt;
    // Keeps at most toBits - 1 pending bits plus the new ones, 12 bits when going from 8 to 5.
    acc = ((acc << fromBits) | v) & ((1u << (fromBits + toBits - 1)) - 1);
    bits += fromBits;
    while (bits >= toBits) {
      bits -= toBits;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & maxValue));
    }
  }
  // Byte 0xFF regrouped to 5 bits with padding gives 31, then 111 filled up to 28. Going back
  // without padding, those 10 bits yield 0xFF and two zero bits, which is accepted; a non-zero
  // remainder or a whole unused input group is not.
  if (pad) {
    if (bits > 0) out.push_back(static_cast<std::uint8_t>((acc << (toBits - bits)) & maxValue));
  } else if (bits >= fromBits || ((acc << (toBits - bits)) & maxValue) != 0) {
    return std::nullopt;
  }
  return out;
}

namespace {

bool validProgram(const WitnessProgram& w) {
  if (w.version < 0 || w.version > 16) return false;
  if (w.program.size() < 2 || w.program.size() > 40) return false;
  return w.version != 0 || w.program.size() == 20 || w.program.size() == 32;
}

}  // namespace

std::optional<std::string> segwitAddressEncode(std::string_view hrp,
                                               const WitnessProgram& program) {
  if (!validProgram(program)) return std::nullopt;
  std::optional<Bytes> values = convertBits(program.program, 8, 5, true);
  if (!values) return std::nullopt;
  // The version is a 5-bit value of its own, so it is added after the regrouping and not mixed
  // into the program's bits.
  values->insert(values->begin(), static_cast<std::uint8_t>(program.version));
  const Bech32Variant variant =
      program.version == 0 ? Bech32Variant::kBech32 : Bech32Variant::kBech32m;
  std::optional<std::string> address = bech32Encode(hrp, *values, variant);
  // The finished address must decode under the same hrp before it is handed out.
  if (!address || !segwitAddressDecode(hrp, *address)) return std::nullopt;
  return address;
}

std::optional<WitnessProgram> segwitAddressDecode(std::string_view hrp, std::string_view address) {
  std::optional<Bech32Data> data = bech32Decode(address);
  // The decoded hrp is lower case and compared exactly, so an upper-case `hrp` argument never
  // matches. The empty test guards the read of the version.
  if (!data || data->hrp != hrp || data->values.empty()) return std::nullopt;
  WitnessProgram out;
  out.version = data->values[0];
  const Bech32Variant expected =
      out.version == 0 ? Bech32Variant::kBech32 : Bech32Variant::kBech32m;
  if (data->variant != expected) return std::nullopt;
  std::optional<Bytes> program = convertBits(ByteView(data->values).subspan(1), 5, 8, false);
  if (!program) return std::nullopt;
  out.program = std::move(*program);
  if (!validProgram(out)) return std::nullopt;
  return out;
}

Bytes segwitScriptPubKey(const WitnessProgram& program) {
  Bytes script;
  script.reserve(program.program.size() + 2);
  // Version 1 becomes 0x51 and version 16 becomes 0x60; version 0 has an opcode outside that run.
  script.push_back(program.version == 0 ? 0x00 : static_cast<std::uint8_t>(0x50 + program.version));
  // A valid program has at most 40 bytes, short enough for the length byte to act as the push
  // opcode itself.
  script.push_back(static_cast<std::uint8_t>(program.program.size()));
  script.insert(script.end(), program.program.begin(), program.program.end());
  return script;
}

}  // namespace quarnel::crypto
