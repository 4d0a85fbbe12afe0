#pragma once
// The window-geometry component's file: ".window-state.json" in the data directory, one record per
// window label with size, position, maximized, visible, decorations and full-screen.
#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "shell/webview_window.hpp"

namespace brimo::shell {

inline constexpr const char* kWindowStateFile = ".window-state.json";

using WindowStates = std::map<std::string, WindowGeometry>;

// A missing file is no saved state; a broken one an error.
std::expected<WindowStates, std::string> read_window_states(const std::filesystem::path& file);
std::expected<void, std::string> write_window_states(const std::filesystem::path& file, const WindowStates& states);

// What a window gets at start from its saved record: the size no smaller than the minimum, and always
// visible (a window saved hidden must not stay hidden for good).
WindowGeometry restored_geometry(const WindowGeometry& saved, int min_width, int min_height);

}  // namespace brimo::shell
