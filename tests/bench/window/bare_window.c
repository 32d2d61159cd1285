/* The yardstick of the window's start-up: a bare GTK window holding a WebKit view that loads
 * one small page from its own URI scheme, and nothing else. `tests/e2e/run bench` starts it
 * through WebKitWebDriver exactly as it starts the app, and reads its first contentful paint
 * and its process start time from the page (window.benchStartInfo), as it does for the app. */

#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title>"
    "<style>body{margin:0;background:#0a0b10;color:#e8e9f0;font:15px sans-serif}"
    "h1{margin:40px;font-size:22px}</style></head>"
    "<body><h1>Bare window</h1><p>One small page.</p></body></html>";

static WebKitWebView* view;

/* The process's start on the wall clock, in milliseconds, from /proc/self/stat. */
static double processStartMs(void) {
  char stat[4096];
  FILE* file = fopen("/proc/self/stat", "r");
  if (!file) return 0;
  size_t length = fread(stat, 1, sizeof stat - 1, file);
  fclose(file);
  stat[length] = 0;
  char* field = strrchr(stat, ')');
  if (!field) return 0;
  field += 2;
  /* Field 22 (starttime); fields 1 and 2 end at the ')'. */
  for (int i = 3; i < 22 && field; ++i) {
    field = strchr(field, ' ');
    if (field) ++field;
  }
  if (!field) return 0;
  double sinceBootMs = strtod(field, NULL) * 1000.0 / (double)sysconf(_SC_CLK_TCK);
  struct timespec boot, wall;
  clock_gettime(CLOCK_BOOTTIME, &boot);
  clock_gettime(CLOCK_REALTIME, &wall);
  double ageMs = boot.tv_sec * 1000.0 + boot.tv_nsec / 1e6 - sinceBootMs;
  return wall.tv_sec * 1000.0 + wall.tv_nsec / 1e6 - ageMs;
}

static void servePage(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

static WebKitWebView* automationView(WebKitAutomationSession* session, gpointer unused) {
  (void)session;
  (void)unused;
  return view;
}

static void automationStarted(WebKitWebContext* context, WebKitAutomationSession* session,
                              gpointer unused) {
  (void)context;
  (void)unused;
  g_signal_connect(session, "create-web-view", G_CALLBACK(automationView), NULL);
}

int main(int argc, char** argv) {
  gboolean automation = FALSE;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
  char info[128];
  snprintf(info, sizeof info, "window.benchStartInfo={pid:%d,startedAtMs:%.0f};", (int)getpid(),
           processStartMs());

  gtk_init(&argc, &argv);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "bare", servePage, NULL, NULL);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automationStarted), NULL);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(info, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "user-content-manager", content,
                                      "is-controlled-by-automation", automation, NULL));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 740);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  webkit_web_view_load_uri(view, "bare://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
