/*
 * Hosts the application on GTK and WebKit. run() prepares the web context and its app scheme,
 * creates and shows the configured windows, calls the setup function and then stays in the GTK
 * loop until something quits it. Page loads on the app scheme are answered from the assets, and
 * messages from a page go through handle_message() to the command table. The window map is shared
 * under m_, and the loop ends when the last window leaves it.
 */
#include "platform/gtk_app.hpp"

#include <malloc.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include "core/log.hpp"
#include "core/main_thread.hpp"
#include "platform/gtk_app_post.hpp"
#include "platform/page_painting.hpp"

namespace brimo::platform {

GtkApp::GtkApp(shell::AppContext context, ShellOptions options)
    : context_(std::move(context)), options_(options) {}

GtkApp::~GtkApp() = default;

// Returns null for an unknown label. The shared_ptr keeps the window object alive even if it
// leaves the map meanwhile.
std::shared_ptr<shell::Window> GtkApp::get_window(std::string_view label) {
  std::lock_guard l(m_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<shell::Window>> GtkApp::windows() {
  std::lock_guard l(m_);
  std::vector<std::shared_ptr<shell::Window>> out;
  for (const auto& [label, w] : windows_) out.push_back(w);
  return out;
}

void GtkApp::emit(std::string_view event, const json& payload) {
  // Works on the copy that windows() returns, so m_ is not held while a window handles the event.
  for (const auto& w : windows()) w->emit(event, payload);
}

void GtkApp::run_on_main(std::function<void()> fn) { post_to_main(std::move(fn)); }

std::expected<std::filesystem::path, std::string> GtkApp::app_data_dir() const {
  return shell::xdg_data_dir(info().identifier);
}
std::expected<std::filesystem::path, std::string> GtkApp::app_local_data_dir() const {
  // The same folder as app_data_dir(), so names used under the two must not clash.
  return shell::xdg_data_dir(info().identifier);
}
std::expected<std::filesystem::path, std::string> GtkApp::app_log_dir() const {
  auto d = shell::xdg_state_dir(info().identifier);
  // A failed lookup of the state folder is passed on unchanged.
  if (!d) return d;
  return *d / "logs";
}

void GtkApp::handle_message(const std::shared_ptr<WebKitWindow>& w, std::string text, shell::Responder respond) {
  static const shell::CommandTable empty;
  // While table_ is null, messages are still handled, but against a table without commands.
  // context_.authority is dereferenced unchecked and must be set.
  shell::handle_bridge_message(*this, *context_.authority, table_ ? *table_ : empty, components_, w, text,
                               std::move(respond));
}

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  std::string prefix = std::string(shell::kAppOrigin) + "/";
  if (!uri || !std::string_view(uri).starts_with(prefix)) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host of the app scheme");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  auto reply = self->context_.assets->serve(path ? path : "/");
  if (!reply) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not in the embedded page");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  gsize size = reply->body.size();
  // g_bytes_new copies the body, so WebKit can read the stream after reply is gone. Each unref
  // below gives up only our own reference, as the next object holds one itself.
  GBytes* bytes = g_bytes_new(reply->body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  std::string type = reply->content_type;
  // "text/html" becomes "text/html; charset=utf-8", while "image/png" stays as it is.
  if (type.starts_with("text/") || type == "application/json") type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // The policy header is sent only for assets that carry one.
  if (reply->policy) soup_message_headers_append(headers, "Content-Security-Policy", reply->policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Gives the automation session the existing view of the window labelled "main" instead of making a
// new one, or null when there is no such window.
WebKitWebView* GtkApp::on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  auto w = std::dynamic_pointer_cast<WebKitWindow>(self->get_window("main"));
  return w ? w->view() : nullptr;
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  auto* self = static_cast<GtkApp*>(data);
  webkit_application_info_set_name(info, self->info().name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(self->context_.package.major),
                                      static_cast<guint64>(self->context_.package.minor),
                                      static_cast<guint64>(self->context_.package.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // data is still the GtkApp, which on_create_web_view() needs to look up the window.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// The callbacks capture this, so the GtkApp has to outlive its windows. Each window enters the map
// only after its callbacks are set.
void GtkApp::create_windows() {
  for (const auto& cfg : context_.config.windows) {
    auto w = WebKitWindow::create(cfg, web_context_, options_.automation,
                                  [this](std::shared_ptr<WebKitWindow> win, std::string text, shell::Responder r) {
                                    handle_message(win, std::move(text), std::move(r));
                                  });
    w->on_close_request = [this](WebKitWindow& win) {
      // Saved at the close request, while the window still exists.
      if (window_state_) window_state_->save(win);
    };
    w->on_destroyed = [this](WebKitWindow& win) {
      bool last = false;
      {
        // Erasing and testing for emptiness share one lock, so the answer belongs to this removal;
        // the loop is told to quit after the lock is released.
        std::lock_guard l(m_);
        windows_.erase(win.label());
        last = windows_.empty();
      }
      // The last window gone ends the loop; nothing is awaited.
      if (last) gtk_main_quit();
    };
    std::lock_guard l(m_);
    // A label that occurs twice in the configuration keeps only its later window in the map.
    windows_[cfg.label] = w;
  }
}

// A failure here is silent and leaves the windows without this default icon.
void GtkApp::set_default_icon() {
  auto png = shell::default_window_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    // The pixbuf belongs to the loader, and GTK takes its own reference, so the loader can be
    // released below.
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

std::expected<void, std::string> GtkApp::run(const std::function<void(shell::AppHandle&)>& setup) {
  // Before any thread of GTK or WebKit exists: it sets the environment the web process inherits.
  choose_page_painting();
  // Unlike gtk_init(), this returns when no display can be opened, so the caller gets an error
  // instead of an ended process.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  main_thread::mark_current_as_main();
  // Set before the windows and setup exist, so work they hand to the main thread already has a way
  // there.
  main_thread::set_poster([](std::function<void()> fn) { post_to_main(std::move(fn)); });

  // The page keeps nothing in browser storage: an ephemeral context.
  web_context_ = webkit_web_context_new_ephemeral();
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Marked as secure, the scheme is treated by WebKit like https. data() is passed as a C string,
  // so kAppScheme must end with a NUL.
  webkit_security_manager_register_uri_scheme_as_secure(security, shell::kAppScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, shell::kAppScheme.data());
  // Registered before the windows are created, so the scheme has its handler when the first page
  // loads.
  webkit_web_context_register_uri_scheme(web_context_, shell::kAppScheme.data(), on_scheme_request, this, nullptr);

  set_default_icon();
  create_windows();
  for (const auto& w : windows()) {
    // create_windows() stores only WebKitWindow objects, so the cast is used without a null check.
    auto wk = std::dynamic_pointer_cast<WebKitWindow>(w);
    // Every window is shown and focused at start, with its saved geometry when there is one.
    if (window_state_)
      window_state_->restore(*wk, wk->config().min_width, wk->config().min_height);
    else {
      wk->show();
      wk->focus();
    }
  }
  // The windows already exist here, so setup can find them by label, but the loop is not running
  // yet.
  setup(*this);
  // Start-up's passing allocations (the page's assets, the catalogues read at start) leave freed
  // memory the allocator keeps; once the app has settled it goes back to the system, once.
  g_timeout_add_seconds(
      4, +[](gpointer) -> gboolean {
        ::malloc_trim(0);
        // Removing the source makes the timer fire only once.
        return G_SOURCE_REMOVE;
      },
      nullptr);
  // Blocks until gtk_main_quit(), whether from the last window or from request_app_restart(). Both
  // return success; app_restart_requested() tells them apart.
  gtk_main();
  return {};
}

}  // namespace brimo::platform
