/*
 * Each factory here returns a handler that holds the objects it serves by reference, so they must
 * outlive it. The engine and notify handlers spawn a coroutine on a loop and reply through
 * answer(), which turns exceptions into failures. The opener, clipboard and automation handlers
 * reply before they return, and an exception thrown in them goes to their caller. The recording
 * classes collect what an automation run opens and shows, and the automation handler reads it
 * back.
 */
#include "host/shell/page_services.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "core/json.h"
#include "crypto/wipe_json.h"

namespace quarnel::host {

namespace {

std::string unknownCommand(const std::string& service, const std::string& command) {
  return "command not granted: " + service + "." + command;
}

// The reply of a task run on the loop: its value, or its exception's message.
Task<void> answer(Task<Json> work, BridgeReply reply) {
  try {
    Json value = co_await std::move(work);
    reply(BridgeOutcome::success(std::move(value)));
  } catch (const std::exception& e) {
    reply(BridgeOutcome::failure(e.what()));
  } catch (...) {
    reply(BridgeOutcome::failure("internal error"));
  }
}

// Epoch milliseconds at which this process started. /proc gives the start in clock ticks since
// boot; the boot time it also offers is rounded to whole seconds, so the age is taken against
// the boot-time clock instead.
Json processStart() {
  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), {});
  // The second field is the program's name in parentheses and may itself contain spaces or ')', so
  // only the last ')' marks its end. Adding 2 skips that and the space, to land on field 3.
  auto close = stat.rfind(')');
  if (close == std::string::npos) throw std::runtime_error("cannot read /proc/self/stat");
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // Field 22 (starttime); fields 1 and 2 end at the ')'.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  // At 100 ticks per second, a start tick of 250000 is 2500000 ms after boot.
  double startedSinceBootMs = std::stod(field) * 1000.0 / double(sysconf(_SC_CLK_TCK));
  timespec boot{}, wall{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  clock_gettime(CLOCK_REALTIME, &wall);
  // With the boot clock at 2600 s, that start gives an age of 100000 ms, and the process started
  // 100 s before the current wall time.
  double ageMs = double(boot.tv_sec) * 1000.0 + double(boot.tv_nsec) / 1e6 - startedSinceBootMs;
  double nowMs = double(wall.tv_sec) * 1000.0 + double(wall.tv_nsec) / 1e6;
  return Json{{"pid", static_cast<long long>(getpid())},
              {"startedAtMs", static_cast<long long>(nowMs - ageMs)}};
}

}  // namespace

ServiceHandler engineService(app::Engine& engine) {
  return [&engine](const std::string& command, Json args, BridgeReply reply) {
    // The lambda captures nothing and takes command and args by value: parameters move into the
    // coroutine's frame, while captures would stay in a lambda object that is gone once the
    // handler returns.
    auto run = [](app::Engine& engine, std::string command, Json args) -> Task<Json> {
      // Its scope lasts until the call has finished or thrown, so args stay usable throughout.
      crypto::WipeStringsOnExit wipeArgs(args);  // a password or a phrase, perhaps
      co_return co_await engine.call(command, args);
    };
    engine.loop().spawn(answer(run(engine, command, std::move(args)), std::move(reply)));
  };
}

ServiceHandler openerService(Opener& opener) {
  return [&opener](const std::string& command, Json args, BridgeReply reply) {
    if (command != "open") return reply(BridgeOutcome::failure(unknownCommand("opener", command)));
    std::string url = requireString(args, "url");
    // Checked here first, so a refused URL does not get as far as the opener, whichever
    // implementation is in use.
    if (!isOpenableUrl(url))
      return reply(BridgeOutcome::failure("only mailto, tel, http and https links can be opened"));
    if (!opener.open(url)) return reply(BridgeOutcome::failure("the link could not be opened"));
    reply(BridgeOutcome::success(nullptr));
  };
}

ServiceHandler clipboardService(Clipboard& clipboard) {
  return [&clipboard](const std::string& command, Json args, BridgeReply reply) {
    if (command != "writeText")
      return reply(BridgeOutcome::failure(unknownCommand("clipboard", command)));
    clipboard.writeText(requireString(args, "text"));
    reply(BridgeOutcome::success(nullptr));
  };
}

ServiceHandler notifyService(Notifier& notifier, EventLoop& loop) {
  return [&notifier, &loop](const std::string& command, Json args, BridgeReply reply) {
    auto run = [](Notifier& notifier, std::string command, Json args) -> Task<Json> {
      if (command == "permissionGranted") co_return notifier.permissionGranted();
      if (command == "requestPermission") co_return co_await notifier.requestPermission();
      if (command == "show") {
        notifier.show(requireString(args, "title"), optionalString(args, "body").value_or(""));
        co_return nullptr;
      }
      // Thrown inside the coroutine, so answer() makes it the failure reply, as it does with an
      // exception from requireString.
      throw std::invalid_argument(unknownCommand("notify", command));
    };
    loop.spawn(answer(run(notifier, command, std::move(args)), std::move(reply)));
  };
}

bool RecordingOpener::open(const std::string& url) {
  if (!isOpenableUrl(url)) return false;
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  return true;
}

// Returns a copy made under the lock, so the caller can read it while open() goes on adding.
std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

Task<bool> RecordingNotifier::requestPermission() {
  granted_ = true;
  co_return true;
}

void RecordingNotifier::show(const std::string& title, const std::string& body) {
  // Until requestPermission has run, notifications are dropped without a record or an error. The
  // flag is atomic because it is read and written outside the mutex.
  if (!granted_) return;
  std::lock_guard lock(mutex_);
  shown_.push_back(Json{{"title", title}, {"body", body}});
}

Json RecordingNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

ServiceHandler automationService(const RecordingOpener& opener, const RecordingNotifier& notifier,
                                 std::function<void(const std::string&, const Json&)> emit) {
  return [&opener, &notifier, emit = std::move(emit)](const std::string& command, Json args,
                                                      BridgeReply reply) {
    if (command == "openedUrls") return reply(BridgeOutcome::success(opener.opened()));
    if (command == "notifications") return reply(BridgeOutcome::success(notifier.shown()));
    if (command == "startInfo") return reply(BridgeOutcome::success(processStart()));
    if (command == "emit") {
      // The payload may be left out, and the event then carries a default-constructed Json; the
      // event name is required.
      const Json* payload = optionalField(args, "payload");
      emit(requireString(args, "event"), payload ? *payload : Json());
      return reply(BridgeOutcome::success(nullptr));
    }
    reply(BridgeOutcome::failure(unknownCommand("automation", command)));
  };
}

}  // namespace quarnel::host
