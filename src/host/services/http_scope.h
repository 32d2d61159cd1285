#pragma once
// Which URLs the HTTP client may reach: the allow-list of the network table's services, or, on
// a devnet, its one origin. Checked before any byte is sent and again for every redirect.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chains/endpoints.h"
#include "host/services/url.h"

namespace quarnel::host {

/// The refusal text: "url not allowed on the configured scope: " followed by the URL.
[[nodiscard]] std::string scopeRefusal(std::string_view url);

class HttpScope {
 public:
  /// A scope of exactly these rules. A plain-http rule admits only a loopback host.
  explicit HttpScope(std::vector<AllowRule> rules);
  /// The scope of the bases in force (httpAllowList of the network table).
  [[nodiscard]] static HttpScope configured();

  /// The parsed URL when `url` is well-formed and inside the scope; nothing otherwise.
  [[nodiscard]] std::optional<Url> admit(std::string_view url) const;
  /// Whether the parsed URL is inside the scope.
  [[nodiscard]] bool admits(const Url& url) const;

 private:
  std::vector<AllowRule> rules_;
};

}  // namespace quarnel::host
