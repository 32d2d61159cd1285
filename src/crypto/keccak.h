#pragma once
// Keccak-256 as Ethereum uses it: the original Keccak padding (0x01), not SHA3-256.

#include "crypto/bytes.h"

namespace quarnel::crypto {

/// Keccak-256 of `data` (Ethereum addresses, transaction hashes, event topics).
[[nodiscard]] Hash256 keccak256(ByteView data);

}  // namespace quarnel::crypto
