/* The smallest WebKitGTK window worth comparing the app with: one GtkWindow with one WebKitWebView
 * that loads one page from a custom scheme, whose script posts one message to a handler with a reply.
 * The benchmark measures it next to the app in the same run.
 *
 *   bare_webview [--automation]
 *
 * On the first message it writes "first-message <unix time in ns>" to standard output. With
 * --automation WebKitWebDriver may drive its view, exactly as the app allows, so both are timed the
 * same way. Closing the window ends the process. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head><body>"
    "<p id=\"status\">loading</p><script>"
    "window.webkit.messageHandlers.bench.postMessage(JSON.stringify({id:1,cmd:\"hello\"}))"
    ".then(function(r){document.getElementById(\"status\").textContent=r;});"
    "</script></body></html>";

static WebKitWebView* view;
static gboolean first_seen;

static void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  (void)user_data;
  GInputStream* body = g_memory_input_stream_new_from_data(kPage, (gssize)strlen(kPage), NULL);
  webkit_uri_scheme_request_finish(request, body, (gint64)strlen(kPage), "text/html");
  g_object_unref(body);
}

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer user_data) {
  (void)manager;
  (void)user_data;
  if (!first_seen) {
    first_seen = TRUE;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    printf("first-message %lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
    fflush(stdout);
  }
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "{\"ok\":true}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer user_data) {
  (void)session;
  (void)user_data;
  return view;
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer user_data) {
  (void)context;
  (void)user_data;
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

int main(int argc, char** argv) {
  gboolean automation = FALSE;
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", NULL);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                      "is-controlled-by-automation", automation, NULL));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(view, "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
