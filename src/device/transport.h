#pragma once
// What carries device lines: opened with a line callback and a closed callback, it sends lines
// and can be closed. Inside the desktop host that is the USB serial link (host_transport.h).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/task.h"

namespace quarnel::device {

struct TransportCallbacks {
  /// Called on the loop with every received line, in order.
  std::function<void(std::string_view line)> onLine;
  /// Called on the loop once, when the line is gone (unplugged, reset, or closed by us).
  std::function<void()> onClosed;
};

class DeviceTransport {
 public:
  virtual ~DeviceTransport() = default;
  /// Sends `text` followed by a line feed; raises the transport's error when it cannot.
  virtual Task<void> send(std::string text) = 0;
  /// Stops delivering lines and closes the line; never raises.
  virtual Task<void> close() = 0;
};

/// Opens a transport that reports to `callbacks`; raises a UserError when it cannot.
using TransportOpener =
    std::function<Task<std::unique_ptr<DeviceTransport>>(TransportCallbacks callbacks)>;

}  // namespace quarnel::device
