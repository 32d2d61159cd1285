/*
 * Turns each serial operation into a numbered message to the page and suspends the coroutine until
 * the answer with that number arrives. request() files a promise in the shared pending() map and
 * settle() resolves it from there. The public operations differ in how they read the answer and
 * whether a failure is thrown.
 */
#include "web_serial.h"

#include <emscripten.h>

#include <map>

// clang-format off
EM_JS(void, quarnel_js_serial, (int id, const char* op, const char* line),
      { self.quarnelHost.serial(id, UTF8ToString(op), UTF8ToString(line)); });
// clang-format on

namespace quarnel::web {

namespace {

std::map<int, Promise<Json>>& pending() {
  static std::map<int, Promise<Json>> map;
  return map;
}

}  // namespace

Task<Json> WebSerialLink::request(const char* op, const std::string& line) {
  static int nextId = 0;
  const int id = ++nextId;
  Promise<Json> promise;
  auto future = promise.future();
  pending().emplace(id, promise);
  // Erases the entry on every way out, a throw included, so a late answer finds nothing to
  // resolve.
  struct Forget {
    int id;
    ~Forget() { pending().erase(id); }
  } forget{id};
  quarnel_js_serial(id, op, line.c_str());
  Json answer = co_await std::move(future);
  if (answer.contains("error")) throw SerialLinkError(answer.value("error", std::string("failed")));
  co_return answer.value("ok", Json());
}

Task<std::string> WebSerialLink::open() {
  Json name = co_await request("open", "");
  co_return name.is_string() ? name.get<std::string>() : std::string("serial");
}

Task<void> WebSerialLink::write(std::string line) {
  (void)co_await request("write", line);
}

Task<SerialLines> WebSerialLink::read() {
  SerialLines out;
  try {
    Json answer = co_await request("read", "");
    for (const auto& line : answer.value("lines", Json::array()))
      if (line.is_string()) out.lines.push_back(line.get<std::string>());
    // Without "closed" the line counts as closed; {ok: null} ends the same way, as value() throws
    // on null.
    out.closed = answer.value("closed", true);
  } catch (const std::exception&) {
    out.closed = true;
  }
  co_return out;
}

Task<void> WebSerialLink::close() {
  try {
    (void)co_await request("close", "");
  } catch (const std::exception&) {
    // already gone
  }
}

void WebSerialLink::settle(int id, Json answer) {
  // An unknown or already finished id is ignored.
  auto it = pending().find(id);
  if (it != pending().end()) it->second.resolve(std::move(answer));
}

}  // namespace quarnel::web
