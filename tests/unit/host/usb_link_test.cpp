#include "host/services/usb_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace quarnel::host {
namespace {

using namespace std::chrono_literals;

// The link is polled, as the engine polls it; each wait below polls until what it waits for has
// happened, up to a bound that only a hung test reaches (a sanitizer build on two busy cores is
// many times slower than an idle machine).
constexpr auto kPatience = 120s;

class Deadline {
 public:
  Deadline() : end_(std::chrono::steady_clock::now() + kPatience) {}
  [[nodiscard]] bool passed() const { return std::chrono::steady_clock::now() >= end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

// A pseudo-terminal standing in for the board: the test writes the device's bytes to the master
// side, the link opens the slave side as its serial port.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
      throw std::runtime_error("no pseudo-terminal");
    slavePath_ = ptsname(master_);
    // Held only to look at the slave's input queue; it never reads.
    watcher_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  }
  ~PseudoTerminal() {
    closeMaster();
    if (watcher_ >= 0) ::close(watcher_);
  }
  [[nodiscard]] const std::string& path() const { return slavePath_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("pty write failed");
      bytes.remove_prefix(static_cast<size_t>(n));
      waitUntilTaken();  // large writes wait for the reader to make room
    }
  }
  /// Waits until the link's reader has taken every byte sent so far.
  void waitUntilTaken() {
    for (Deadline deadline; !deadline.passed();) {
      // Polling the slave also pushes bytes still on their way from the master side into its
      // input queue, so "nothing to read" really means the reader has them.
      pollfd waiter{watcher_, POLLIN, 0};
      int pending = 0;
      if (poll(&waiter, 1, 0) == 0 && ioctl(watcher_, FIONREAD, &pending) == 0 && pending == 0)
        return;
      std::this_thread::sleep_for(10ms);
    }
  }
  /// What the link wrote, waiting for `size` bytes.
  std::string receive(size_t size) {
    std::string out;
    for (Deadline deadline; out.size() < size && !deadline.passed();) {
      char buffer[256];
      pollfd waiter{master_, POLLIN, 0};
      if (poll(&waiter, 1, 10) <= 0) continue;
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int watcher_ = -1;
  std::string slavePath_;
};

PortLister onlyBoardAt(const std::string& path) {
  return [path] {
    return std::vector<SerialPortInfo>{{"/dev/ttyS0", std::nullopt}, {path, 0x303A}};
  };
}

// Polls `read` until `count` lines have arrived.
SerialLines collect(UsbLinkService& link, size_t count) {
  SerialLines all;
  for (Deadline deadline; all.lines.size() < count && !deadline.passed();) {
    SerialLines some = link.read();
    all.lines.insert(all.lines.end(), some.lines.begin(), some.lines.end());
    all.closed = some.closed;
    if (all.lines.size() < count) std::this_thread::sleep_for(10ms);
  }
  return all;
}

class UsbLink : public ::testing::Test {
 protected:
  PseudoTerminal board;
  UsbLinkService link{onlyBoardAt(board.path())};
};

TEST_F(UsbLink, OpensTheBoardOnceAndSendsLines) {
  EXPECT_EQ(link.open(), board.path());
  EXPECT_EQ(link.open(), "open");
  link.write("7 PING");
  link.write("");
  EXPECT_EQ(board.receive(8), "7 PING\n\n");
  SerialLines nothing = link.read();
  EXPECT_TRUE(nothing.lines.empty());
  EXPECT_FALSE(nothing.closed);
}

TEST_F(UsbLink, FramesTheReceivedLines) {
  ASSERT_EQ(link.open(), board.path());
  std::string longLine(70000, 'x');
  board.send("1 OK\r\n");
  board.send("2 OK\r\r\r\n");
  board.send("3 half");  // one line over two writes
  board.waitUntilTaken();
  board.send(" and half\n");
  board.send(longLine + "\n");
  board.send("\xff\xfe ok \xe2\x82\n");
  board.send("\r\n");
  board.send("\rmid\rdle\n");
  board.send("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd1\x96\xd1\x82 \xe2\x82\xac\n");
  board.send("no line feed yet");

  SerialLines got = collect(link, 8);
  ASSERT_EQ(got.lines.size(), 8u);
  EXPECT_EQ(got.lines[0], "1 OK");
  EXPECT_EQ(got.lines[1], "2 OK");
  EXPECT_EQ(got.lines[2], "3 half and half");
  EXPECT_EQ(got.lines[3], std::string(65536, 'x'));
  EXPECT_EQ(got.lines[4], "\xEF\xBF\xBD\xEF\xBF\xBD ok \xEF\xBF\xBD");
  EXPECT_EQ(got.lines[5], "");
  EXPECT_EQ(got.lines[6], "\rmid\rdle");
  EXPECT_EQ(got.lines[7], "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd1\x96\xd1\x82 \xe2\x82\xac");
  EXPECT_FALSE(got.closed);
}

TEST_F(UsbLink, CloseThenReadThenWrite) {
  SerialLines before = link.read();  // nothing open yet
  EXPECT_TRUE(before.lines.empty());
  EXPECT_TRUE(before.closed);

  ASSERT_EQ(link.open(), board.path());
  board.send("unread\n");
  board.waitUntilTaken();
  link.close();
  link.close();  // nothing open: nothing happens
  SerialLines after = link.read();
  EXPECT_TRUE(after.lines.empty());
  EXPECT_TRUE(after.closed);
  try {
    link.write("x");
    FAIL() << "write after close";
  } catch (const SerialLinkError& error) {
    EXPECT_STREQ(error.what(), "closed");
  }

  // The port can be opened again, and the lines of the old link are gone.
  EXPECT_EQ(link.open(), board.path());
  board.send("fresh\n");
  SerialLines fresh = collect(link, 1);
  EXPECT_EQ(fresh.lines, std::vector<std::string>{"fresh"});
}

TEST_F(UsbLink, FarEndGoneReportsClosedAfterTheQueuedLines) {
  ASSERT_EQ(link.open(), board.path());
  board.send("a\nb\npartial");
  board.waitUntilTaken();
  board.closeMaster();  // the cable is pulled

  // Once the reader has stopped, `write` answers "closed" (before that, the write fails).
  std::string writeError;
  for (Deadline deadline; writeError != "closed" && !deadline.passed();) {
    try {
      link.write("");
    } catch (const SerialLinkError& error) {
      writeError = error.what();
    }
    if (writeError != "closed") std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(writeError, "closed");
  // The answer that reports the end still carries the lines that came before it.
  SerialLines got = link.read();
  EXPECT_TRUE(got.closed);
  EXPECT_EQ(got.lines, (std::vector<std::string>{"a", "b"}));
  SerialLines later = link.read();
  EXPECT_TRUE(later.closed);
  EXPECT_TRUE(later.lines.empty());
}

TEST(UsbLinkOpen, ReportsWhyNothingOpened) {
  auto openError = [](UsbLinkService& link) -> std::string {
    try {
      (void)link.open();
    } catch (const SerialLinkError& error) {
      return error.what();
    }
    return "opened";
  };
  UsbLinkService noBoard([] {
    return std::vector<SerialPortInfo>{{"/dev/ttyUSB0", 0x10C4}, {"/dev/ttyS0", std::nullopt}};
  });
  EXPECT_EQ(openError(noBoard), "nodevice");
  UsbLinkService listingFails(
      []() -> std::vector<SerialPortInfo> { throw SerialLinkError("listing failed"); });
  EXPECT_EQ(openError(listingFails), "listing failed");
  UsbLinkService missing([] { return std::vector<SerialPortInfo>{{"/dev/quarnel-none", 0x303A}}; });
  EXPECT_EQ(openError(missing), "No such file or directory");
  UsbLinkService notATerminal(UsbLinkService::DevicePath{"/dev/null"});
  EXPECT_EQ(openError(notATerminal), "Inappropriate ioctl for device");
}

TEST(UsbLinkOpen, ExplicitDevicePath) {
  PseudoTerminal board;
  UsbLinkService link(UsbLinkService::DevicePath{board.path()});
  EXPECT_EQ(link.open(), board.path());
  if (geteuid() != 0) {  // the superuser ignores exclusive mode
    UsbLinkService rival(UsbLinkService::DevicePath{board.path()});
    EXPECT_THROW((void)rival.open(), SerialLinkError);
  }
}

TEST(UsbLinkOpen, PicksTheFirstBoardPreferringCallOutDevices) {
  using Ports = std::vector<SerialPortInfo>;
  EXPECT_EQ(pickDevicePort(Ports{{"/dev/ttyUSB0", 0x10C4},
                                 {"/dev/tty.usbmodem1", 0x303A},
                                 {"/dev/cu.usbmodem1", 0x303A},
                                 {"/dev/cu.other", std::nullopt}}),
            "/dev/cu.usbmodem1");
  EXPECT_EQ(pickDevicePort(Ports{{"/dev/ttyACM1", 12346}, {"/dev/ttyACM0", 0x303A}}),
            "/dev/ttyACM1");
  EXPECT_EQ(pickDevicePort(Ports{{"COM5", 0x303A}}), "COM5");
  EXPECT_EQ(pickDevicePort(Ports{{"/dev/ttyS0", std::nullopt}, {"/dev/ttyUSB0", 0x0403}}),
            std::nullopt);
  EXPECT_EQ(pickDevicePort(Ports{}), std::nullopt);
}

TEST(UsbLinkLines, DecodesAndTrims) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"a\r\r", "a"},
      {"\ra\r", "\ra"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xe0\x80\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
      {"\xf4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xe2\x82x", "\xEF\xBF\xBDx"},  // a cut sequence is one replacement
      {"\xf0\x9f\x98", "\xEF\xBF\xBD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeLine(c.bytes), c.text) << c.bytes;
}

TEST(UsbLinkCommands, AnswerInJson) {
  PseudoTerminal board;
  UsbLinkService link{onlyBoardAt(board.path())};
  EXPECT_EQ(dumpJson(runUsbCommand(link, "read", Json::object())), R"({"lines":[],"closed":true})");
  EXPECT_EQ(runUsbCommand(link, "open", Json::object()), board.path());
  EXPECT_EQ(runUsbCommand(link, "open", Json::object()), "open");
  EXPECT_TRUE(runUsbCommand(link, "write", Json{{"line", "1 PING"}}).is_null());
  EXPECT_EQ(board.receive(7), "1 PING\n");
  board.send("1 OK Quarnel 1.0 ready\n");
  Json answer;
  for (Deadline deadline; (answer.is_null() || answer["lines"].empty()) && !deadline.passed();) {
    std::this_thread::sleep_for(10ms);
    answer = runUsbCommand(link, "read", Json::object());
  }
  EXPECT_EQ(dumpJson(answer), R"({"lines":["1 OK Quarnel 1.0 ready"],"closed":false})");
  EXPECT_THROW((void)runUsbCommand(link, "write", Json::object()), std::invalid_argument);
  EXPECT_THROW((void)runUsbCommand(link, "list", Json::object()), std::invalid_argument);
  EXPECT_TRUE(runUsbCommand(link, "close", Json::object()).is_null());
  try {
    (void)runUsbCommand(link, "write", Json{{"line", "x"}});
    FAIL();
  } catch (const SerialLinkError& error) {
    EXPECT_STREQ(error.what(), "closed");
  }
}

TEST(UsbSerialLinkTest, RunsTheCommandsOffTheLoop) {
  PseudoTerminal board;
  UsbSerialLink link(std::make_unique<UsbLinkService>(onlyBoardAt(board.path())));
  EventLoop loop;
  EXPECT_EQ(loop.run(link.open()), board.path());
  loop.run(link.write("2 XPUB"));
  EXPECT_EQ(board.receive(7), "2 XPUB\n");
  loop.run(link.close());
  SerialLines closed = loop.run(link.read());
  EXPECT_TRUE(closed.closed);
  EXPECT_THROW(loop.run(link.write("x")), SerialLinkError);
}

}  // namespace
}  // namespace quarnel::host
