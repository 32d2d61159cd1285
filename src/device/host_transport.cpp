#include "device/host_transport.h"

#include <utility>

#include "core/errors.h"
#include "core/event_loop.h"
#include "core/translate.h"
#include "device/device_error.h"

namespace quarnel::device {

namespace {

struct PollState {
  // The owner of the link may drop it while a poll is pending; the transport then ends.
  std::weak_ptr<SerialLink> link;
  TransportCallbacks callbacks;
  bool stopped = false;
};

Task<void> pollLink(std::shared_ptr<PollState> state) {
  while (!state->stopped) {
    SerialLines received;
    bool failed = false;
    auto link = state->link.lock();
    if (!link) break;
    try {
      received = co_await link->read();
    } catch (...) {
      failed = true;
    }
    link.reset();
    // Lines read after close() belong to a link we gave up; they must not reach a session.
    if (failed || state->stopped) break;
    for (const std::string& line : received.lines) {
      if (state->stopped) break;
      state->callbacks.onLine(line);
    }
    if (received.closed) break;
    co_await sleep(kPollInterval);
  }
  state->callbacks.onClosed();
}

class HostTransport final : public DeviceTransport {
 public:
  explicit HostTransport(std::shared_ptr<PollState> state) : state_(std::move(state)) {}
  ~HostTransport() override { state_->stopped = true; }

  Task<void> send(std::string text) override {
    auto state = state_;
    auto link = state->link.lock();
    if (!link) throw makeDeviceError("closed");
    try {
      co_await link->write(std::move(text));
    } catch (const SerialLinkError& error) {
      // The link answers "closed" once the device is gone: the same as losing the line.
      if (std::string_view(error.what()) == "closed") throw makeDeviceError("closed");
      throw UserError(error.what());
    }
  }

  Task<void> close() override {
    auto state = state_;
    state->stopped = true;
    auto link = state->link.lock();
    if (!link) co_return;
    try {
      co_await link->close();
    } catch (...) {
      // close never fails by contract; nothing to report if it does.
    }
  }

 private:
  std::shared_ptr<PollState> state_;
};

}  // namespace

std::string openErrorText(std::string_view error) {
  if (error.find("nodevice") != std::string_view::npos)
    return translate(
        "Пристрій не знайдено. Підключіть плату до цього комп'ютера USB-кабелем і розблокуйте "
        "її.");
  if (error.find("denied") != std::string_view::npos)
    return translate("Немає дозволу на USB-пристрій: дозвольте доступ і повторіть");
  // The browser's port chooser was closed without a choice.
  if (error.find("nochoice") != std::string_view::npos)
    return translate(
        "Пристрій не вибрано. Підключіть плату кабелем і виберіть «USB JTAG/serial debug unit».");
#ifdef __EMSCRIPTEN__
  return translate(
      "Не вдалося відкрити порт: {0}. Закрийте інші вкладки й програми, що використовують "
      "пристрій.",
      {error});
#else
  return translate(
      "Не вдалося відкрити порт: {0}. Закрийте інші програми, що використовують пристрій.",
      {error});
#endif
}

Task<std::unique_ptr<DeviceTransport>> hostTransport(std::shared_ptr<SerialLink> link,
                                                     TransportCallbacks callbacks) {
  if (!link) throw UserError(openErrorText("nodevice"));
  std::string failure;
  bool failed = false;
  try {
    (void)co_await link->open();
  } catch (const std::exception& error) {
    failure = error.what();
    failed = true;
  }
  if (failed) throw UserError(openErrorText(failure));
  auto state = std::make_shared<PollState>(PollState{link, std::move(callbacks), false});
  EventLoop::current().spawn(pollLink(state));
  co_return std::make_unique<HostTransport>(state);
}

TransportOpener hostTransportOpener(std::shared_ptr<SerialLink> link) {
  return [link](TransportCallbacks callbacks) { return hostTransport(link, std::move(callbacks)); };
}

}  // namespace quarnel::device
