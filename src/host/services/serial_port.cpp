/*
 * Wraps the descriptor of a terminal device opened non-blocking, with poll supplying the time
 * limits for reading and writing. open claims the port and configures it, duplicate gives a second
 * descriptor on the same port, and the destructor closes the one its object owns. A moved-from
 * object holds -1 and closes nothing. Failed writes raise SerialLinkError, whereas read reports
 * its outcome as a status.
 */
#include "host/services/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/platform/serial_link.h"

namespace quarnel::host {
namespace {

[[noreturn]] void raiseErrno(int error) {
  throw SerialLinkError(std::strerror(error));
}

void configure(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) raiseErrno(errno);
  cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both at zero, a read returns at once with whatever has arrived; poll does the waiting.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (cfsetispeed(&settings, B115200) != 0 || cfsetospeed(&settings, B115200) != 0)
    raiseErrno(errno);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) raiseErrno(errno);
}

}  // namespace

SerialPort SerialPort::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) raiseErrno(errno);
  // A port another program holds open in exclusive mode refuses us here (EBUSY).
  SerialPort port(fd, ioctl(fd, TIOCEXCL) == 0);
  // The port object already owns the descriptor, so an exception from here on closes it.
  if (!isatty(fd)) raiseErrno(ENOTTY);
  configure(fd);
  return port;
}

SerialPort SerialPort::duplicate() const {
  int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) raiseErrno(errno);
  // False, so that a closing duplicate does not give up the exclusive mode the original still
  // needs.
  return SerialPort(fd, false);
}

SerialPort::SerialPort(SerialPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), exclusive_(std::exchange(other.exclusive_, false)) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    // Takes over the current descriptor and closes it when this block ends.
    SerialPort old(std::move(*this));
    fd_ = std::exchange(other.fd_, -1);
    exclusive_ = std::exchange(other.exclusive_, false);
  }
  return *this;
}

SerialPort::~SerialPort() {
  if (fd_ < 0) return;
  // The exclusive mode belongs to the device, not to our handle: give it back so the port can
  // be opened again.
  if (exclusive_) ioctl(fd_, TIOCNXCL);
  ::close(fd_);
}

bool SerialPort::setDtr(bool active) {
  int bits = TIOCM_DTR;
  return ioctl(fd_, active ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

bool SerialPort::setRts(bool active) {
  int bits = TIOCM_RTS;
  return ioctl(fd_, active ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

void SerialPort::writeAll(std::string_view bytes, int timeoutMs) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN) raiseErrno(errno);
    // The port takes no more for now. The time limit starts anew with each wait, so a long write
    // may last longer than timeoutMs in total.
    pollfd waiter{fd_, POLLOUT, 0};
    int ready = poll(&waiter, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) raiseErrno(errno);
    if (ready == 0) throw SerialLinkError("Operation timed out");
    if (waiter.revents & (POLLERR | POLLHUP | POLLNVAL)) raiseErrno(EIO);
  }
}

void SerialPort::flush() {
  while (tcdrain(fd_) != 0) {
    if (errno != EINTR) raiseErrno(errno);
  }
}

SerialPort::ReadResult SerialPort::read(char* buffer, std::size_t size, int timeoutMs) {
  pollfd waiter{fd_, POLLIN, 0};
  int ready = poll(&waiter, 1, timeoutMs);
  // A wait interrupted by a signal says nothing about the port, so it counts as a time-out and the
  // caller may try again.
  if (ready < 0) return {errno == EINTR ? ReadStatus::timedOut : ReadStatus::ended};
  if (ready == 0) return {ReadStatus::timedOut};
  if (waiter.revents & POLLNVAL) return {ReadStatus::ended};
  // Tried even when poll reports a hang-up, since bytes received before it can still be waiting.
  ssize_t n = ::read(fd_, buffer, size);
  if (n > 0) return {ReadStatus::data, static_cast<std::size_t>(n)};
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return {ReadStatus::timedOut};
  if (n < 0) return {ReadStatus::ended};
  // No bytes although poll said ready: a hung-up port reads like this forever.
  if (waiter.revents & (POLLHUP | POLLERR)) return {ReadStatus::ended};
  return {ReadStatus::timedOut};
}

}  // namespace quarnel::host
