#pragma once
// Opening a link in the system's own handler (browser, mail client, dialler).

#include <string>
#include <string_view>

namespace quarnel {

/// Whether `url` has one of the schemes mailto, tel, http or https (any case), holds no
/// space or control character, and may be opened.
[[nodiscard]] inline bool isOpenableUrl(std::string_view url) {
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  if (scheme == "mailto" || scheme == "tel") return colon + 1 < url.size();
  if (scheme == "http" || scheme == "https")
    return url.substr(colon + 1).starts_with("//") && url.size() > colon + 3;
  return false;
}

class Opener {
 public:
  virtual ~Opener() = default;
  /// Opens `url` in the system's handler; false (nothing opened) for any other scheme or when
  /// the system has no handler.
  [[nodiscard]] virtual bool open(const std::string& url) = 0;
};

}  // namespace quarnel
