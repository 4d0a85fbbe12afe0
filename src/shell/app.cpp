#include "shell/app.hpp"

#include <cstdlib>

namespace brimo::shell {

namespace {
std::expected<std::filesystem::path, std::string> xdg_dir(const char* var, const char* home_rel,
                                                          std::string_view identifier) {
  const char* v = std::getenv(var);
  std::filesystem::path base;
  if (v && *v && std::filesystem::path(v).is_absolute()) {
    base = v;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::unexpected(std::string("no home directory: HOME is not set"));
    base = std::filesystem::path(home) / home_rel;
  }
  return base / std::string(identifier);
}
}  // namespace

std::expected<std::filesystem::path, std::string> xdg_data_dir(std::string_view identifier) {
  return xdg_dir("XDG_DATA_HOME", ".local/share", identifier);
}

std::expected<std::filesystem::path, std::string> xdg_state_dir(std::string_view identifier) {
  return xdg_dir("XDG_STATE_HOME", ".local/state", identifier);
}

}  // namespace brimo::shell
