/*
 * Runs a GTK window around a WebKit view: it passes page messages to the host and answers them,
 * sends host events to the page, carries out window commands and paints the moving starfields
 * under the view. The window holds a reference to itself from create() until GTK's destroy signal,
 * and window_ and view_ are null after that, which is how later calls learn that it is closed.
 * Work from other threads reaches GTK through on_main() or post_to_main(). GTK's signals keep the
 * cached state (maximized, minimized, mapped, normal size) that the geometry, the commands and the
 * starfield clock read.
 */
#include "platform/webkitgtk_window.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "core/log.hpp"
#include "core/main_thread.hpp"
#include "platform/gtk_app_post.hpp"
#include "shell/bridge.hpp"

namespace brimo::platform {

namespace {

// Keeps the reply object and its script context until the one answer goes back, on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Atomic because answer() may be called from different threads: the first exchange wins, and
  // later answers are dropped.
  std::atomic<bool> answered{false};
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c) : reply(webkit_script_message_reply_ref(r)), context(c) {
    if (context) g_object_ref(context);
  }
  // Runs on whichever thread lets go of the last copy of the responder, so the GTK-side releases
  // are posted rather than done here. The lambda takes the raw pointers and the flag by value,
  // since this object is gone by the time it runs.
  ~PendingReply() {
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    bool unanswered = !answered.load();
    post_to_main([r, c, unanswered] {
      // A call that ended without an answer still settles the page's promise.
      if (unanswered) webkit_script_message_reply_return_error_message(r, "the command ended without an answer");
      webkit_script_message_reply_unref(r);
      if (c) g_object_unref(c);
    });
  }
  void answer(std::string text) {
    if (answered.exchange(true)) return;
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    // Hold our own references for the hop to the main thread.
    webkit_script_message_reply_ref(r);
    if (c) g_object_ref(c);
    // The posted lambda owns the references taken above, so the object may be destroyed before the
    // main thread gets to it. Without a script context no string value can be made, and the text
    // goes back as an error message instead.
    post_to_main([r, c, text = std::move(text)] {
      if (c) {
        JSCValue* v = jsc_value_new_string(c, text.c_str());
        webkit_script_message_reply_return_value(r, v);
        g_object_unref(v);
        g_object_unref(c);
      } else {
        webkit_script_message_reply_return_error_message(r, text.c_str());
      }
      webkit_script_message_reply_unref(r);
    });
  }
};

// Accepts {width, height}, {value: {width, height}} and {value: {data: {width, height}}}.
std::optional<std::pair<int, int>> pair_arg(const json& args, const char* a, const char* b) {
  // The shapes are tried from the outermost in, and the first object with both numbers wins. For
  // {value: {data: {width: 800.7, height: 600}}} the first two find no width, the third gives 800
  // and 600: fractions are cut off, not rounded.
  for (auto prefix : {std::vector<const char*>{}, std::vector<const char*>{"value"},
                      std::vector<const char*>{"value", "data"}}) {
    const json* cur = &args;
    bool ok = true;
    for (const char* k : prefix) {
      if (!cur->is_object() || !cur->contains(k)) {
        ok = false;
        break;
      }
      cur = &(*cur)[k];
    }
    if (!ok || !cur->is_object()) continue;
    auto x = cur->find(a), y = cur->find(b);
    if (x != cur->end() && y != cur->end() && x->is_number() && y->is_number())
      return std::pair{static_cast<int>(x->get<double>()), static_cast<int>(y->get<double>())};
  }
  return std::nullopt;
}

// Takes the first of these keys that holds a boolean; a key with another type is passed over, so
// {value: "x", fullscreen: true} gives true. No match gives nullopt, which the callers turn into
// an error.
std::optional<bool> bool_arg(const json& args) {
  if (!args.is_object()) return std::nullopt;
  for (const char* k : {"value", "enabled", "fullscreen", "decorations"})
    if (auto it = args.find(k); it != args.end() && it->is_boolean()) return it->get<bool>();
  return std::nullopt;
}

ordered_json size_json(int w, int h) {
  ordered_json j = ordered_json::object();
  j["width"] = w;
  j["height"] = h;
  return j;
}
ordered_json pos_json(int x, int y) {
  ordered_json j = ordered_json::object();
  j["x"] = x;
  j["y"] = y;
  return j;
}

