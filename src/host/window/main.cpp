// quarnel: the desktop program. Hands over to a running window on the same data folder, or
// builds the engine on its own thread while the application context (on a start-up thread) and
// the window's web view start, then runs the one window on the main thread until it closes.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/engine.h"
#include "app/language.h"
#include "core/errors.h"
#include "crypto/process_guard.h"
#include "host/services/curl_http.h"
#include "host/services/http_scope.h"
#include "host/services/usb_link.h"
#include "host/shell/bridge.h"
#include "host/shell/context.h"
#include "host/shell/instance_id.h"
#include "host/shell/options.h"
#include "host/shell/page_services.h"
#include "host/window/app_window.h"
#include "host/window/host_services.h"
#include "host/window/print_service.h"
#include "host/window/single_instance.h"

namespace {

using namespace quarnel;
using namespace quarnel::host;

int fail(const std::string& message) {
  std::fprintf(stderr, "quarnel: %s\n", message.c_str());
  return 1;
}

// A refused start (a second copy on the same data that could not hand over, a wallet file that
// cannot be read) is also shown in a dialog: started from the desktop, nobody reads standard
// error. A script reads it at once, before the dialog waits for its button.
int failWithDialog(const std::string& message, bool automation, SingleInstance* instance) {
  fail(message);
  if (!automation && gtk_init_check(nullptr, nullptr)) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), Identity{}.name.c_str());
    // A later start on this folder hands over to this process: show the dialog again.
    if (instance) instance->onActivate([dialog] { gtk_window_present(GTK_WINDOW(dialog)); });
    gtk_dialog_run(GTK_DIALOG(dialog));
    if (instance) instance->onActivate({});
    gtk_widget_destroy(dialog);
  }
  return 1;
}

// The data folder this start will open, for the name it answers under on the session bus.
std::string instanceIdOf(const Options& options) {
  try {
    std::filesystem::path dataDir = options.dataDir.empty()
                                        ? app::defaultDataDir(!options.devnet.empty())
                                        : std::filesystem::path(options.dataDir);
    return instanceId(Identity{}.appId, dataDir, app::defaultDataDir(false));
  } catch (const std::exception&) {
    return {};  // no home folder: the engine reports it
  }
}

// The engine's loop on its own thread, stopped and joined when this goes.
class EngineThread {
 public:
  explicit EngineThread(app::Engine& engine)
      : engine_(engine), thread_([&engine] { engine.loop().runForever(); }) {}
  ~EngineThread() {
    engine_.loop().stop();
    thread_.join();
  }
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

 private:
  app::Engine& engine_;
  std::thread thread_;
};

// The engine, built on its own thread while the window and its web view start: neither waits
// for the other until the page's first call needs the engine.
class EngineStart {
 public:
  explicit EngineStart(app::EngineOptions options) : options_(std::move(options)) {}

  /// Starts building the engine.
  void start() {
    thread_ = std::thread([this] {
      try {
        std::string lang = options_.lang;
        engine_ = std::make_unique<app::Engine>(std::move(options_));
        // The stored choice, else the system's preferred languages, else English.
        if (lang.empty()) app::loadLanguage(engine_->store());
      } catch (...) {
        error_ = std::current_exception();
      }
    });
  }
  ~EngineStart() {
    if (thread_.joinable()) thread_.join();
  }
  EngineStart(const EngineStart&) = delete;
  EngineStart& operator=(const EngineStart&) = delete;

  /// Waits for the engine (starting it if need be); rethrows what its construction threw.
  std::unique_ptr<app::Engine> take() {
    if (!thread_.joinable() && !engine_ && !error_) start();
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(error_);
    return std::move(engine_);
  }

 private:
  app::EngineOptions options_;
  std::unique_ptr<app::Engine> engine_;
  std::exception_ptr error_;
  std::thread thread_;  // last: it uses the members above
};

// Why the engine could not start: the exit status, with the message already shown.
int engineFailure(const std::exception_ptr& error, const Options& options,
                  SingleInstance& instance) {
  try {
    std::rethrow_exception(error);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "quarnel: %s\n%s", e.what(), usage().c_str());
    return 2;
  } catch (const UserError& e) {
    return failWithDialog(e.what(), options.automation, &instance);
  } catch (const std::exception& e) {
    return failWithDialog(std::string("failed to start the engine: ") + e.what(),
                          options.automation, &instance);
  }
}

