/*
 * Converts between a map of window geometries keyed by label and a JSON object with one record per
 * label, tolerating bad records on reading, and adjusts a saved geometry before it is applied to a
 * window.
 */
#include "shell/window_state.hpp"

#include <algorithm>
#include <system_error>

#include "core/fs.hpp"
#include "core/json.hpp"

namespace brimo::shell {

std::expected<WindowStates, std::string> read_window_states(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return WindowStates{};
  auto text = fs::read_file(file, 1u << 20);
  if (!text) return std::unexpected(text.error());
  json j = json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected(file.string() + " is not a JSON object");
  WindowStates out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const json& r = it.value();
    // A malformed record is skipped alone, so the other windows keep their state.
    if (!r.is_object()) continue;
    auto num = [&](const char* k, int& dst) {
      if (auto v = r.find(k); v != r.end() && v->is_number_integer()) {
        dst = v->get<int>();
        return true;
      }
      return false;
    };
    // A missing or non-boolean flag leaves the struct's default, so a record without "visible"
    // reads as visible.
    auto flag = [&](const char* k, bool& dst) {
      if (auto v = r.find(k); v != r.end() && v->is_boolean()) dst = v->get<bool>();
    };
    WindowGeometry g;
    if (!num("width", g.width) || !num("height", g.height) || g.width <= 0 || g.height <= 0) continue;
    // With only "x" present, g.x is filled but has_position stays false, and the next write leaves
    // out both coordinates.
    g.has_position = num("x", g.x) && num("y", g.y);
    flag("maximized", g.maximized);
    flag("visible", g.visible);
    flag("decorated", g.decorated);
    flag("fullscreen", g.fullscreen);
    out[it.key()] = g;
  }
  return out;
}

std::expected<void, std::string> write_window_states(const std::filesystem::path& file, const WindowStates& states) {
  json j = json::object();
  for (const auto& [label, g] : states) {
    json r = json::object();
    r["width"] = g.width;
    r["height"] = g.height;
    if (g.has_position) {
      r["x"] = g.x;
      r["y"] = g.y;
    }
    r["maximized"] = g.maximized;
    r["visible"] = g.visible;
    r["decorated"] = g.decorated;
    r["fullscreen"] = g.fullscreen;
    j[label] = r;
  }
  // The error is dropped here; the caller learns only the outcome of the write below.
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  return fs::write_atomic(file, j.dump(2));
}

WindowGeometry restored_geometry(const WindowGeometry& saved, int min_width, int min_height) {
  WindowGeometry g = saved;
  // Each side is raised separately: 300x900 with a minimum of 400x600 becomes 400x900.
  g.width = std::max(g.width, min_width);
  g.height = std::max(g.height, min_height);
  g.visible = true;
  return g;
}

}  // namespace brimo::shell
