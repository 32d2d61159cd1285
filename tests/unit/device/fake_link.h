#pragma once
// An in-memory serial link for tests on virtual time: records every written line and lets a
// scripted device answer; answers are collected by the transport's next poll.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/platform/serial_link.h"

namespace quarnel::device::testing {

class FakeLink final : public SerialLink {
 public:
  /// Called with each written line; push answers with `answer`.
  std::function<void(const std::string& line)> device;
  /// When not empty, `open` fails with this text.
  std::string openError;

  std::vector<std::string> written;
  int opens = 0;
  int closes = 0;
  bool alive = false;

  /// Queues a line from the device, for the next read.
  void answer(std::string line) { incoming_.push_back(std::move(line)); }
  /// Pulls the cable: the next read reports the link closed (after any queued lines).
  void unplug() { alive = false; }

  Task<std::string> open() override {
    if (!openError.empty()) throw SerialLinkError(openError);
    if (alive) co_return "open";
    ++opens;
    alive = true;
    incoming_.clear();
    co_return "/dev/fake0";
  }
  Task<void> write(std::string line) override {
    if (!alive) throw SerialLinkError("closed");
    written.push_back(line);
    if (device) device(line);
    co_return;
  }
  Task<SerialLines> read() override {
    SerialLines lines;
    lines.lines.assign(incoming_.begin(), incoming_.end());
    incoming_.clear();
    lines.closed = !alive;
    co_return lines;
  }
  Task<void> close() override {
    ++closes;
    alive = false;
    incoming_.clear();
    co_return;
  }

 private:
  std::deque<std::string> incoming_;
};

/// The id and command word of a request line ("3 PING" → {"3", "PING"}).
struct Request {
  std::string id;
  std::string command;  ///< everything after the id
};
inline Request splitRequest(const std::string& line) {
  auto space = line.find(' ');
  return {line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1)};
}

}  // namespace quarnel::device::testing
