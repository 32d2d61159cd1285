#include "host/window/app_window.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <libsoup/soup.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "crypto/secure_buffer.h"
#include "crypto/wipe_json.h"

namespace quarnel::host {

namespace {

struct ScriptReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    webkit_script_message_reply_unref(reply);
  }
};

// The version numbers of "0.5.1".
void parseVersion(const std::string& text, guint64 parts[3]) {
  std::istringstream in(text);
  char dot;
  in >> parts[0] >> dot >> parts[1] >> dot >> parts[2];
}

GInputStream* streamOf(std::string body) {
  auto owned = std::make_unique<std::string>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer data) { std::unique_ptr<std::string>(static_cast<std::string*>(data)); },
      owned.get());
  owned.release();
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

}  // namespace

AppWindow::AppWindow(const AppContext& context, const Bridge& bridge, WindowOptions options)
    : context_(context), bridge_(bridge), options_(options) {
  // Nothing the page does is kept by WebKit on disk: the wallet's files are the engine's.
  auto websiteData = adopt(webkit_website_data_manager_new_ephemeral());
  webContext_ = adopt(webkit_web_context_new_with_website_data_manager(websiteData.get()));
  WebKitWebContext* web = webContext_.get();
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  std::string scheme(kAppScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), &AppWindow::onSchemeRequest, this,
                                         nullptr);

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(&AppWindow::onAutomationStarted), this);
  }

  content_ = adopt(webkit_user_content_manager_new());
  // Only the app's own top frame gets the bridge and its token.
  std::string pattern = std::string(kAppOrigin) + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  for (const auto& source : context_.scripts.all()) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
  }
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(),
                                                                              "quarnel", nullptr))
    throw std::runtime_error("cannot register the bridge's message handler");
  g_signal_connect(content_.get(), "script-message-with-reply-received::quarnel",
                   G_CALLBACK(&AppWindow::onScriptMessage), this);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", options_.developerTools ? TRUE : FALSE,
      "enable-write-console-messages-to-stdout", options_.automation ? TRUE : FALSE,
      "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content_.get(), "settings",
      settings, "is-controlled-by-automation", options_.automation, nullptr));
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&AppWindow::onDecidePolicy), this);
  // No second window: window.open and target="_blank" links that reach WebKit open nothing.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  // Camera, location, clipboard reading and the like are never granted to the page.
  g_signal_connect(
      view_, "permission-request",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
        webkit_permission_request_deny(request);
        return TRUE;
      }),
      nullptr);
  // window.close() of the page, or WebDriver closing its window, closes the app.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* window = static_cast<AppWindow*>(self);
                     if (window->window_) gtk_widget_destroy(window->window_);
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&AppWindow::onWebProcessTerminated),
                   this);
  // The web process starts with the load: everything below runs while it comes up.
  webkit_web_view_load_uri(view_, context_.window.page.c_str());

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), context_.window.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window_), context_.window.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), context_.window.width, context_.window.height);
  gtk_widget_set_size_request(GTK_WIDGET(view_), context_.window.minWidth,
                              context_.window.minHeight);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(&AppWindow::onDestroy), this);
}

AppWindow::~AppWindow() {
  *alive_ = false;
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  g_signal_handlers_disconnect_by_data(webContext_.get(), this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

void AppWindow::onDestroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<AppWindow*>(self);
  *window->alive_ = false;
  window->window_ = nullptr;
  window->view_ = nullptr;
  gtk_main_quit();
}

void AppWindow::show() {
  gtk_widget_show_all(window_);
  // The icon goes to the window system once the main loop runs, while the page is drawn: the
  // icon's pixels travel to the X server whole, and that is worth not waiting for.
  struct Later {
    AppWindow* window;
    std::shared_ptr<bool> alive;
  };
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        auto* later = static_cast<Later*>(data);
        if (*later->alive && later->window->window_) later->window->setIcon();
        return G_SOURCE_REMOVE;
      },
      new Later{this, alive_}, [](gpointer data) { delete static_cast<Later*>(data); });
}

void AppWindow::present() {
  if (!window_) return;
  // The hand-over comes without an input event; on X11 the server's time lets the window
  // manager accept the focus change instead of treating it as focus stealing.
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) time = gdk_x11_get_server_time(gdkWindow);
#endif
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
}

