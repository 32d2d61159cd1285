/*
 * Hands a link to GIO only after isOpenableUrl admits it; a launch failure is logged, its GError
 * freed by the unique_ptr, and false returned.
 */
#include "host/services/system_opener.h"

#include <gio/gio.h>

#include <memory>

#include "host/services/log.h"

namespace quarnel::host {

bool SystemOpener::open(const std::string& url) {
  if (!isOpenableUrl(url)) return false;
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) return true;
  std::unique_ptr<GError, decltype(&g_error_free)> error(raw, &g_error_free);
  logWarning("opener", error ? error->message : "no handler for the link");
  return false;
}

}  // namespace quarnel::host
