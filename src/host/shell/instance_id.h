#pragma once
// The name under which a running window answers on the session bus: one per data folder, so
// that a second start on the same folder hands over to the window that has it open, while
// runs on other folders (a devnet run, the end-to-end tests) stay apart.

#include <filesystem>
#include <string>

namespace quarnel::host {

/// `appId` itself for the user's own folder `defaultDir`; for any other folder, `appId` with
/// ".data_" and 16 hex digits of the SHA-256 of the folder's absolute, normalised path (a
/// valid D-Bus name element). Two spellings of one folder ("x", "./x/", a link to it) give
/// one name.
[[nodiscard]] std::string instanceId(const std::string& appId, const std::filesystem::path& dataDir,
                                     const std::filesystem::path& defaultDir);

}  // namespace quarnel::host
