#include "host/window/gobject.h"

namespace quarnel::host {

void runOnUiThread(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  // Always through the main loop: invoking on the default context from another thread could
  // run `fn` on that thread while the main loop is not running.
  auto job = std::make_unique<std::function<void()>>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job.release(),
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      });
}

}  // namespace quarnel::host
