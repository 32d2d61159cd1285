#pragma once
// Opens mailto, tel, http and https links in the desktop's own handler (GIO); any other link is
// refused before the system sees it.

#include <string>

#include "core/platform/opener.h"

namespace quarnel::host {

class SystemOpener final : public Opener {
 public:
  /// Opens `url` when isOpenableUrl admits it; false otherwise or when the system has no
  /// handler (logged with the tag "opener"). Call it on the GTK main thread.
  [[nodiscard]] bool open(const std::string& url) override;
};

}  // namespace quarnel::host