void AppWindow::setIcon() {
  const EmbeddedAsset* icon = findAsset(context_.assets, "/apple-touch-icon.png");
  if (!icon) return;
  std::string png = decompress(*icon);
  auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return;
  if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                               png.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return;
  // The sizes window lists and switchers show; the desktop entry's themed icon covers the rest.
  GList* icons = nullptr;
  for (int size : {32, 64, 128})
    icons = g_list_append(icons, gdk_pixbuf_scale_simple(pixbuf, size, size, GDK_INTERP_BILINEAR));
  gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
  g_list_free_full(icons, g_object_unref);
}

void AppWindow::emit(const std::string& event, const Json& payload) {
  // The event name and the payload travel as JSON string literals, never as code.
  std::string script = "window.quarnel&&window.quarnel.receive(" + encodeForPage(Json(event)) +
                       "," + encodeForPage(Json(encodeForPage(payload))) + ")";
  runOnUiThread([this, alive = alive_, script = std::move(script)] {
    if (!*alive || !view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

void AppWindow::onSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<AppWindow*>(self)->serve(request);
}

void AppWindow::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const EmbeddedAsset* asset = nullptr;
  if (auto path = assetPathOf(uri ? uri : "")) asset = findAsset(context_.assets, *path);

  guint status = 200;
  const char* reason = "OK";
  std::string mime = "text/plain; charset=utf-8";
  std::string body;
  if (!asset) {
    status = 404;
    reason = "Not Found";
    body = "not found";
  } else {
    try {
      body = decompress(*asset);
      mime = asset->mime;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quarnel: %s\n", e.what());
      status = 500;
      reason = "Internal Server Error";
      body = "damaged file";
    }
  }

  gint64 length = gint64(body.size());
  auto stream = adopt(streamOf(std::move(body)));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              context_.contentSecurityPolicy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean AppWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Links to the outside open through the link opener's page script, never in the view.
      if (uri && isAppUri(uri))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Nothing is ever downloaded.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
}

gboolean AppWindow::onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<AppWindow*>(self);
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                 ScriptReplyUnref());
  // The answer travels as the reply's message text, which WebKit hands to the page as it is.
  // A reply value would have to be a JavaScript value made in this process, in the context
  // WebKit keeps for script messages; that context can be torn down and made anew between a
  // message and its answer, and making a value in it then crashed this process (in
  // jsc_value_new_string), even for an answer given at once. The page's bridge reads the
  // answer from the text (src/host/page/bridge.js).
  // Calls carry passwords and phrases, and revealSeed's answer a phrase: each copy made here is
  // wiped once it has been handed on.
  BridgeReply answer = [held, alive = window->alive_, generation = window->pageGeneration_,
                        page = *window->pageGeneration_](BridgeOutcome outcome) {
    std::string reply = encodeReply(outcome);
    crypto::wipeStrings(outcome.value);
    runOnUiThread([held, alive, generation, page, text = std::move(reply)]() mutable {
      if (*alive && *generation == page)
        webkit_script_message_reply_return_error_message(held.get(), text.c_str());
      crypto::memzero(text.data(), text.size());
    });
  };
  if (!jsc_value_is_string(value)) {
    answer(BridgeOutcome::failure("malformed bridge call"));
    return TRUE;
  }
  auto text = GText(jsc_value_to_string(value));
  window->bridge_.handle(text.get(), std::move(answer));
  crypto::memzero(text.get(), std::strlen(text.get()));
  return TRUE;
}

void AppWindow::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
  auto* window = static_cast<AppWindow*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, window->context_.identity.name.c_str());
  guint64 version[3] = {0, 0, 0};
  parseVersion(window->context_.identity.version, version);
  webkit_application_info_set_version(info, version[0], version[1], version[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&AppWindow::onCreateAutomationView),
                   self);
}

WebKitWebView* AppWindow::onCreateAutomationView(WebKitAutomationSession*, gpointer self) {
  return static_cast<AppWindow*>(self)->view_;
}

void AppWindow::onWebProcessTerminated(WebKitWebView* view,
                                       WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* window = static_cast<AppWindow*>(self);
  std::fprintf(stderr, "quarnel: the web view's process ended (%d)\n", int(reason));
  ++*window->pageGeneration_;
  // The engine keeps every state, so a fresh page picks up where the old one was; a page that
  // keeps crashing is not reloaded for ever.
  if (window->reloadsAfterCrash_++ < 3) webkit_web_view_reload(view);
}

}  // namespace quarnel::host
