#include "host/shell/instance_id.h"

#include <system_error>

#include "core/hex.h"
#include "crypto/hash.h"

namespace quarnel::host {

namespace {

std::filesystem::path resolved(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec) absolute = folder;
  // Resolves the links of the part that exists; a folder made later keeps its spelled name.
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) canonical = absolute;
  canonical = canonical.lexically_normal();
  // "/a/b/" and "/a/b" are one folder.
  if (canonical.has_relative_path() && !canonical.has_filename())
    canonical = canonical.parent_path();
  return canonical;
}

}  // namespace

std::string instanceId(const std::string& appId, const std::filesystem::path& dataDir,
                       const std::filesystem::path& defaultDir) {
  std::filesystem::path folder = resolved(dataDir);
  if (folder == resolved(defaultDir)) return appId;
  const std::string& text = folder.native();
  auto digest = crypto::sha256(asBytes(text));
  return appId + ".data_" + toHex(ByteView(digest.data(), 8));
}

}  // namespace quarnel::host
