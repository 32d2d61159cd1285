#pragma once
// The system clipboard through GTK. Only writing is offered.

#include <string>

#include "core/platform/clipboard.h"

namespace quarnel::host {

class GtkTextClipboard final : public Clipboard {
 public:
  /// Puts `text` on the clipboard. On the GTK main thread it happens at once; from any other
  /// thread it is handed to the main loop and happens there.
  void writeText(const std::string& text) override;
};

}  // namespace quarnel::host
