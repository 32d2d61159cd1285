#pragma once
// Writing text to the system clipboard. Reading it is never offered.

#include <string>

namespace quarnel {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  /// Replaces the clipboard's content with `text`.
  virtual void writeText(const std::string& text) = 0;
};

}  // namespace quarnel
