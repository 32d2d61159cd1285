/*
 * Finds compiled-in files by path, unpacks them with Brotli and maps app URIs to paths;
 * assetPathOf yields the path that findAsset looks up.
 */
#include "host/shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace quarnel::host {

const EmbeddedAsset* findAsset(std::span<const EmbeddedAsset> table, std::string_view path) {
  // The binary search needs the table in byte order of path; an unsorted table would hide entries.
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

std::string decompress(const EmbeddedAsset& asset) {
  std::string out(asset.rawSize, '\0');
  // Goes in as the buffer's capacity and comes back as the decoded length, so a short result is
  // caught too.
  size_t size = out.size();
  // The decoder wants a non-null output buffer even for an empty file.
  uint8_t empty = 0;
  uint8_t* buffer = out.empty() ? &empty : reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(asset.size, asset.data, &size, buffer) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.rawSize)
    throw std::runtime_error(std::string("embedded asset does not decode: ") + asset.path);
  return out;
}

std::optional<std::string> assetPathOf(std::string_view uri) {
  std::string prefix = std::string(kAppOrigin) + "/";
  if (!uri.starts_with(prefix)) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size() - 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest == "/") return "/index.html";
  return std::string(rest);
}

bool isAppUri(std::string_view uri) {
  return assetPathOf(uri).has_value();
}

}  // namespace quarnel::host
