#pragma once
// The USB serial line to the signing device: one link at a time that moves text lines and knows
// nothing of the device protocol. The desktop host implements it over libserialport.

#include <stdexcept>
#include <string>
#include <vector>

#include "core/task.h"

namespace quarnel {

/// Raised by SerialLink operations; what() is the link's error text ("nodevice", "closed", or
/// the serial facility's own message).
class SerialLinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// What `read` collected: the lines in arrival order, and whether the link is gone.
struct SerialLines {
  std::vector<std::string> lines;
  bool closed = false;
};

class SerialLink {
 public:
  virtual ~SerialLink() = default;
  /// "open" when a live link exists (nothing else happens), else opens the device's port and
  /// gives its name; raises SerialLinkError("nodevice") or the facility's error text.
  virtual Task<std::string> open() = 0;
  /// Sends `line` plus a line feed; raises SerialLinkError("closed") with no live link, else the
  /// write or flush error's text.
  virtual Task<void> write(std::string line) = 0;
  /// Takes every line received since the last read; `closed` is true when no link is open or
  /// the link died (lines that arrived before it died still come with that answer). Never raises.
  virtual Task<SerialLines> read() = 0;
  /// Drops the link and its unread lines; does nothing when none is open. Never raises.
  virtual Task<void> close() = 0;
};

}  // namespace quarnel
