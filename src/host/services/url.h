#pragma once
// A strict parser for the http and https URLs the HTTP client sends. Anything a server, proxy or
// curl could read differently from us (user information, encoded or non-ASCII host names, dot
// segments, encoded slashes) is refused, so the allow-list decides on what is really reached.

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::host {

struct Url {
  std::string scheme;                ///< "http" or "https"
  std::string host;                  ///< lower case; an IPv6 literal without its brackets
  int port = 0;                      ///< the effective port (443 or 80 when the URL names none)
  std::string path;                  ///< begins with "/"
  std::optional<std::string> query;  ///< the text after "?", when there is a "?"

  /// The URL in canonical form (lower-case scheme and host, default port left out, no fragment).
  [[nodiscard]] std::string text() const;
  /// scheme://host[:port], as text() writes it.
  [[nodiscard]] std::string origin() const;
  /// The scheme's default port: 443 for https, 80 for http.
  [[nodiscard]] int defaultPort() const { return scheme == "https" ? 443 : 80; }
};

/// Parses an absolute http or https URL; nothing when it is malformed or holds anything this
/// client refuses (see above). A fragment is dropped: it is never sent.
[[nodiscard]] std::optional<Url> parseUrl(std::string_view text);

/// Resolves a redirect's Location against the URL that sent it (absolute, scheme-relative,
/// absolute-path, query-only or relative reference); nothing when the result is refused.
[[nodiscard]] std::optional<Url> resolveUrl(const Url& base, std::string_view reference);

/// Whether `host` names this machine's loopback interface: "localhost", "127.0.0.1" or "::1".
[[nodiscard]] bool isLoopbackHost(std::string_view host);

}  // namespace quarnel::host
