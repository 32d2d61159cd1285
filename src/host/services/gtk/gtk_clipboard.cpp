#include "host/services/gtk/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <memory>

namespace quarnel::host {
namespace {

void setClipboardText(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // Keeps the text available after the window (its owner) goes away.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
}

}  // namespace

void GtkTextClipboard::writeText(const std::string& text) {
  // Runs at once on the thread that owns the main loop, else queued to that loop.
  auto copy = std::make_unique<std::string>(text);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        setClipboardText(*static_cast<std::string*>(data));
        return G_SOURCE_REMOVE;
      },
      copy.release(),
      [](gpointer data) { std::unique_ptr<std::string> owned(static_cast<std::string*>(data)); });
}

}  // namespace quarnel::host
