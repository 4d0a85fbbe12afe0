#pragma once
// A GtkWindow holding one WebKitWebView with the page bridge: the user script in its isolated world,
// the message handler with reply, batched event delivery and the window commands.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/starfield_backdrop.hpp"
#include "shell/context.hpp"
#include "shell/event_queue.hpp"
#include "shell/webview_window.hpp"

namespace brimo::platform {

class WebKitWindow : public shell::WebViewWindow, public std::enable_shared_from_this<WebKitWindow> {
 public:
  // Called on the main thread with the page's message text and a responder that answers the bridge.
  using MessageHandler = std::function<void(std::shared_ptr<WebKitWindow>, std::string text, shell::Responder)>;

  // Main thread. The window is created hidden and starts loading its page.
  static std::shared_ptr<WebKitWindow> create(const shell::WindowConfig& config, WebKitWebContext* context,
                                              bool automation, MessageHandler on_message);
  ~WebKitWindow() override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  const shell::WindowConfig& config() const { return config_; }

  // Called on the main thread when the user asks to close (before the widget goes) and once it is gone.
  std::function<void(WebKitWindow&)> on_close_request;
  std::function<void(WebKitWindow&)> on_destroyed;

  // Window
  std::string label() const override { return config_.label; }
  void show() override;
  void focus() override;
  void close() override;
  void set_title(std::string title) override;
  void eval(std::string script) override;
  void emit(std::string_view event, const json& payload) override;

  // WebViewWindow
  bool on_app_origin() const override;
  void listen(std::string event) override { events_.listen(std::move(event)); }
  void unlisten(const std::string& event) override { events_.unlisten(event); }
  std::optional<shell::CommandResult> window_command(std::string_view command, const json& args) override;
  shell::WindowGeometry geometry() const override;
  void apply_geometry(const shell::WindowGeometry& g) override;
  void on_resized(std::function<void()> handler) override;

 private:
  explicit WebKitWindow(shell::WindowConfig config) : config_(std::move(config)) {}
  void build(WebKitWebContext* context, bool automation);
  void flush_events();
  // Runs `fn` on the main thread while the window exists.
  void on_main(std::function<void(WebKitWindow&)> fn);

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_starfield_frame(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_window_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean on_starfield_tick(gpointer self);
  static gboolean on_map_change(GtkWidget*, GdkEvent* event, gpointer self);
  // Moves the starfields on while any is animated and the window is on the screen.
  void run_starfield_clock();
  void stop_starfield_clock();

  shell::WindowConfig config_;
  MessageHandler on_message_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  shell::EventQueue events_;
  std::vector<std::function<void()>> resize_handlers_;
  int last_width_ = 0, last_height_ = 0;
  // Size and place while neither maximized nor full-screen.
  int normal_width_ = 0, normal_height_ = 0;
  int normal_x_ = 0, normal_y_ = 0;
  bool has_normal_position_ = false;
  bool maximized_ = false, fullscreen_ = false, minimized_ = false;
  // The page's starfields as last handed over, painted under the see-through view.
  bool starfield_backdrop_ = false;
  bool mapped_ = false;
  backdrop::Frame starfield_;
  guint starfield_timer_ = 0;
  // The moment the motion handed out so far reaches (µs, monotonic); the rest of a frame carries over.
  gint64 starfield_counted_us_ = 0;
  std::minstd_rand starfield_random_{std::random_device{}()};
  // Keeps the object alive while its widgets exist.
  std::shared_ptr<WebKitWindow> self_;
};

}  // namespace brimo::platform
