/*
 * Runs one serial link and turns received bytes into queued lines. open() finds a port, duplicates
 * its handle and starts a thread in readLines, which fills the queue that read() empties, while
 * write() uses the original handle. The thread shares only reference-counted state with the
 * service, so the link can be dropped at once and the thread joined later. Clearing `alive` asks
 * the reader to stop, and the reader clears it itself when the port ends; `finished` marks a
 * thread that can be joined with hardly a wait.
 */
#include "host/services/usb_link.h"

#include <libserialport.h>

#include <algorithm>
#include <system_error>

namespace quarnel::host {
namespace {

constexpr int kPortTimeoutMs = 100;
constexpr std::size_t kReadChunk = 1024;

struct PortListDeleter {
  void operator()(sp_port** list) const { sp_free_port_list(list); }
};

// Call it directly after the failing libserialport call, since it reports the last error. The text
// is copied before the message is freed.
std::string lastSerialError(const char* fallback) {
  char* message = sp_last_error_message();
  std::string text = (message && *message) ? message : fallback;
  if (message) sp_free_error_message(message);
  return text;
}

}  // namespace

std::vector<SerialPortInfo> listSystemPorts() {
  sp_port** raw = nullptr;
  if (sp_list_ports(&raw) != SP_OK)
    throw SerialLinkError(lastSerialError("cannot list serial ports"));
  // Frees the list on every way out, also when building an entry throws; the loop walks `raw` up
  // to the null entry that ends it.
  std::unique_ptr<sp_port*, PortListDeleter> list(raw);
  std::vector<SerialPortInfo> ports;
  for (sp_port** it = raw; it && *it; ++it) {
    SerialPortInfo info;
    info.name = sp_get_port_name(*it);
    int vendor = 0, product = 0;
    // Other ports, and USB ports whose ids cannot be read, are still listed but without a vendor
    // id, so pickDevicePort passes over them.
    if (sp_get_port_transport(*it) == SP_TRANSPORT_USB &&
        sp_get_port_usb_vid_pid(*it, &vendor, &product) == SP_OK)
      info.usbVendorId = static_cast<std::uint16_t>(vendor);
    ports.push_back(std::move(info));
  }
  return ports;
}

std::optional<std::string> pickDevicePort(const std::vector<SerialPortInfo>& ports) {
  std::vector<std::string> names;
  for (const auto& port : ports)
    if (port.usbVendorId == kDeviceVendorId) names.push_back(port.name);
  // Stable, so listing order holds within both groups: "/dev/ttyA", "/dev/cu.B", "/dev/cu.C"
  // yields "/dev/cu.B".
  std::stable_partition(names.begin(), names.end(), [](const std::string& name) {
    return name.find("/cu.") != std::string::npos;
  });
  if (names.empty()) return std::nullopt;
  return names.front();
}

UsbLinkService::UsbLinkService(PortLister lister) : lister_(std::move(lister)) {}

// lister_ stays empty here; open() looks at devicePath_ first and so does not call it.
UsbLinkService::UsbLinkService(DevicePath device) : devicePath_(std::move(device.path)) {}

UsbLinkService::~UsbLinkService() {
  std::lock_guard lock(stateMutex_);
  if (link_) dropLink();
  // Waits for all readers, since destroying a std::thread that is still joinable ends the process.
  joinFinishedReaders(true);
}

void UsbLinkService::readLines(SerialPort port, std::shared_ptr<Lines> lines,
                               std::shared_ptr<std::atomic<bool>> alive,
                               std::shared_ptr<std::atomic<bool>> finished) {
  char buffer[kReadChunk];
  std::string pending;
  while (alive->load()) {
    auto result = port.read(buffer, sizeof buffer, kPortTimeoutMs);
    if (result.status == SerialPort::ReadStatus::ended) break;
    if (result.status == SerialPort::ReadStatus::timedOut) continue;
    for (size_t i = 0; i < result.count; ++i) {
      char byte = buffer[i];
      if (byte == '\n') {
        std::string line = decodeLine(pending);
        pending.clear();
        std::lock_guard lock(lines->mutex);
        lines->queue.push_back(std::move(line));
      } else if (pending.size() < kMaxLineBytes) {
        pending.push_back(byte);
      }
    }
  }
  // `finished` is set last, because joinFinishedReaders(false) joins on it with the state mutex
  // held and should find only the thread's exit left.
  alive->store(false);
  finished->store(true);
}

void UsbLinkService::dropLink() {
  link_->alive->store(false);
  link_.reset();
}

void UsbLinkService::joinFinishedReaders(bool all) {
  std::erase_if(readers_, [all](Reader& reader) {
    if (!all && !reader.finished->load()) return false;
    reader.thread.join();
    return true;
  });
}

std::string UsbLinkService::open() {
  std::lock_guard lock(stateMutex_);
  if (link_ && link_->alive->load()) return "open";
  if (link_) dropLink();
  // The reader of a dropped link may still be inside its last read (up to 100 ms); wait for
  // it, so that it cannot take bytes meant for the new link.
  joinFinishedReaders(true);

  std::string name;
  if (devicePath_) {
    name = *devicePath_;
  } else {
    auto chosen = pickDevicePort(lister_());
    if (!chosen) throw SerialLinkError("nodevice");
    name = *chosen;
  }
  SerialPort port = SerialPort::open(name);
  // A board resets or enters its boot loader on these lines; keep both inactive.
  (void)port.setDtr(false);
  (void)port.setRts(false);
  // The reader owns its own handle, so dropping the link does not take the port away in the middle
  // of a read.
  SerialPort readHandle = port.duplicate();

  auto lines = std::make_shared<Lines>();
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread reader(&UsbLinkService::readLines, std::move(readHandle), lines, alive, finished);
    readers_.push_back(Reader{std::move(reader), finished});
  } catch (const std::system_error& error) {
    throw SerialLinkError(error.what());
  }
  // Stored only after the thread has started, so a failed open leaves no link behind.
  link_.emplace(Link{name, std::move(port), std::move(lines), std::move(alive)});
  return name;
}

