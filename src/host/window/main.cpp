// quarnel: the desktop program. Starts the engine on its own thread, builds the application
// context on a start-up thread, and runs the one window on the main thread until it closes.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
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
#include "host/shell/options.h"
#include "host/shell/page_services.h"
#include "host/window/app_window.h"
#include "host/window/host_services.h"

namespace {

using namespace quarnel;
using namespace quarnel::host;

int fail(const std::string& message) {
  std::fprintf(stderr, "quarnel: %s\n", message.c_str());
  return 1;
}

// A refused start (a second copy on the same data, a wallet file that cannot be read) is also
// shown in a dialog: started from the desktop, nobody reads standard error.
int failWithDialog(const std::string& message, bool automation) {
  if (!automation && gtk_init_check(nullptr, nullptr)) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), Identity{}.name.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }
  return fail(message);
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

int run(const Options& options, app::Engine& engine, const std::vector<std::string>& commands) {
  AppContext context =
      buildOnStartupThread([&] { return buildContext(commands, options.automation); });

  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  g_set_application_name(context.identity.name.c_str());

  // Before the engine thread, so destroyed after it: the engine's loop runs the notification
  // commands against these services until that thread has stopped.
  HostServices services(options.automation);
  EngineThread engineThread(engine);
  Bridge bridge(context.token, context.permissions);
  WindowOptions windowOptions{.automation = options.automation,
#ifdef NDEBUG
                              .developerTools = options.automation
#else
                              .developerTools = true
#endif
  };
  AppWindow window(context, bridge, windowOptions);

  bridge.addService("engine", engineService(engine));
  bridge.addService("opener", openerService(services.opener()));
  bridge.addService("clipboard", clipboardService(services.clipboard()));
  bridge.addService("notify", notifyService(services.notifier(), engine.loop()));
  if (options.automation) {
    auto emit = [&window](const std::string& event, const Json& payload) {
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
  auto windowAlive = std::make_shared<std::atomic<AppWindow*>>(&window);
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

  window.show();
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

  std::unique_ptr<app::Engine> engine;
  try {
    // --device names the serial port (a test device, the simulator) instead of the search by
    // the board's USB vendor id.
    auto usb = options.device.empty()
                   ? std::make_unique<UsbLinkService>()
                   : std::make_unique<UsbLinkService>(UsbLinkService::DevicePath{options.device});
    engine = std::make_unique<app::Engine>(app::EngineOptions{
        .dataDir = options.dataDir,
        .lang = options.lang,
        .devnet = options.devnet,
        .makeHttp = [] { return std::make_unique<CurlHttp>(HttpScope::configured()); },
        .deviceLink = std::make_shared<UsbSerialLink>(std::move(usb))});
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "quarnel: %s\n%s", e.what(), usage().c_str());
    return 2;
  } catch (const UserError& e) {
    return failWithDialog(e.what(), options.automation);
  } catch (const std::exception& e) {
    return failWithDialog(std::string("failed to start the engine: ") + e.what(),
                          options.automation);
  }
  // The stored choice, else the system's preferred languages, else English.
  if (options.lang.empty()) app::loadLanguage(engine->store());
  std::vector<std::string> commands;
  for (const auto& info : engine->router().commands()) commands.push_back(info.name);

  try {
    return run(options, *engine, commands);
  } catch (const StartupError& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(std::string("error while running the application: ") + e.what());
  }
}
