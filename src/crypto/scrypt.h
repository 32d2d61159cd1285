#pragma once
// scrypt (RFC 7914) through libsodium's low-level interface.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "crypto/bytes.h"
#include "crypto/secure_buffer.h"

namespace quarnel::crypto {

/// The most working memory (128 · r · N bytes) a derivation may ask for: 1 GiB. Parameters
/// come from stored records, so a damaged record must not be able to exhaust memory.
inline constexpr std::uint64_t kScryptMaxMemory = std::uint64_t{1} << 30;

/// scrypt of `password` and `salt` with cost `N` (a power of two above 1), block size `r`,
/// parallelism `p` and `length` output bytes. Returns nothing for parameters that are
/// invalid or would need more than kScryptMaxMemory; never throws for bad parameters.
[[nodiscard]] std::optional<SecretBytes> scrypt(ByteView password, ByteView salt, std::uint64_t N,
                                                std::uint32_t r, std::uint32_t p,
                                                std::size_t length);

}  // namespace quarnel::crypto
