#pragma once
// The one window: a WebKit view showing the embedded pages under the content security
// policy, with the bridge's scripts and message handler installed.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "host/shell/bridge.h"
#include "host/shell/context.h"
#include "host/window/gobject.h"

namespace quarnel::host {

struct WindowOptions {
  /// WebDriver may control the view; console messages go to stdout.
  bool automation = false;
  /// The web inspector is available.
  bool developerTools = false;
};

class AppWindow {
 public:
  /// Builds the window and loads the start page; `context` and `bridge` must outlive it.
  AppWindow(const AppContext& context, const Bridge& bridge, WindowOptions options);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  /// Shows the window; closing it ends the GTK main loop.
  void show();
  /// Brings the window to the front and gives it the focus (another start handed over to it).
  void present();
  /// Sends `event` with `payload` to the page's engine.on handlers; safe from any thread.
  void emit(const std::string& event, const Json& payload);
  /// The web view and the window, null once the window was closed (GTK main thread).
  [[nodiscard]] WebKitWebView* view() const { return view_; }
  [[nodiscard]] GtkWindow* gtkWindow() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

 private:
  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static gboolean onScriptMessage(WebKitUserContentManager* manager, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self);
  static void onAutomationStarted(WebKitWebContext* context, WebKitAutomationSession* session,
                                  gpointer self);
  static WebKitWebView* onCreateAutomationView(WebKitAutomationSession* session, gpointer self);
  static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  static void onDestroy(GtkWidget* widget, gpointer self);

  void serve(WebKitURISchemeRequest* request);
  void setIcon();

  const AppContext& context_;
  const Bridge& bridge_;
  WindowOptions options_;
  GObjectPtr<WebKitWebContext> webContext_;
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;    // null once GTK destroyed it (the user closed it)
  WebKitWebView* view_ = nullptr;  // a child of window_
  int reloadsAfterCrash_ = 0;
  // Shared with replies that may still be in flight when the window goes.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  /// Counts the page's web processes; an answer due to a process that has ended is dropped, as
  /// that page and its values are gone. UI thread only.
  std::shared_ptr<unsigned> pageGeneration_ = std::make_shared<unsigned>(0);
};

}  // namespace quarnel::host
