#pragma once
// Bech32 (BIP173) and bech32m (BIP350), and segwit addresses on top of them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace quarnel::crypto {

enum class Bech32Variant { kBech32, kBech32m };

/// A decoded bech32 string: lower-case human-readable part and 5-bit data values (the
/// checksum removed).
struct Bech32Data {
  std::string hrp;
  Bytes values;
  Bech32Variant variant = Bech32Variant::kBech32;
};

/// Bech32 or bech32m text of `hrp` (lower case, 1..83 characters 33..126) and 5-bit `values`;
/// nothing when the hrp or a value is out of range or the result exceeds 90 characters.
[[nodiscard]] std::optional<std::string> bech32Encode(std::string_view hrp, ByteView values,
                                                      Bech32Variant variant);
/// Decodes bech32 or bech32m text (at most 90 characters, not mixed case, checksum of either
/// variant); nothing for anything else.
[[nodiscard]] std::optional<Bech32Data> bech32Decode(std::string_view text);
/// Regroups bits, e.g. 8 → 5 (`pad` true) or 5 → 8 (`pad` false, leftover bits must be zero
/// and fewer than `fromBits`); nothing when a value does not fit or the leftovers are wrong.
[[nodiscard]] std::optional<Bytes> convertBits(ByteView values, int fromBits, int toBits, bool pad);

/// A witness version (0..16) and program (2..40 bytes; 20 or 32 for version 0).
struct WitnessProgram {
  int version = 0;
  Bytes program;
};

/// The segwit address of a witness program under `hrp` ("bc", "tb"): bech32 for version 0,
/// bech32m above; nothing when the version or program length breaks the rules.
[[nodiscard]] std::optional<std::string> segwitAddressEncode(std::string_view hrp,
                                                             const WitnessProgram& program);
/// The witness program of a segwit address that must carry `hrp`; nothing for a wrong hrp,
/// variant (bech32 for v0, bech32m for v1+), version, program length or padding.
[[nodiscard]] std::optional<WitnessProgram> segwitAddressDecode(std::string_view hrp,
                                                                std::string_view address);
/// The output script of a witness program: OP_0 or OP_1..OP_16, then a push of the program.
[[nodiscard]] Bytes segwitScriptPubKey(const WitnessProgram& program);

}  // namespace quarnel::crypto
