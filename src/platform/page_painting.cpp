#include "platform/page_painting.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "core/log.hpp"

namespace brimo::platform {

namespace {
// WebKit reads it in the web process, which inherits the app's environment.
constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
}  // namespace

bool has_usable_render_node(const std::filesystem::path& dri_dir) {
  // Never throws: a folder that cannot be read counts as no GPU, it must not stop the start.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (std::string_view(name).starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

std::optional<std::string> cpu_painting_switch(const char* user_value, const char* libgl_always_software,
                                               bool render_node) {
  if (user_value) return std::nullopt;
  std::string_view forced = libgl_always_software ? libgl_always_software : "";
  if (!render_node || (!forced.empty() && forced != "0")) return std::string("1");
  return std::nullopt;
}

void choose_page_painting() {
  bool render_node = has_usable_render_node("/dev/dri");
  auto value = cpu_painting_switch(std::getenv(kCpuPaintingVariable), std::getenv("LIBGL_ALWAYS_SOFTWARE"),
                                   render_node);
  if (!value) return;
  // Compositing stays on: it is what lets the view be see-through over the window's starfields
  // (webkitgtk_window.cpp), and an idle page composites nothing.
  ::setenv(kCpuPaintingVariable, value->c_str(), 0);
  log::line(render_node ? "[webview] GL por software: a pagina e pintada na CPU"
                        : "[webview] sem GPU (/dev/dri): a pagina e pintada na CPU");
}

}  // namespace brimo::platform
