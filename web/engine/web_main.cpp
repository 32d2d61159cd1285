// The engine in a Web Worker: one engine on one loop, driven by the worker's own event loop.
// web/worker.js starts it with quarnel_start and passes every command, answer and write
// acknowledgement through the functions exported here.

#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/engine.h"
#include "app/language.h"
#include "core/json.h"
#include "crypto/wipe_json.h"
#include "web_platform.h"
#include "web_serial.h"

// clang-format off
EM_JS(void, quarnel_js_reply, (int id, int ok, const char* json),
      { self.quarnelHost.reply(id, ok != 0, UTF8ToString(json)); });
EM_JS(void, quarnel_js_event, (const char* name, const char* json),
      { self.quarnelHost.event(UTF8ToString(name), UTF8ToString(json)); });
EM_JS(void, quarnel_js_wake, (), { self.quarnelHost.wake(); });
EM_JS(void, quarnel_js_timer, (double dueMs), { self.quarnelHost.timer(dueMs); });
// clang-format on

namespace {

using quarnel::Json;

struct Runtime {
  quarnel::EventLoop loop;
  std::unique_ptr<quarnel::app::Engine> engine;
};

Runtime* runtime = nullptr;

void reply(int id, bool ok, const Json& value) {
  quarnel_js_reply(id, ok ? 1 : 0, quarnel::dumpJson(value).c_str());
}

quarnel::Task<void> runCommand(int id, std::string name, Json args) {
  try {
    quarnel::crypto::WipeStringsOnExit wipeArgs(args);  // a password or a phrase, perhaps
    Json value = co_await runtime->engine->call(name, args);
    reply(id, true, value);
  } catch (const std::exception& e) {
    reply(id, false, e.what());
  } catch (...) {
    reply(id, false, "internal error");
  }
}

}  // namespace

extern "C" {

/// Starts the engine from {records, devnet, lang}; gives null, or the error's text (which the
/// caller frees) when the engine cannot start.
EMSCRIPTEN_KEEPALIVE char* quarnel_start(const char* configText) {
  try {
    Json config = Json::parse(configText);
    runtime = new Runtime();
    runtime->loop.setWakeHandler([] { quarnel_js_wake(); });
    Json records = config.value("records", Json::object());
    quarnel::app::EngineOptions options{
        .lang = config.value("lang", std::string()),
        .devnet = config.value("devnet", std::string()),
        .makeHttp =
            [] {
              return std::make_unique<quarnel::web::FetchHttp>(
                  quarnel::host::HttpScope::configured());
            },
    };
    // The device only where the browser offers serial ports.
    if (config.value("serial", false))
      options.deviceLink = std::make_shared<quarnel::web::WebSerialLink>();
    options.makeStore = [records](const quarnel::StoreShapeCheck& check) {
      return quarnel::web::LocalStorageStore::open(records, check);
    };
    runtime->engine = std::make_unique<quarnel::app::Engine>(std::move(options), runtime->loop);
    if (config.value("lang", std::string()).empty()) {
      // The browser's preferred languages ("uk:en_GB"), read like the desktop's LANGUAGE.
      ::setenv("LANGUAGE", config.value("systemLanguages", std::string()).c_str(), 1);
      quarnel::app::loadLanguage(runtime->engine->store());
    }
    runtime->engine->setEventSink([](const std::string& event, const Json& payload) {
      quarnel_js_event(event.c_str(), quarnel::dumpJson(payload).c_str());
    });
    runtime->engine->startTimers();
    quarnel_js_wake();
    return nullptr;
  } catch (const std::exception& e) {
    delete runtime;
    runtime = nullptr;
    std::string text = e.what();
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
  }
}

/// Runs command `name` with the JSON arguments `args`; the answer comes through reply(id, …).
EMSCRIPTEN_KEEPALIVE void quarnel_call(int id, const char* name, const char* argsText) {
  if (!runtime) return reply(id, false, "the engine did not start");
  Json args;
  try {
    args = Json::parse(argsText);
  } catch (const std::exception&) {
    return reply(id, false, "the arguments are not JSON");
  }
  runtime->loop.spawn(runCommand(id, name, std::move(args)));
}

/// Runs what is ready on the engine's loop and asks for a timer at its next due time.
EMSCRIPTEN_KEEPALIVE void quarnel_pump() {
  if (!runtime) return;
  auto next = runtime->loop.runReady();
  if (next) quarnel_js_timer(static_cast<double>(*next - runtime->loop.now()));
}

/// A fetch that ended with a response: status, final URL, headers as [[name, value], …] JSON.
EMSCRIPTEN_KEEPALIVE void quarnel_http_done(int id, int status, const char* url,
                                            const char* headersText, const std::uint8_t* body,
                                            int length) {
  quarnel::HttpResponse response;
  response.status = status;
  response.url = url;
  try {
    for (const auto& pair : Json::parse(headersText)) {
      response.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
  } catch (const std::exception&) {
    return quarnel::web::FetchHttp::fail(id, quarnel::HttpFailure::failed, "malformed headers");
  }
  response.body.assign(reinterpret_cast<const char*>(body), static_cast<size_t>(length));
  quarnel::web::FetchHttp::settle(id, std::move(response));
}

/// A fetch that ended without a response; kind 0 time-out, 1 cancelled, else failed.
EMSCRIPTEN_KEEPALIVE void quarnel_http_failed(int id, int kind, const char* message) {
  auto failure = kind == 0   ? quarnel::HttpFailure::timedOut
                 : kind == 1 ? quarnel::HttpFailure::cancelled
                             : quarnel::HttpFailure::failed;
  quarnel::web::FetchHttp::fail(id, failure, message);
}

/// The page wrote (or, with an error text, could not write) the store's write `id`.
EMSCRIPTEN_KEEPALIVE void quarnel_store_done(int id, const char* error) {
  quarnel::web::LocalStorageStore::settle(id, error ? error : "");
}

/// The page's answer to serial operation `id`, as JSON text.
EMSCRIPTEN_KEEPALIVE void quarnel_serial_done(int id, const char* answerText) {
  Json answer;
  try {
    answer = Json::parse(answerText);
  } catch (const std::exception&) {
    answer = {{"error", "malformed answer"}};
  }
  quarnel::web::WebSerialLink::settle(id, std::move(answer));
}

}  // extern "C"