int run(const Options& options, EngineStart& engineStart, SingleInstance& instance) {
  // The page's engine commands are granted once the engine is there; until then the bridge
  // refuses everything, and the page cannot call before the main loop runs anyway.
  AppContext context = buildOnStartupThread([&] { return buildContext({}, options.automation); });

  if (!gtk_init_check(nullptr, nullptr)) {
    try {
      (void)engineStart.take();
    } catch (...) {
      return engineFailure(std::current_exception(), options, instance);
    }
    throw std::runtime_error("cannot open the display");
  }
  g_set_application_name(context.identity.name.c_str());
  // After GTK's own start, which is on the window's critical path and would share the
  // processor with it.
  engineStart.start();

  Bridge bridge(context.token, context.permissions);
  WindowOptions windowOptions{.automation = options.automation,
#ifdef NDEBUG
                              .developerTools = options.automation
#else
                              .developerTools = true
#endif
  };
  // The web view's processes start loading the page from here on.
  auto window = std::make_unique<AppWindow>(context, bridge, windowOptions);

  std::unique_ptr<app::Engine> ownedEngine;
  try {
    ownedEngine = engineStart.take();
  } catch (...) {
    window.reset();
    return engineFailure(std::current_exception(), options, instance);
  }
  app::Engine& engine = *ownedEngine;
  std::vector<std::string> commands;
  for (const auto& info : engine.router().commands()) commands.push_back(info.name);
  context.permissions = pagePermissions(commands, options.automation);
  bridge.setPermissions(context.permissions);

  // Before the engine thread, so destroyed after it: the engine's loop runs the notification
  // commands against these services until that thread has stopped.
  HostServices services(options.automation);
  EngineThread engineThread(engine);
  // The window goes before the engine's loop stops, as it came after it.
  struct DropWindow {
    std::unique_ptr<AppWindow>& window;
    ~DropWindow() { window.reset(); }
  } dropWindow{window};

  bridge.addService("engine", engineService(engine));
  bridge.addService("opener", openerService(services.opener()));
  bridge.addService("clipboard", clipboardService(services.clipboard()));
  bridge.addService("notify", notifyService(services.notifier(), engine.loop()));
  bridge.addService("printer", printService(*window, options.automation));
  if (options.automation) {
    auto emit = [&window = *window](const std::string& event, const Json& payload) {
      window.emit(event, payload);
    };
    bridge.addService("automation", automationService(*services.recordingOpener(),
                                                      *services.recordingNotifier(), emit));
  }

  // A polite end on SIGTERM or SIGINT, so the services close their links.
  for (int signal : {SIGTERM, SIGINT})
    g_unix_signal_add(
        signal,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);

  // Engine events go to the window while it exists; the sink is set and cleared on the
  // engine's thread, and the window outlives every event posted to it through this guard.
  auto windowAlive = std::make_shared<std::atomic<AppWindow*>>(window.get());
  engine.loop().post([&engine, &services, windowAlive] {
    engine.setNotifier(&services.notifier());
    engine.setEventSink([windowAlive](const std::string& event, const Json& payload) {
      if (AppWindow* target = windowAlive->load()) target->emit(event, payload);
    });
    engine.startTimers();
  });
  struct ForgetWindow {
    std::shared_ptr<std::atomic<AppWindow*>> alive;
    app::Engine& engine;
    ~ForgetWindow() {
      alive->store(nullptr);
      // Wait until the engine thread has passed any event it was sending.
      std::mutex m;
      std::condition_variable cv;
      bool passed = false;
      engine.loop().post([&] {
        std::lock_guard lock(m);
        passed = true;
        cv.notify_one();
      });
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return passed; });
    }
  } forgetWindow{windowAlive, engine};

  // A later start on this data folder brings this window to the front.
  instance.onActivate([&window = *window, automation = options.automation] {
    window.present();
    if (automation) window.emit("windowPresented", Json::object());
  });
  struct ForgetActivate {
    SingleInstance& instance;
    ~ForgetActivate() { instance.onActivate({}); }
  } forgetActivate{instance};

  window->show();
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // GTK's own options (--display and the like) leave argv here.
  gtk_parse_args(&argc, &argv);
  Options options;
  try {
    options = parseOptions({argv + 1, argv + argc});
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "quarnel: %s\n%s", e.what(), usage().c_str());
    return 2;
  }
  // A window under WebDriver control (tests) stays inspectable: the driver can read the page
  // anyway, and the start-up benchmark reads this process's memory figures from /proc.
  if (!crypto::keepSecretsOutOfCoreDumps(/*stayInspectable=*/options.automation))
    std::fputs("quarnel: warning: core files could not be turned off\n", stderr);
  if (options.help) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  Identity identity;
  if (options.version) {
    std::printf("%s %s\n", identity.name.c_str(), identity.version.c_str());
    return 0;
  }
  g_set_prgname(identity.appId.c_str());

  // Before the engine takes the data folder's lock: a second start on the same folder hands
  // over to the window that has it.
  SingleInstance instance(instanceIdOf(options));
  if (instance.otherIsRunning()) {
    if (instance.handOver()) {
      std::fprintf(stderr,
                   "quarnel: Quarnel is already running with this data folder; its window was "
                   "brought to the front\n");
      return 0;
    }
    // No answer: the lock below decides, and the dialog says why.
  }

  // --device names the serial port (a test device, the simulator) instead of the search by
  // the board's USB vendor id.
  std::unique_ptr<UsbLinkService> usb;
  try {
    usb = options.device.empty()
              ? std::make_unique<UsbLinkService>()
              : std::make_unique<UsbLinkService>(UsbLinkService::DevicePath{options.device});
  } catch (const std::exception& e) {
    return failWithDialog(std::string("failed to start the engine: ") + e.what(),
                          options.automation, &instance);
  }
  EngineStart engineStart(app::EngineOptions{
      .dataDir = options.dataDir,
      .lang = options.lang,
      .devnet = options.devnet,
      .makeHttp = [] { return std::make_unique<CurlHttp>(HttpScope::configured()); },
      .deviceLink = std::make_shared<UsbSerialLink>(std::move(usb)),
      .minuteMs = options.minuteMs != 0 ? options.minuteMs : app::kMinuteMs});

  try {
    return run(options, engineStart, instance);
  } catch (const StartupError& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(std::string("error while running the application: ") + e.what());
  }
}