// The page's starfields go to the window, under a see-through view, only where the view composites
// its layers: without compositing WebKit keeps the page in an opaque store that a transparent page
// never clears, so earlier pages would show through.
bool compositing_on() {
  // As WebKit reads it: set to anything but "0" turns compositing off.
  const char* off = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  // Unset or "0" gives true; "1" gives false, and then the view stays opaque and no starfield
  // handler is registered.
  return !off || std::string_view(off) == "0";
}

// One name for three uses that must agree: the property the script looks up, the registered
// message handler and the detail of the received signal. It is spliced in after a dot, so it has
// to be a valid JavaScript identifier.
constexpr const char* kStarfieldHandler = "brimoStarfield";

// In the bridge's world: the page's starfield frames (a string of numbers, see starfield_backdrop.hpp)
// go to the host, and the page learns from the cancelled event that the host paints them.
std::string starfield_script() {
  // The script is put together from pieces so that its handler name and length limit come from the
  // C++ constants. It cancels the event only after its checks pass, so a frame it turns away
  // leaves the event uncancelled and the page can tell the two apart.
  return std::string(R"JS((function () {
  "use strict";
  if (window.top !== window.self) return;
  if (location.protocol !== "brimo:" || location.host !== "localhost") return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.)JS") +
         kStarfieldHandler + R"JS(;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var MAX_CHARS = )JS" +
         std::to_string(backdrop::kMaxFrameChars) + R"JS(;
  document.addEventListener("brimo:starfield", function (e) {
    var detail = e.detail;
    if (typeof detail !== "string" || detail.length > MAX_CHARS) return;
    e.preventDefault();
    post(detail);
  });
})();
)JS";
}

}  // namespace

std::shared_ptr<WebKitWindow> WebKitWindow::create(const shell::WindowConfig& config, WebKitWebContext* context,
                                                   bool automation, MessageHandler on_message) {
  std::shared_ptr<WebKitWindow> w(new WebKitWindow(config));
  w->on_message_ = std::move(on_message);
  // The window owns itself from here, so it lives on even if the caller drops the returned
  // pointer; on_destroy() breaks the cycle. The shared pointer has to exist before build(),
  // because on_main() and emit() rely on weak_from_this().
  w->self_ = w;
  w->build(context, automation);
  return w;
}

// The timer holds a plain pointer to this object, so it must not outlive it.
WebKitWindow::~WebKitWindow() { stop_starfield_clock(); }

void WebKitWindow::build(WebKitWebContext* context, bool automation) {
  content_ = webkit_user_content_manager_new();
  std::string origin_pattern = std::string(shell::kAppOrigin) + "/*";
  // A null-terminated list of the pages that get the scripts: only those under the app's origin.
  const gchar* allow[] = {origin_pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new_for_world(
      shell::bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      shell::kBridgeWorld, allow, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, shell::kBridgeHandler,
                                                                          shell::kBridgeWorld);
  // The part after "::" is the signal's detail, so on_script_message() gets only what was posted
  // to the bridge's handler.
  std::string signal = std::string("script-message-with-reply-received::") + shell::kBridgeHandler;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_script_message), this);
  // Decided once per window. The view's transparency, the frame handler and the window's own
  // painting all hang on this flag and have to agree: a see-through view without the draw handler
  // would have nothing of ours beneath it.
  starfield_backdrop_ = compositing_on();
  if (starfield_backdrop_) {
    WebKitUserScript* frames = webkit_user_script_new_for_world(
        starfield_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, shell::kBridgeWorld, allow, nullptr);
    webkit_user_content_manager_add_script(content_, frames);
    webkit_user_script_unref(frames);
    webkit_user_content_manager_register_script_message_handler_in_world(content_, kStarfieldHandler,
                                                                         shell::kBridgeWorld);
    std::string received = std::string("script-message-received::") + kStarfieldHandler;
    g_signal_connect(content_, received.c_str(), G_CALLBACK(on_starfield_frame), this);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_,
                                       "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(content_);  // the view holds it
  // Until the page paints, the view and its window show the page's own background (ui/index.html),
  // not GTK's white.
  // With the starfields under it the view is see-through, and the window paints that background.
  GdkRGBA page_background{8 / 255.0, 10 / 255.0, 15 / 255.0, starfield_backdrop_ ? 0.0 : 1.0};
  webkit_web_view_set_background_color(view_, &page_background);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  // The view asks to close (an automation session closing its window): close like the user would.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     static_cast<WebKitWindow*>(self)->close();
                   }),
                   this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_.title.c_str());
  {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #080a0f; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  gtk_window_set_default_size(window_, config_.width, config_.height);
  GdkGeometry hints{};
  hints.min_width = config_.min_width;
  hints.min_height = config_.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, config_.resizable);
  gtk_window_set_decorated(window_, config_.decorations);
  if (config_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (starfield_backdrop_) {
    // Keeps GTK from drawing the themed window background, as on_window_draw() paints the whole
    // ground itself.
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(on_window_draw), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map_change), this);
    g_signal_connect(window_, "unmap-event", G_CALLBACK(on_map_change), this);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  // Stands in as the normal size until the first configure event, or apply_geometry(), sets a real
  // one.
  normal_width_ = config_.width;
  normal_height_ = config_.height;

  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  std::string url = config_.url;
  // A url without a scheme is a path inside the app: "index.html" is loaded as the app's origin, a
  // slash and "index.html".
  if (url.find("://") == std::string::npos) url = std::string(shell::kAppOrigin) + "/" + url;
  webkit_web_view_load_uri(view_, url.c_str());
}

