#pragma once
// The program's identity, shared by the window, quarnel-cli and the package.

namespace quarnel::app {

inline constexpr const char* kProductName = "Quarnel";
inline constexpr const char* kVersion = "0.5.1";
/// Names the per-user data folder, the desktop entry and the D-Bus name of the running window.
inline constexpr const char* kAppId = "app.ostrafell.desktop";
inline constexpr const char* kDescription = "Hot + cold (ESP32) crypto wallet";

}  // namespace quarnel::app
