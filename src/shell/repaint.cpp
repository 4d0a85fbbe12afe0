/*
 * Repaints the "main" page after a resize by running a small script in it, at a rate the throttle
 * limits.
 */
#include "shell/repaint.hpp"

#include "shell/webview_window.hpp"

namespace brimo::shell {

RepaintThrottle::RepaintThrottle(Clock now) : now_(std::move(now)), last_(now_() - std::chrono::seconds(1)) {}

bool RepaintThrottle::take() {
  std::lock_guard l(m_);
  auto now = now_();
  // A clock reading before last_ counts as no time passed.
  auto elapsed = now > last_ ? now - last_ : std::chrono::steady_clock::duration::zero();
  if (elapsed < kInterval) return false;
  last_ = now;
  return true;
}

void repaint_on_resize(AppHandle& app, RepaintThrottle& throttle) {
  if (!throttle.take()) return;
  auto main = app.get_window("main");
  if (!main) return;
  main->eval(std::string(kRepaintScript));
}

void install_repaint_on_resize(Window& window, AppHandle& app, RepaintThrottle::Clock clock) {
  auto* wv = dynamic_cast<WebViewWindow*>(&window);
  if (!wv) return;
  auto throttle = clock ? std::make_shared<RepaintThrottle>(std::move(clock)) : std::make_shared<RepaintThrottle>();
  // The callback shares ownership of the throttle but only refers to app, which must outlive it.
  wv->on_resized([&app, throttle] { repaint_on_resize(app, *throttle); });
}

}  // namespace brimo::shell