void WebKitWindow::on_starfield_frame(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                      gpointer self) {
  auto* w = static_cast<WebKitWindow*>(self);
  JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
  // Frames are taken only while the window is open and shows a page of the app's origin; anything
  // but a string is ignored without a log line.
  if (!w->window_ || !w->on_app_origin() || !value || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  auto frame = backdrop::parse_frame(text ? std::string_view(text) : std::string_view());
  g_free(text);
  if (!frame) {
    log::line("[webview] " + frame.error());
    return;
  }
  // Has to come before damage(): with the moved particles carried over, a field handed over again
  // unchanged differs in nothing and costs no repaint.
  backdrop::keep_motion(w->starfield_, *frame);
  int dx = 0, dy = 0;
  // The rectangles are in the view's coordinates but the window is what gets repainted, so each is
  // shifted by the view's place in the window.
  gtk_widget_translate_coordinates(GTK_WIDGET(w->view_), GTK_WIDGET(w->window_), 0, 0, &dx, &dy);
  for (const backdrop::Rect& r : backdrop::damage(w->starfield_, *frame))
    gtk_widget_queue_draw_area(GTK_WIDGET(w->window_), r.x + dx, r.y + dy, r.width, r.height);
  w->starfield_ = std::move(*frame);
  // The page's particles are as of now, so time counted before this frame must not move them.
  w->starfield_counted_us_ = g_get_monotonic_time();
  w->run_starfield_clock();
}

// Brings the timer in line with the current state, and is called after a new frame, a map change
// or a minimize change. It runs only while some field is animated and the window is on the screen;
// calling it again while the timer runs changes nothing.
void WebKitWindow::run_starfield_clock() {
  bool animated = std::ranges::any_of(starfield_, [](const backdrop::Field& f) { return f.animated; });
  if (!animated || !mapped_ || minimized_ || !window_) return stop_starfield_clock();
  if (starfield_timer_) return;
  // Caps the time owed when the clock starts at one interval, so the first tick after a pause does
  // not make up for all of it.
  starfield_counted_us_ =
      std::max(starfield_counted_us_, g_get_monotonic_time() - 1000 * backdrop::kRedrawIntervalMs);
  starfield_timer_ = g_timeout_add(backdrop::kRedrawIntervalMs, on_starfield_tick, this);
}

void WebKitWindow::stop_starfield_clock() {
  // The tick handler returns G_SOURCE_CONTINUE on every path, so a nonzero id is still a live
  // source here. Setting it to 0 makes a second stop harmless and lets run_starfield_clock() start
  // a new timer.
  if (starfield_timer_) g_source_remove(starfield_timer_);
  starfield_timer_ = 0;
}

gboolean WebKitWindow::on_starfield_tick(gpointer self) {
  auto* w = static_cast<WebKitWindow*>(self);
  gint64 now = g_get_monotonic_time();
  int frames = backdrop::frames_in((now - w->starfield_counted_us_) / 1000.0);
  // Moves the mark on by the frames used, not to now, so that time short of a whole frame is kept.
  // If a tick 260 ms after the mark counts 15 frames, the mark moves 250 ms and 10 ms stay owed.
  // At the catch-up limit the rest is dropped instead, or the next ticks would go on working it
  // off.
  w->starfield_counted_us_ =
      frames >= backdrop::kMaxCatchUpFrames
          ? now
          : w->starfield_counted_us_ + static_cast<gint64>(frames * backdrop::kFrameMs * 1000);
  if (frames == 0 || !w->window_) return G_SOURCE_CONTINUE;
  // The step is done on a copy, because damage() needs both the old and the new positions to
  // repaint where each particle was and where it is.
  backdrop::Frame next = w->starfield_;
  std::uniform_real_distribution<double> unit(0, 1);
  auto random = [w, &unit] { return unit(w->starfield_random_); };
  for (backdrop::Field& f : next) backdrop::step(f, frames, random);
  int dx = 0, dy = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(w->view_), GTK_WIDGET(w->window_), 0, 0, &dx, &dy);
  for (const backdrop::Rect& r : backdrop::damage(w->starfield_, next))
    gtk_widget_queue_draw_area(GTK_WIDGET(w->window_), r.x + dx, r.y + dy, r.width, r.height);
  w->starfield_ = std::move(next);
  return G_SOURCE_CONTINUE;
}

