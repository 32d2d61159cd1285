#pragma once
// The host's page scripts, compiled in at build time from src/host/page/.

#include <cstddef>
#include <string_view>

namespace quarnel::generated {
extern const unsigned char bridgeScript[];
extern const std::size_t bridgeScriptSize;
extern const unsigned char linkHandlerScript[];
extern const std::size_t linkHandlerScriptSize;
extern const unsigned char notificationShimScript[];
extern const std::size_t notificationShimScriptSize;
}  // namespace quarnel::generated

namespace quarnel::host::embedded {

inline std::string_view text(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

/// src/host/page/bridge.js, with the marker "@BRIDGE_TOKEN@" for the run's token.
inline std::string_view bridgeScript() {
  return text(generated::bridgeScript, generated::bridgeScriptSize);
}
/// src/host/page/link_handler.js.
inline std::string_view linkHandlerScript() {
  return text(generated::linkHandlerScript, generated::linkHandlerScriptSize);
}
/// src/host/page/notification_shim.js.
inline std::string_view notificationShimScript() {
  return text(generated::notificationShimScript, generated::notificationShimScriptSize);
}

}  // namespace quarnel::host::embedded
