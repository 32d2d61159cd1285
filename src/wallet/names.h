#pragma once
// The short texts a user types that the wallet stores and shows again: names of wallets and of
// address-book entries, and the API keys that go into request headers. Each is checked once,
// where it is stored, so that nothing stored can break a screen or a request later.

#include <cstddef>
#include <string_view>

namespace quarnel {

/// The longest name, in UTF-16 code units as the page's name fields count them.
inline constexpr std::size_t kMaxNameLength = 40;
/// The longest API key of a service.
inline constexpr std::size_t kMaxApiKeyLength = 200;

/// Raises UserError naming `field` when `name` is longer than kMaxNameLength, is not UTF-8, or
/// holds a control character (U+0000–U+001F, U+007F–U+009F) or a bidirectional embedding,
/// override or isolate (U+202A–U+202E, U+2066–U+2069), which would make a name show as another.
void checkName(std::string_view name, std::string_view field);

/// Raises UserError naming `field` unless `key` is 1 to kMaxApiKeyLength visible ASCII characters
/// (0x21–0x7E), the characters an HTTP header value carries safely.
void checkApiKey(std::string_view key, std::string_view field);

}  // namespace quarnel