// A window off the screen (minimised, or unmapped by the window manager) moves nothing; back on the
// screen, the fields go on where they stopped.
gboolean WebKitWindow::on_map_change(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* w = static_cast<WebKitWindow*>(self);
  // Serves both map-event and unmap-event; the event's type tells which one came.
  w->mapped_ = event->type == GDK_MAP;
  // Time spent off the screen is not counted; without this the fields would jump when the window
  // returns.
  w->starfield_counted_us_ = g_get_monotonic_time();
  w->run_starfield_clock();
  return FALSE;
}

gboolean WebKitWindow::on_window_draw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* w = static_cast<WebKitWindow*>(self);
  // The page's own background (ui/index.html), then the starfields; the view draws over them.
  cairo_set_source_rgb(cr, 8 / 255.0, 10 / 255.0, 15 / 255.0);
  cairo_paint(cr);
  int dx = 0, dy = 0;
  if (w->view_)
    gtk_widget_translate_coordinates(GTK_WIDGET(w->view_), GTK_WIDGET(w->window_), 0, 0, &dx, &dy);
  // Fields are placed in the view's coordinates, hence the shift. The restore undoes it before GTK
  // draws the view with the same context.
  cairo_save(cr);
  cairo_translate(cr, dx, dy);
  backdrop::paint(cr, w->starfield_);
  cairo_restore(cr);
  // FALSE lets GTK's default drawing follow, which paints the view on top; TRUE would leave the
  // page undrawn.
  return FALSE;
}

// Runs fn at once on the main thread and posts it from any other, so a caller elsewhere must not
// expect the effect on return. Only a weak reference waits in the queue: a call that arrives after
// the window closed is dropped. While fn runs, the locked pointer keeps the object alive, even if
// fn destroys the GTK window.
void WebKitWindow::on_main(std::function<void(WebKitWindow&)> fn) {
  std::weak_ptr<WebKitWindow> weak = weak_from_this();
  auto run = [weak, fn = std::move(fn)] {
    if (auto w = weak.lock(); w && w->window_) fn(*w);
  };
  if (main_thread::is_main_thread())
    run();
  else
    post_to_main(std::move(run));
}

void WebKitWindow::show() {
  on_main([](WebKitWindow& w) { gtk_widget_show(GTK_WIDGET(w.window_)); });
}

void WebKitWindow::focus() {
  on_main([](WebKitWindow& w) {
    gtk_window_present(w.window_);
    gtk_widget_grab_focus(GTK_WIDGET(w.view_));
  });
}

void WebKitWindow::close() {
  // Like the user's close: the geometry is saved first.
  on_main([](WebKitWindow& w) {
    if (w.on_close_request) w.on_close_request(w);
    // Destroying a widget directly sends no delete-event, so on_delete() does not run and the
    // request callback above is called just once. on_destroy() follows from this call.
    gtk_widget_destroy(GTK_WIDGET(w.window_));
  });
}

