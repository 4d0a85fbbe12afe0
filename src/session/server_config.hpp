#pragma once
// Service origins: live and content origins resolved once from the environment or the build's defaults,
// the derived WebSocket origin, and the site origin read at every use.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace brimo {

struct ServerConfig {
  std::string live_http_base;
  std::string live_ws_base;
  std::string content_http_base;
  bool is_local = false;
  ordered_json to_json() const;
};

struct OriginCheck {
  std::string origin;
  bool loopback = false;
};

// Reads the environment; tests call the pure form.
using EnvReader = std::optional<std::string> (*)(const char* name);
std::optional<std::string> read_env(const char* name);

std::string first_env_value(const char* first, const char* second, std::string_view fallback,
                            EnvReader env = read_env);
std::expected<OriginCheck, std::string> validate_server_origin(std::string_view value, std::string_view variable);
std::expected<ServerConfig, std::string> load_server_config(EnvReader env = read_env);

std::expected<ServerConfig, std::string> current_server_config();
std::string join_origin_path(std::string_view base, std::string_view path);
std::expected<std::string, std::string> live_api_url(std::string_view path);
std::expected<std::string, std::string> content_api_url(std::string_view path);
std::expected<std::string, std::string> live_ws_url(std::string_view path);

std::string site_api_origin(EnvReader env = read_env);
// The site origin checked like the service origins (https unless it points to this device), so no
// credential travels in clear to a remote host. The message names "BRIMO_SITE_API_URL".
std::expected<std::string, std::string> checked_site_api_origin(EnvReader env = read_env);

std::string builtin_live_origin();
std::string builtin_content_origin();
std::string builtin_site_origin();

}  // namespace brimo
