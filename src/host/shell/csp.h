#pragma once
// The content security policy sent with every page of the app.

#include <span>
#include <string>
#include <string_view>

namespace quarnel::host {

/// The CSP source expression "'sha256-<base64>'" of a script's exact text.
[[nodiscard]] std::string scriptHashSource(std::string_view script);

/// The policy: the page reaches its own embedded files only, connects nowhere (the bridge is
/// a WebKit message handler, not a network endpoint), and runs its own scripts and the
/// host's `injectedScripts`.
[[nodiscard]] std::string contentSecurityPolicy(std::span<const std::string> injectedScripts);

}  // namespace quarnel::host