void WebKitWindow::set_title(std::string title) {
  on_main([title = std::move(title)](WebKitWindow& w) { gtk_window_set_title(w.window_, title.c_str()); });
}

// Runs in the page's own world with no completion callback, so the script's value and its errors
// are not reported.
void WebKitWindow::eval(std::string script) {
  on_main([script = std::move(script)](WebKitWindow& w) {
    webkit_web_view_evaluate_javascript(w.view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

// Queues the event and leaves the delivery to a posted flush, even when called on the main thread.
// If push() returns false nothing is posted.
void WebKitWindow::emit(std::string_view event, const json& payload) {
  if (!events_.push(event, payload)) return;
  std::weak_ptr<WebKitWindow> weak = weak_from_this();
  post_to_main([weak] {
    if (auto w = weak.lock()) w->flush_events();
  });
}

void WebKitWindow::flush_events() {
  // The batch is taken before the checks, so events for a closed window or a page of another
  // origin are dropped rather than kept for later.
  auto batch = events_.take_batch();
  if (!batch || !window_ || !on_app_origin()) return;
  std::string script = shell::event_batch_script(*batch);
  // Evaluated in the bridge's world, where build() injects the bridge script, and not in the
  // page's own.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), shell::kBridgeWorld,
                                      nullptr, nullptr, nullptr, nullptr);
}

bool WebKitWindow::on_app_origin() const {
  if (!view_) return false;
  const gchar* uri = webkit_web_view_get_uri(view_);
  if (!uri) return false;
  std::string_view u(uri);
  // The slash is part of the prefix, so a host that merely begins with the same letters as the
  // app's does not match. The bare origin without a slash is accepted separately.
  std::string prefix = std::string(shell::kAppOrigin) + "/";
  return u.starts_with(prefix) || u == shell::kAppOrigin;
}

// Reads GTK directly instead of through on_main(), so call it on the main thread. A closed window
// gives a default geometry.
shell::WindowGeometry WebKitWindow::geometry() const {
  shell::WindowGeometry g;
  if (!window_) return g;
  g.maximized = maximized_;
  g.fullscreen = fullscreen_;
  g.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  g.decorated = gtk_window_get_decorated(window_);
  // A maximized or full-screen window keeps the size and place it returns to.
  if (maximized_ || fullscreen_) {
    g.width = normal_width_;
    g.height = normal_height_;
    g.x = normal_x_;
    g.y = normal_y_;
    g.has_position = has_normal_position_;
  } else {
    gtk_window_get_size(window_, &g.width, &g.height);
    gtk_window_get_position(window_, &g.x, &g.y);
    g.has_position = true;
  }
  return g;
}

void WebKitWindow::apply_geometry(const shell::WindowGeometry& g) {
  on_main([g](WebKitWindow& w) {
    gtk_window_set_default_size(w.window_, g.width, g.height);
    gtk_window_resize(w.window_, g.width, g.height);
    // Stored here because on_configure() leaves the normal size alone while the window is
    // maximized or full-screen. A window restored as maximized can then still report the size it
    // returns to.
    w.normal_width_ = g.width;
    w.normal_height_ = g.height;
    if (g.has_position) {
      w.normal_x_ = g.x;
      w.normal_y_ = g.y;
      w.has_normal_position_ = true;
    }
    if (g.has_position) {
      // Only a position on a present monitor; otherwise the window stays centred.
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window_));
      bool on_screen = false;
      for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle r;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
        // Tests a point near the top left corner, at most 50 px in. A window 1200 wide at x = 1900
        // is tested at 1950, which is off a single monitor 1920 wide, so it is not moved there;
        // one 60 wide would be tested 30 px in.
        int cx = g.x + std::min(g.width, 100) / 2, cy = g.y + std::min(g.height, 100) / 2;
        if (cx >= r.x && cx < r.x + r.width && cy >= r.y && cy < r.y + r.height) on_screen = true;
      }
      if (on_screen) {
        // Drops the centring asked for in build(), so that it does not compete with the move.
        gtk_window_set_position(w.window_, GTK_WIN_POS_NONE);
        gtk_window_move(w.window_, g.x, g.y);
      }
    }
    gtk_window_set_decorated(w.window_, g.decorated);
    if (g.maximized) gtk_window_maximize(w.window_);
    if (g.fullscreen) gtk_window_fullscreen(w.window_);
  });
}

