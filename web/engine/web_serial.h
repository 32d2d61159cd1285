#pragma once
// The USB serial line to the signing device in a browser: the page holds the Web Serial port
// (choosing it needs the page's window and a user gesture), so each operation is a message to
// the page and its answer. Errors: "nodevice" without a serial-port interface, "nochoice" when
// the person picked no port, else the browser's own message.

#include <string>

#include "core/event_loop.h"
#include "core/json.h"
#include "core/platform/serial_link.h"

namespace quarnel::web {

class WebSerialLink final : public SerialLink {
 public:
  Task<std::string> open() override;
  Task<void> write(std::string line) override;
  Task<SerialLines> read() override;
  Task<void> close() override;

  /// Ends operation `id` with the page's answer: {ok: value} or {error: text}.
  static void settle(int id, Json answer);

 private:
  static Task<Json> request(const char* op, const std::string& line);
};

}  // namespace quarnel::web
