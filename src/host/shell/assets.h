#pragma once
// The interface files compiled into the executable, and how requests of the app scheme map
// onto them.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::host {

/// The scheme and origin the pages are served under.
inline constexpr std::string_view kAppScheme = "quarnel";
inline constexpr std::string_view kAppOrigin = "quarnel://app";
inline constexpr std::string_view kStartPage = "quarnel://app/index.html";

struct EmbeddedAsset {
  const char* path;  // "/index.html"
  const char* mime;
  const unsigned char* data;  // brotli
  std::size_t size;
  std::size_t rawSize;
};

/// The table generated at build time, sorted by path.
[[nodiscard]] std::span<const EmbeddedAsset> embeddedAssets();

/// The entry of `table` (sorted by path) served at `path`, or null.
[[nodiscard]] const EmbeddedAsset* findAsset(std::span<const EmbeddedAsset> table,
                                             std::string_view path);

/// The uncompressed bytes of `asset`; throws std::runtime_error when they do not decode to
/// exactly the recorded size.
[[nodiscard]] std::string decompress(const EmbeddedAsset& asset);

/// The asset path that a request for `uri` names ("quarnel://app/" gives "/index.html"; query
/// and fragment dropped), or nothing when `uri` is not of the app origin.
[[nodiscard]] std::optional<std::string> assetPathOf(std::string_view uri);

/// Whether `uri` belongs to the app origin (the only place the view may navigate to).
[[nodiscard]] bool isAppUri(std::string_view uri);

}  // namespace quarnel::host