void WebKitWindow::on_resized(std::function<void()> handler) {
  // The list is changed only on the main thread, where on_configure() reads it.
  on_main([handler = std::move(handler)](WebKitWindow& w) { w.resize_handlers_.push_back(handler); });
}

// Has three outcomes: a value, an error text, or nullopt for a name that is not a window command.
// It uses GTK directly, so it has to run on the main thread.
std::optional<shell::CommandResult> WebKitWindow::window_command(std::string_view c, const json& args) {
  if (!window_) return shell::CommandResult(std::unexpected(std::string("the window is closed")));
  const ordered_json null_value = nullptr;
  GtkWidget* widget = GTK_WIDGET(window_);
  int scale = gtk_widget_get_scale_factor(widget);
  // The comma runs the call and then returns JSON null, the answer of a command that has no value.
  // After close() no member is touched, since the GTK window is already destroyed by then.
  if (c == "show") return show(), null_value;
  if (c == "hide") return gtk_widget_hide(widget), null_value;
  if (c == "close") return close(), null_value;
  if (c == "set_focus") return focus(), null_value;
  if (c == "minimize") return gtk_window_iconify(window_), null_value;
  if (c == "maximize") return gtk_window_maximize(window_), null_value;
  if (c == "unmaximize") return gtk_window_unmaximize(window_), null_value;
  if (c == "internal_toggle_maximize") {
    if (maximized_)
      gtk_window_unmaximize(window_);
    else
      gtk_window_maximize(window_);
    return null_value;
  }
  if (c == "set_title") {
    if (!args.is_object() || !args.contains("title") || !args["title"].is_string())
      return shell::CommandResult(std::unexpected(std::string(
          "invalid args `title` for command `set_title`: command set_title missing required key title")));
    gtk_window_set_title(window_, args["title"].get<std::string>().c_str());
    return null_value;
  }
  if (c == "set_size") {
    auto s = pair_arg(args, "width", "height");
    if (!s) return shell::CommandResult(std::unexpected(std::string("set_size needs width and height")));
    gtk_window_resize(window_, s->first, s->second);
    return null_value;
  }
  if (c == "set_position") {
    auto p = pair_arg(args, "x", "y");
    if (!p) return shell::CommandResult(std::unexpected(std::string("set_position needs x and y")));
    gtk_window_move(window_, p->first, p->second);
    return null_value;
  }
  if (c == "set_fullscreen") {
    auto v = bool_arg(args);
    if (!v) return shell::CommandResult(std::unexpected(std::string("set_fullscreen needs a boolean value")));
    if (*v)
      gtk_window_fullscreen(window_);
    else
      gtk_window_unfullscreen(window_);
    return null_value;
  }
  if (c == "set_decorations") {
    auto v = bool_arg(args);
    if (!v) return shell::CommandResult(std::unexpected(std::string("set_decorations needs a boolean value")));
    gtk_window_set_decorated(window_, *v);
    return null_value;
  }
  if (c == "scale_factor") return ordered_json(scale);
  if (c == "inner_size" || c == "outer_size") {
    int w = 0, h = 0;
    if (c == "inner_size") {
      gtk_window_get_size(window_, &w, &h);
    } else if (GdkWindow* gw = gtk_widget_get_window(widget)) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      w = r.width;
      h = r.height;
    }
    // GTK counts in application pixels and the answer is in device pixels: 800 by 600 at scale 2
    // gives 1600 by 1200. Positions below are scaled the same way.
    return size_json(w * scale, h * scale);
  }
  if (c == "inner_position" || c == "outer_position") {
    int x = 0, y = 0;
    if (GdkWindow* gw = gtk_widget_get_window(widget)) {
      if (c == "inner_position") {
        // The inner position is that of the window's contents on the screen; the outer one also
        // counts the frame around them.
        gdk_window_get_origin(gw, &x, &y);
      } else {
        GdkRectangle r;
        gdk_window_get_frame_extents(gw, &r);
        x = r.x;
        y = r.y;
      }
    }
    return pos_json(x * scale, y * scale);
  }
  // These three come from the last window-state event, not from the last request, so right after
  // "maximize" the answer can still be false.
  if (c == "is_fullscreen") return ordered_json(fullscreen_);
  if (c == "is_maximized") return ordered_json(maximized_);
  if (c == "is_minimized") return ordered_json(minimized_);
  if (c == "is_visible") return ordered_json(static_cast<bool>(gtk_widget_get_visible(widget)));
  if (c == "is_focused") return ordered_json(static_cast<bool>(gtk_window_is_active(window_)));
  if (c == "is_decorated") return ordered_json(static_cast<bool>(gtk_window_get_decorated(window_)));
  if (c == "title") {
    const gchar* t = gtk_window_get_title(window_);
    return ordered_json(std::string(t ? t : ""));
  }
  if (c == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return ordered_json(dark ? "dark" : "light");
  }
  return std::nullopt;
}

