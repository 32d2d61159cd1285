/*
 * Serves the page's print commands through WebKit's print operation. A print request is moved to
 * an idle callback, which calls startPrint; that puts a PrintJob on the heap and lets WebKit's
 * signals carry it to its end. The job holds the page's reply and gives it once, whichever signal
 * or early exit comes first. The file name set by printToFile is state of the handler and is used
 * up by the next print.
 */
#include "host/window/print_service.h"

#include <glib.h>

#include <memory>
#include <string>

#include "core/json.h"
#include "host/window/gobject.h"

namespace quarnel::host {

namespace {

// One print job from the call to WebKit's "finished"; freed from the main loop afterwards, not
// inside the print operation's own signal.
struct PrintJob {
  BridgeReply reply;
  GObjectPtr<WebKitPrintOperation> operation;
  bool answered = false;

  void answer(BridgeOutcome outcome) {
    // WebKit follows "failed" with "finished", so the success that onFinished offers after an
    // error is dropped here.
    if (answered) return;
    answered = true;
    reply(std::move(outcome));
  }
  static void release(PrintJob* job) {
    // The handlers go before the delete is queued, so no signal can reach the job in between.
    g_signal_handlers_disconnect_by_data(job->operation.get(), job);
    g_idle_add(
        [](gpointer data) -> gboolean {
          delete static_cast<PrintJob*>(data);
          return G_SOURCE_REMOVE;
        },
        job);
  }
};

void onFailed(WebKitPrintOperation*, GError* error, gpointer data) {
  static_cast<PrintJob*>(data)->answer(
      BridgeOutcome::failure(error && error->message ? error->message : "printing failed"));
}

void onFinished(WebKitPrintOperation*, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  job->answer(BridgeOutcome::success(Json{{"printed", true}}));
  PrintJob::release(job);
}

void startPrint(AppWindow& window, const std::string& file, BridgeReply reply) {
  WebKitWebView* view = window.view();
  if (!view) return reply(BridgeOutcome::failure("the window is closed"));
  // The job has to outlive this call: a print to a file returns at once and ends in the signal
  // handlers.
  auto* job = new PrintJob{std::move(reply), adopt(webkit_print_operation_new(view))};
  WebKitPrintOperation* operation = job->operation.get();
  g_signal_connect(operation, "failed", G_CALLBACK(onFailed), job);
  g_signal_connect(operation, "finished", G_CALLBACK(onFinished), job);
  if (!file.empty()) {
    auto settings = adopt(gtk_print_settings_new());
    // The printer of GTK's file backend, under the name it has in this locale.
    gtk_print_settings_set_printer(settings.get(), g_dgettext("gtk30", "Print to File"));
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    GText uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    // The operation has not been started at this point, so no "finished" will come and the job is
    // answered and released by hand.
    if (!uri) {
      job->answer(BridgeOutcome::failure("not an absolute file name: " + file));
      PrintJob::release(job);
      return;
    }
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
    webkit_print_operation_set_print_settings(operation, settings.get());
    webkit_print_operation_print(operation);
    return;
  }
  const WebKitPrintOperationResponse response =
      webkit_print_operation_run_dialog(operation, window.gtkWindow());
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
    // Nothing is printed, and WebKit sends no "finished" then.
    job->answer(BridgeOutcome::success(Json{{"printed", false}}));
    PrintJob::release(job);
  }
}

}  // namespace

ServiceHandler printService(AppWindow& window, bool automation) {
  auto nextFile = std::make_shared<std::string>();
  return [&window, automation, nextFile](const std::string& command, Json args, BridgeReply reply) {
    if (automation && command == "printToFile") {
      *nextFile = requireString(args, "path");
      return reply(BridgeOutcome::success(nullptr));
    }
    if (command != "print")
      return reply(BridgeOutcome::failure("printer has no command " + command));
    // Taken now and not in the idle callback, so a name set after this command belongs to the
    // print after it. The empty name left behind means the dialog.
    std::string file = std::exchange(*nextFile, std::string());
    // The dialog runs a main loop of its own: not inside the page's message handler.
    struct Later {
      AppWindow* window;
      std::string file;
      BridgeReply reply;
    };
    g_idle_add(
        [](gpointer data) -> gboolean {
          // Frees the request on each way out; the source is removed below because its data is
          // gone after one run.
          std::unique_ptr<Later> later(static_cast<Later*>(data));
          startPrint(*later->window, later->file, std::move(later->reply));
          return G_SOURCE_REMOVE;
        },
        new Later{&window, std::move(file), std::move(reply)});
  };
}

}  // namespace quarnel::host
