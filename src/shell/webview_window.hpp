#pragma once
// A window of the shell that hosts the app's page in a web view: what the bridge, the event delivery and
// the window-geometry component need beyond the small Window interface.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

namespace brimo::shell {

// Logical pixels; the position only when the window manager reported one.
struct WindowGeometry {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool has_position = false;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowGeometry&) const = default;
};

class WebViewWindow : public Window {
 public:
  virtual std::string webview_label() const { return label(); }
  // True while the view shows a page of the app's own origin (main thread).
  virtual bool on_app_origin() const = 0;
  // The events the page subscribed; only those are delivered.
  virtual void listen(std::string event) = 0;
  virtual void unlisten(const std::string& event) = 0;
  // The shell's window commands ("show", "set_title", "inner_size", …); nothing for an unknown one.
  virtual std::optional<CommandResult> window_command(std::string_view command, const json& args) = 0;
  virtual WindowGeometry geometry() const = 0;
  virtual void apply_geometry(const WindowGeometry& g) = 0;
  // Called on the main thread after every change of the window's size.
  virtual void on_resized(std::function<void()> handler) = 0;
};

}  // namespace brimo::shell
