/*
 * Turns URL text into a Url or refuses it, and writes a Url back as text. parseUrl cuts the text
 * into scheme, authority, path and query and has the helpers above it check the parts; the first
 * refusal ends the parse. resolveUrl combines a base and a reference into absolute text and sends
 * that through parseUrl, so redirect targets meet the same rules as direct ones. Order matters:
 * plainPath looks only for encoded backslashes, because plainText has already refused raw ones.
 */
#include "host/services/url.h"

#include <charconv>
#include <vector>

namespace quarnel::host {
namespace {

// ASCII only, so the result does not depend on the locale as that of std::tolower does.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Printable ASCII only: no space, control character, DEL or byte above 0x7F anywhere, and no
// backslash, which some parsers read as a slash.
bool plainText(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '\\') return false;
  }
  return true;
}

// Every "%" must start a two-digit escape.
bool wellFormedEscapes(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // For "%4" at the end, i + 2 equals size(), so the escape is refused before text[i + 2] is
    // read.
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Takes names and dotted IPv4 addresses alike, with labels of 1 to 63 characters. `host` is
// written only once the whole text has passed, in lower case, so that isLoopbackHost can compare
// it directly.
bool parseHostName(std::string_view text, std::string& host) {
  if (text.empty() || text.size() > 253) return false;
  size_t labelLength = 0;
  for (char c : text) {
    if (c == '.') {
      if (labelLength == 0) return false;  // empty label: leading dot or ".."
      labelLength = 0;
      continue;
    }
    if (!(isAlpha(c) || isDigit(c) || c == '-')) return false;
    if (++labelLength > 63) return false;
  }
  if (labelLength == 0) return false;  // trailing dot
  host.clear();
  for (char c : text) host.push_back(lower(c));
  return true;
}

bool parseIpv6(std::string_view text, std::string& host) {
  // Eight groups of four hex digits and seven colons make 39 characters.
  if (text.empty() || text.size() > 39) return false;
  for (char c : text)
    if (!(isHex(c) || c == ':')) return false;  // no zone ids, no embedded IPv4
  host.clear();
  for (char c : text) host.push_back(lower(c));
  return true;
}

// A leading zero is refused, so a port has one spelling. Five digits give at most 99999, which
// fits an int, so from_chars cannot overflow and only the range is left to check.
bool parsePort(std::string_view text, int& port) {
  if (text.empty() || text.size() > 5 || text[0] == '0') return false;
  for (char c : text)
    if (!isDigit(c)) return false;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}

// Refuses what a server could decode into a different path than the one checked: dot
// segments, and encoded dots, slashes, backslashes and NULs.
bool plainPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  for (size_t i = 0; i + 2 < path.size(); ++i) {
    if (path[i] != '%') continue;
    // In the refused escapes only the second digit can be a letter, so lowering it alone covers
    // both %2E and %2e.
    char a = path[i + 1], b = lower(path[i + 2]);
    if ((a == '2' && (b == 'e' || b == 'f')) || (a == '5' && b == 'c') || (a == '0' && b == '0'))
      return false;
  }
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

// RFC 3986 section 5.2.4, for relative redirect targets.
std::string removeDotSegments(std::string_view input) {
  // Used as a stack: "/a/b/../c" pushes a and b, pops b, pushes c and gives "/a/c". A ".." on an
  // empty stack is ignored, so the path cannot climb above the root.
  std::vector<std::string_view> out;
  size_t start = 1;  // input begins with "/"
  bool trailingSlash = false;
  while (start <= input.size()) {
    size_t end = input.find('/', start);
    bool last = end == std::string_view::npos;
    if (last) end = input.size();
    std::string_view segment = input.substr(start, end - start);
    if (segment == ".") {
      // A dot segment at the very end leaves a slash behind: "/a/b/.." becomes "/a/".
      trailingSlash = last;
    } else if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailingSlash = last;
    } else {
      out.push_back(segment);
      trailingSlash = false;
    }
    start = end + 1;
  }
  std::string path;
  for (auto segment : out) {
    path += '/';
    path += segment;
  }
  if (trailingSlash || path.empty()) path += '/';
  return path;
}

}  // namespace