void UsbLinkService::write(std::string_view line) {
  std::lock_guard lock(stateMutex_);
  if (!link_ || !link_->alive->load()) throw SerialLinkError("closed");
  std::string bytes(line);
  bytes.push_back('\n');
  link_->port.writeAll(bytes, kPortTimeoutMs);
  link_->port.flush();
}

SerialLines UsbLinkService::read() {
  std::lock_guard lock(stateMutex_);
  SerialLines answer;
  if (!link_) {
    answer.closed = true;
    return answer;
  }
  {
    std::lock_guard linesLock(link_->lines->mutex);
    // answer.lines is empty, so the swap also clears the queue and holds the reader up only
    // briefly.
    answer.lines.swap(link_->lines->queue);
  }
  answer.closed = !link_->alive->load();
  return answer;
}

void UsbLinkService::close() {
  std::lock_guard lock(stateMutex_);
  if (link_) dropLink();
  // Does not wait for a reader still inside its read; that one stays in readers_ until a later
  // open, close or the destructor joins it.
  joinFinishedReaders(false);
}

Json runUsbCommand(UsbLinkService& link, std::string_view command, const Json& args) {
  if (command == "open") return link.open();
  if (command == "write") {
    link.write(requireString(args, "line"));
    return nullptr;
  }
  if (command == "read") {
    SerialLines answer = link.read();
    Json result = Json::object();
    result["lines"] = std::move(answer.lines);
    result["closed"] = answer.closed;
    return result;
  }
  if (command == "close") {
    link.close();
    return nullptr;
  }
  throw std::invalid_argument("unknown quarnelusb command: " + std::string(command));
}

UsbSerialLink::UsbSerialLink(std::unique_ptr<UsbLinkService> service)
    : service_(std::move(service)) {}

Task<std::string> UsbSerialLink::open() {
  return offload(pool_, [this] { return service_->open(); });
}

Task<void> UsbSerialLink::write(std::string line) {
  // The closure owns the text, because the parameter is gone once this function has returned the
  // task.
  return offload(pool_, [this, line = std::move(line)] { service_->write(line); });
}

Task<SerialLines> UsbSerialLink::read() {
  return offload(pool_, [this] { return service_->read(); });
}

Task<void> UsbSerialLink::close() {
  return offload(pool_, [this] { service_->close(); });
}

}  // namespace quarnel::host
