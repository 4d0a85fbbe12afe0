/*
 * Attaches C++ callbacks to a WebKitGTK view's signals and evaluates scripts in its page. Each
 * callback is moved to the heap and passes through GLib as a raw data pointer, so ownership is the
 * thing to keep right. A signal's callback is freed with its connection, a script's callback after
 * its one answer.
 */
#include "platform/web_process.hpp"

#include <memory>

#include "platform/webkitgtk_window.hpp"

namespace brimo::platform {

namespace {

// GLib calls this when a signal connection goes away; F must be exactly the type that was
// allocated with new for it.
template <class F>
void free_fn(gpointer data, GClosure*) {
  delete static_cast<F*>(data);
}

struct NavigationWatch {
  std::function<void(bool, int)> fn;
  bool failed = false;
  int error_code = 0;
};

}  // namespace

WebKitWebView* web_view_of(shell::Window& window) {
  auto* wk = dynamic_cast<WebKitWindow*>(&window);
  return wk ? wk->view() : nullptr;
}

void on_web_process_terminated(WebKitWebView* view, std::function<void(WebProcessEnd)> fn) {
  using F = std::function<void(WebProcessEnd)>;
  // The reason is cast straight across, so WebProcessEnd must keep WebKit's numbers.
  auto handler = +[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    (*static_cast<F*>(data))(static_cast<WebProcessEnd>(reason));
  };
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(handler), new F(std::move(fn)), free_fn<F>,
                        GConnectFlags(0));
}

void on_navigation_completed(WebKitWebView* view, std::function<void(bool success, int error_code)> fn) {
  auto* watch = new NavigationWatch{std::move(fn)};
  // A failed load also ends with a "finished" event: the failure is remembered until then.
  auto failed = +[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) -> gboolean {
    auto* w = static_cast<NavigationWatch*>(data);
    w->failed = true;
    w->error_code = error ? error->code : 0;
    // FALSE lets WebKit go on with its own handling of the failure.
    return FALSE;
  };
  auto changed = +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<NavigationWatch*>(data);
    // A new load clears the last failure, so it is not reported against the next page.
    if (event == WEBKIT_LOAD_STARTED) {
      w->failed = false;
      w->error_code = 0;
    } else if (event == WEBKIT_LOAD_FINISHED) {
      w->fn(!w->failed, w->error_code);
    }
  };
  g_signal_connect(view, "load-failed", G_CALLBACK(failed), watch);
  // Both connections share one watch, but only this one frees it; a destroy notify on each would
  // delete it twice.
  g_signal_connect_data(view, "load-changed", G_CALLBACK(changed), watch, free_fn<NavigationWatch>,
                        GConnectFlags(0));
}

void evaluate_script(WebKitWebView* view, const std::string& script,
                     std::function<void(std::expected<std::string, std::string>)> done) {
  using F = std::function<void(std::expected<std::string, std::string>)>;
  auto* cb = new F(std::move(done));
  auto finished = +[](GObject* source, GAsyncResult* result, gpointer data) {
    // Takes the callback back from the raw pointer, so the early return on an error frees it too.
    std::unique_ptr<F> f(static_cast<F*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
      std::string why = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      (*f)(std::unexpected(std::move(why)));
      return;
    }
    gchar* text = jsc_value_to_string(value);
    std::string out = text ? text : "";
    g_free(text);
    g_object_unref(value);
    (*f)(std::move(out));
  };
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, finished, cb);
}

}  // namespace brimo::platform