std::string Url::origin() const {
  // Appended piece by piece: gcc 12 warns falsely (-Wrestrict) about "x" + std::string.
  std::string text = scheme;
  text += "://";
  // parseHostName refuses colons, so one in the host means an IPv6 literal, which needs its
  // brackets back to keep the address apart from the port.
  bool literal = host.find(':') != std::string::npos;
  if (literal) text += '[';
  text += host;
  if (literal) text += ']';
  if (port != defaultPort()) {
    text += ':';
    text += std::to_string(port);
  }
  return text;
}

std::string Url::text() const {
  std::string text = origin();
  text += path;
  if (query) {
    text += '?';
    text += *query;
  }
  return text;
}

bool isLoopbackHost(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

std::optional<Url> parseUrl(std::string_view text) {
  // Cut before the checks, so the fragment's characters cannot cause a refusal and an "@" or "/"
  // in it cannot shift the authority.
  if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
  if (!plainText(text)) return std::nullopt;

  Url url;
  size_t colon = text.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  for (char c : text.substr(0, colon)) url.scheme.push_back(lower(c));
  if (url.scheme != "https" && url.scheme != "http") return std::nullopt;
  std::string_view rest = text.substr(colon + 3);

  size_t authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  // substr(npos) would throw, so text ending with the authority gets an empty rest; its path
  // becomes "/" below.
  rest = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos ||
      authority.find('%') != std::string_view::npos)
    return std::nullopt;

  std::string_view portText;
  // Tells "host" from "host:", whose empty port text parsePort refuses instead of the default port
  // being used.
  bool hasPort = false;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos || !parseIpv6(authority.substr(1, close - 1), url.host))
      return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    size_t portColon = authority.find(':');
    if (!parseHostName(authority.substr(0, portColon), url.host)) return std::nullopt;
    if (portColon != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(portColon + 1);
    }
  }
  url.port = url.defaultPort();
  if (hasPort && !parsePort(portText, url.port)) return std::nullopt;

  size_t questionMark = rest.find('?');
  std::string_view path = rest.substr(0, questionMark);
  url.path = path.empty() ? "/" : std::string(path);
  if (questionMark != std::string_view::npos)
    url.query = std::string(rest.substr(questionMark + 1));
  if (!plainPath(url.path) || !wellFormedEscapes(url.path)) return std::nullopt;
  if (url.query && !wellFormedEscapes(*url.query)) return std::nullopt;
  return url;
}

std::optional<Url> resolveUrl(const Url& base, std::string_view reference) {
  if (auto hash = reference.find('#'); hash != std::string_view::npos)
    reference = reference.substr(0, hash);
  if (reference.empty() || !plainText(reference)) return std::nullopt;

  size_t schemeEnd = reference.find(':');
  size_t firstDelimiter = reference.find_first_of("/?");
  if (schemeEnd != std::string_view::npos && schemeEnd > 0 && schemeEnd < firstDelimiter) {
    for (char c : reference.substr(0, schemeEnd))
      if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    return parseUrl(reference);
  }
  if (reference.starts_with("//")) return parseUrl(base.scheme + ":" + std::string(reference));

  std::string path, query;
  bool hasQuery = false;
  size_t questionMark = reference.find('?');
  std::string_view referencePath = reference.substr(0, questionMark);
  if (questionMark != std::string_view::npos) {
    hasQuery = true;
    query = std::string(reference.substr(questionMark + 1));
  }
  if (referencePath.empty()) {
    path = base.path;
  } else if (referencePath[0] == '/') {
    // Only literal dot segments are resolved here; encoded ones such as "%2e%2e" survive and are
    // refused by the final parseUrl.
    path = removeDotSegments(referencePath);
  } else {
    std::string merged = base.path.substr(0, base.path.rfind('/') + 1) + std::string(referencePath);
    path = removeDotSegments(merged);
  }
  std::string text = base.origin() + path;
  if (hasQuery) text += "?" + query;
  return parseUrl(text);
}

}  // namespace quarnel::host