gboolean WebKitWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer data) {
  auto* self = static_cast<WebKitWindow*>(data);
  // Shared by every copy of the responder. When the last copy is gone without an answer, the
  // destructor of PendingReply sends the error, so a handler may drop the responder without
  // leaving the page waiting.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  shell::Responder respond = [pending](shell::CommandResult r) { pending->answer(shell::reply_text(r)); };
  if (!jsc_value_is_string(value)) {
    respond(std::unexpected(std::string("invalid bridge message")));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  if (self->on_message_)
    self->on_message_(self->shared_from_this(), std::move(message), std::move(respond));
  else
    respond(std::unexpected(std::string("the window takes no commands")));
  // TRUE tells WebKit that the message is handled; the reply itself may come later, since
  // PendingReply holds on to it.
  return TRUE;
}

void WebKitWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Committed is the point where the new document replaces the old one; clearing at the start of a
  // load would hit a page that is still shown.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<WebKitWindow*>(data);
  // A new document has no subscriptions yet, and no starfields until it hands them over.
  self->events_.reset();
  if (!self->starfield_.empty() && self->window_) {
    self->starfield_.clear();
    // Repaints the whole window, because the cleared fields leave no rectangles behind to compare
    // with.
    gtk_widget_queue_draw(GTK_WIDGET(self->window_));
  }
}

gboolean WebKitWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<WebKitWindow*>(data);
  int w = 0, h = 0;
  gtk_window_get_size(self->window_, &w, &h);
  // Only a plain window updates the normal size and place, so they survive being maximized or
  // full-screen.
  if (!self->maximized_ && !self->fullscreen_) {
    self->normal_width_ = w;
    self->normal_height_ = h;
    gtk_window_get_position(self->window_, &self->normal_x_, &self->normal_y_);
    self->has_normal_position_ = true;
  }
  // Configure events also come for moves; the handlers are called only when the size really
  // differs from the last one seen.
  if (w != self->last_width_ || h != self->last_height_) {
    self->last_width_ = w;
    self->last_height_ = h;
    // Iterates over a copy, because a handler that calls on_resized() adds to the list at once on
    // this thread and could invalidate the loop.
    auto handlers = self->resize_handlers_;
    for (auto& fn : handlers) fn();
  }
  return FALSE;
}

gboolean WebKitWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<WebKitWindow*>(data);
  self->maximized_ = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  self->fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  bool minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  // Other state changes, such as maximizing, also arrive here; they must not restart the count, or
  // the time owed to the particles would be lost.
  if (minimized != self->minimized_) {
    self->minimized_ = minimized;
    self->starfield_counted_us_ = g_get_monotonic_time();
    self->run_starfield_clock();
  }
  return FALSE;
}

gboolean WebKitWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebKitWindow*>(data);
  // The callback runs while window_ is still set, so it can read the geometry; on_destroy() would
  // be too late for that.
  if (self->on_close_request) self->on_close_request(*self);
  return FALSE;  // the window closes
}

void WebKitWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebKitWindow*>(data);
  // Keeps the object alive to the end of this function, as resetting self_ below may drop the last
  // other reference.
  auto keep = self->self_;
  self->stop_starfield_clock();
  // Cleared before the callback, so that whatever it calls on this window through on_main() finds
  // it closed and does nothing.
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->on_destroyed) self->on_destroyed(*self);
  self->self_.reset();
}

}  // namespace brimo::platform
