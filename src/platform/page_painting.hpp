#pragma once
// How the web process paints the page. WebKit paints with Skia on the GPU by default; on a machine
// without a GPU device Mesa runs that GPU work through its software rasteriser (llvmpipe), which
// holds far more memory than Skia's own CPU painter for the same pixels, and is slower. There the
// app asks WebKit for CPU painting; with a GPU nothing changes.
#include <filesystem>
#include <optional>
#include <string>

namespace brimo::platform {

// True when the folder holds a DRM render node ("renderD…") this process may open for reading and
// writing: Mesa can then hand WebKit's GL work to a real GPU.
bool has_usable_render_node(const std::filesystem::path& dri_dir);

// The value for WebKit's CPU-painting switch, or nullopt to leave it alone. A value the user set
// wins; a forced software GL ("LIBGL_ALWAYS_SOFTWARE" other than "" or "0") or no usable render
// node asks for CPU painting.
std::optional<std::string> cpu_painting_switch(const char* user_value, const char* libgl_always_software,
                                               bool render_node);

// Reads the environment and /dev/dri, and sets the switch for the web views and web processes
// started after it; a value the user set wins.
// Call before the first web view, while the process has a single thread.
void choose_page_painting();

}  // namespace brimo::platform
