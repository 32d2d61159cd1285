#pragma once
// RIPEMD-160 and Bitcoin's HASH160.

#include "crypto/bytes.h"

namespace quarnel::crypto {

/// RIPEMD-160 of `data`.
[[nodiscard]] Hash160 ripemd160(ByteView data);
/// RIPEMD-160 of SHA-256 of `data` (key hashes, BIP32 fingerprints).
[[nodiscard]] Hash160 hash160(ByteView data);

}  // namespace quarnel::crypto
