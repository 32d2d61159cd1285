// Bech32/bech32m strings and segwit addresses from arbitrary text, with round trips.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/bech32.h"

using namespace quarnel::crypto;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto decoded = bech32Decode(text)) {
    // Encoding is case-normalised: a valid string comes back in lower case.
    const auto again = bech32Encode(decoded->hrp, decoded->values, decoded->variant);
    if (!again || *again != lower(text)) std::abort();
  }
  for (const char* hrp : {"bc", "tb"}) {
    if (const auto program = segwitAddressDecode(hrp, text)) {
      const auto again = segwitAddressEncode(hrp, *program);
      if (!again || *again != lower(text)) std::abort();
      if (segwitScriptPubKey(*program).size() != program->program.size() + 2) std::abort();
    }
  }

  // Bytes as a witness program: whatever encodes must decode to the same program.
  if (size >= 1) {
    const WitnessProgram program{data[0] % 17, Bytes(data + 1, data + size)};
    if (const auto address = segwitAddressEncode("bc", program)) {
      const auto back = segwitAddressDecode("bc", *address);
      if (!back || back->version != program.version || back->program != program.program) {
        std::abort();
      }
    }
    const auto fives = convertBits(ByteView(data, size), 8, 5, true);
    if (!fives) std::abort();
    const auto eights = convertBits(*fives, 5, 8, false);
    if (!eights || *eights != Bytes(data, data + size)) std::abort();
  }
  return 0;
}
