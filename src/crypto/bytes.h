#pragma once
// Byte containers of the crypto module: the engine's Bytes and ByteView, and fixed-size digests.

#include <array>
#include <cstdint>

#include "core/hex.h"

namespace quarnel::crypto {

using quarnel::asBytes;
using quarnel::Bytes;
using quarnel::ByteView;
using Hash160 = std::array<std::uint8_t, 20>;
using Hash256 = std::array<std::uint8_t, 32>;
using Hash512 = std::array<std::uint8_t, 64>;

}  // namespace quarnel::crypto
