#include "platform/gtk_app_post.hpp"

#include <glib.h>

#include "core/main_thread.hpp"

namespace brimo::platform {

namespace {
gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  if (main_thread::is_main_thread()) {
    // From the loop's own thread g_main_context_invoke would run inline; queue it instead.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, boxed, destroy);
  } else {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, boxed, destroy);
  }
}

}  // namespace brimo::platform
