#pragma once
// A serial port device opened raw (POSIX termios): 115200 baud, 8 data bits, no parity, one stop
// bit, no flow control, reads and writes that give up after a time-out. Works the same on a USB
// CDC port and on a pseudo-terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::host {

class SerialPort {
 public:
  /// Opens `path` for reading and writing with the settings above, exclusively (other
  /// programs cannot open it meanwhile); raises SerialLinkError with the system's error text.
  [[nodiscard]] static SerialPort open(const std::string& path);
  /// A second handle on the same open port (for the reader); raises SerialLinkError.
  [[nodiscard]] SerialPort duplicate() const;

  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  /// Drives the DTR line; false when the port has none (a pseudo-terminal) or it failed.
  bool setDtr(bool active);
  /// Drives the RTS line; false when the port has none or it failed.
  bool setRts(bool active);

  /// Writes all of `bytes`, waiting at most `timeoutMs` for the port to take more each time;
  /// raises SerialLinkError ("Operation timed out" or the system's text).
  void writeAll(std::string_view bytes, int timeoutMs);
  /// Waits until everything written has been sent; raises SerialLinkError.
  void flush();

  enum class ReadStatus { data, timedOut, ended };
  struct ReadResult {
    ReadStatus status;
    std::size_t count = 0;  ///< bytes read, for `data`
  };
  /// Reads up to `size` bytes within `timeoutMs`. `ended` means the port is gone: an error, or
  /// the hang-up of an unplugged board, which would otherwise read as endless empty reads.
  [[nodiscard]] ReadResult read(char* buffer, std::size_t size, int timeoutMs);

 private:
  SerialPort(int fd, bool exclusive) : fd_(fd), exclusive_(exclusive) {}
  int fd_ = -1;
  bool exclusive_ = false;
};

}  // namespace quarnel::host
