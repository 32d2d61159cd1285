#pragma once
// The USB serial link `quarnelusb` to the signing device: at most one link, found by its USB
// vendor id, read line by line on a background thread and polled by the engine. It knows
// nothing of the device protocol.
//
// Locking: the link-state mutex serialises the commands; the reader thread takes only the
// received-lines mutex. `read` takes the link-state mutex first, then the lines mutex; no code
// takes them the other way round.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "core/json.h"
#include "core/platform/serial_link.h"
#include "host/services/serial_lines.h"
#include "host/services/serial_port.h"

namespace quarnel::host {

/// The signing device's USB vendor id (Espressif).
inline constexpr std::uint16_t kDeviceVendorId = 0x303A;
/// Bytes a received line keeps; the rest up to its line feed is dropped.
inline constexpr std::size_t kMaxLineBytes = 65536;

struct SerialPortInfo {
  std::string name;
  std::optional<std::uint16_t> usbVendorId;  ///< only for USB ports
};

/// Lists the present serial ports; raises SerialLinkError with the facility's error text.
using PortLister = std::function<std::vector<SerialPortInfo>()>;

/// The system's serial ports through libserialport.
[[nodiscard]] std::vector<SerialPortInfo> listSystemPorts();

/// The port to open: the first USB port with the device's vendor id, call-out devices ("/cu.")
/// before the others, listing order otherwise; nothing when there is none.
[[nodiscard]] std::optional<std::string> pickDevicePort(const std::vector<SerialPortInfo>& ports);

class UsbLinkService {
 public:
  /// Finds the device among the ports `lister` gives.
  explicit UsbLinkService(PortLister lister = listSystemPorts);
  /// Always opens `devicePath` (a device given on the command line) instead of searching.
  struct DevicePath {
    std::string path;
  };
  explicit UsbLinkService(DevicePath device);
  /// Closes the link and waits for its reader thread.
  ~UsbLinkService();
  UsbLinkService(const UsbLinkService&) = delete;
  UsbLinkService& operator=(const UsbLinkService&) = delete;

  /// "open" when a live link exists; else opens the device's port and gives its name. Raises
  /// SerialLinkError("nodevice") or the serial facility's error text.
  [[nodiscard]] std::string open();
  /// Sends `line` and a line feed; raises SerialLinkError("closed") without a live link, or the
  /// write or flush error's text.
  void write(std::string_view line);
  /// Takes the received lines; `closed` when no link is open or its reader has stopped.
  [[nodiscard]] SerialLines read();
  /// Drops the link and its unread lines; does nothing without one.
  void close();

 private:
  struct Lines {
    std::mutex mutex;
    std::vector<std::string> queue;
  };
  struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  struct Link {
    std::string name;
    SerialPort port;
    std::shared_ptr<Lines> lines;
    std::shared_ptr<std::atomic<bool>> alive;
  };

  static void readLines(SerialPort port, std::shared_ptr<Lines> lines,
                        std::shared_ptr<std::atomic<bool>> alive,
                        std::shared_ptr<std::atomic<bool>> finished);
  // Both run with the link-state mutex held.
  void dropLink();
  void joinFinishedReaders(bool all);

  PortLister lister_;
  std::optional<std::string> devicePath_;
  std::mutex stateMutex_;
  std::optional<Link> link_;
  std::vector<Reader> readers_;
};

/// The `quarnelusb` commands as JSON: `open` gives the port name or "open", `write` takes
/// {"line": text} and gives null, `read` gives {"lines": [...], "closed": bool}, `close` gives
/// null. Raises SerialLinkError with the command's error text, std::invalid_argument for an
/// unknown command or a malformed argument.
[[nodiscard]] Json runUsbCommand(UsbLinkService& link, std::string_view command, const Json& args);

/// The engine's SerialLink over a UsbLinkService; each command runs on a helper thread, since
/// opening and writing may wait on the port.
class UsbSerialLink final : public SerialLink {
 public:
  explicit UsbSerialLink(std::unique_ptr<UsbLinkService> service);
  Task<std::string> open() override;
  Task<void> write(std::string line) override;
  Task<SerialLines> read() override;
  Task<void> close() override;

 private:
  std::unique_ptr<UsbLinkService> service_;
  ThreadPool pool_{1};  // destroyed first: no command outlives the service
};

}  // namespace quarnel::host
