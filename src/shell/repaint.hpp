#pragma once
// Repaint of the main page after a resize: a style change that makes the web view paint again,
// throttled on the leading edge to one per 30 ms.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "shell/app.hpp"

namespace brimo::shell {

inline constexpr std::string_view kRepaintScript =
    "document.body.style.opacity='0.9999';requestAnimationFrame(function(){document.body.style.opacity=''});";

class RepaintThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kInterval{30};
  // The last repaint starts one second in the past, so the first resize always repaints.
  explicit RepaintThrottle(Clock now = [] { return std::chrono::steady_clock::now(); });
  // True when this resize repaints (and records the time).
  bool take();

 private:
  Clock now_;
  std::mutex m_;
  std::chrono::steady_clock::time_point last_;
};

// The handler of one "resized" event of the main window.
void repaint_on_resize(AppHandle& app, RepaintThrottle& throttle);
// Registers the handler on the window (a web-view window; other windows get nothing).
void install_repaint_on_resize(Window& window, AppHandle& app, RepaintThrottle::Clock clock = {});

}  // namespace brimo::shell
