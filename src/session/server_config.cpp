/*
 * Works out which servers the program talks to and builds addresses on them. Each origin comes
 * from environment variables or, failing those, from a built-in value; the live and content
 * origins must then pass one validation. That result is computed once and kept for the whole
 * process, and the address builders draw on it, handing on its error when the settings were
 * rejected. The site origin stands apart: it is read anew at each call and validated only through
 * the checked variant.
 */
#include "session/server_config.hpp"

#include <cstdlib>
#include <mutex>

#include "core/text.hpp"
#include "core/ui_message.hpp"
#include "core/url.hpp"

namespace brimo {

std::string builtin_live_origin() { return BRIMO_BUILTIN_LIVE_ORIGIN; }
std::string builtin_content_origin() { return BRIMO_BUILTIN_CONTENT_ORIGIN; }
std::string builtin_site_origin() { return BRIMO_BUILTIN_SITE_ORIGIN; }

ordered_json ServerConfig::to_json() const {
  ordered_json j = ordered_json::object();
  j["liveHttpBase"] = live_http_base;
  j["liveWsBase"] = live_ws_base;
  j["contentHttpBase"] = content_http_base;
  j["isLocal"] = is_local;
  return j;
}

// A variable that is set but empty gives an empty string, not nothing; first_env_value passes over
// both.
std::optional<std::string> read_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace {
json variable_param(std::string_view variable) { return json{{"variable", std::string(variable)}}; }
}  // namespace

// The first name wins when its value is valid UTF-8 and not blank; otherwise the second is tried,
// then the fallback. The value is returned untrimmed.
std::string first_env_value(const char* first, const char* second, std::string_view fallback, EnvReader env) {
  for (const char* name : {first, second}) {
    auto v = env(name);
    if (v && text::is_valid_utf8(*v) && !text::trim_unicode(*v).empty()) return *v;
  }
  return std::string(fallback);
}

std::expected<OriginCheck, std::string> validate_server_origin(std::string_view value, std::string_view variable) {
  auto parsed = url::parse_origin(value);
  if (!parsed) {
    switch (parsed.error().kind) {
      case url::OriginError::Invalid:
        return std::unexpected(ui_error("rust.config.invalidOrigin", "{variable} is not a valid server origin.",
                                        variable_param(variable), parsed.error().detail));
      case url::OriginError::Credentials:
        return std::unexpected(ui_message_text("rust.config.credentialsNotAllowed",
                                               "{variable} must not contain credentials.", variable_param(variable)));
      case url::OriginError::NotOriginOnly:
        return std::unexpected(
            ui_message_text("rust.config.originOnly",
                            "{variable} must contain only an origin, without a path, query, or fragment.",
                            variable_param(variable)));
      case url::OriginError::HostMissing:
        return std::unexpected(
            ui_message_text("rust.config.hostMissing", "{variable} must include a host.", variable_param(variable)));
    }
  }
  const url::Origin& o = *parsed;
  bool loopback = url::is_loopback_host(o.host);
  // Plain http is accepted only for a loopback host, where the traffic does not leave the machine.
  if (!(o.scheme == "https" || (o.scheme == "http" && loopback)))
    return std::unexpected(ui_message_text("rust.config.httpsRequired",
                                           "{variable} must use HTTPS unless it points to this device.",
                                           variable_param(variable)));
  return OriginCheck{o.serialized(), loopback};
}

std::expected<ServerConfig, std::string> load_server_config(EnvReader env) {
  std::string live = first_env_value("BRIMO_LIVE_SERVER_URL", "BRIMO_SERVER_URL", builtin_live_origin(), env);
  std::string content =
      first_env_value("BRIMO_CONTENT_SERVER_URL", "BRIMO_SERVER_URL", builtin_content_origin(), env);
  auto l = validate_server_origin(live, "BRIMO_LIVE_SERVER_URL");
  if (!l) return std::unexpected(l.error());
  auto c = validate_server_origin(content, "BRIMO_CONTENT_SERVER_URL");
  if (!c) return std::unexpected(c.error());
  ServerConfig cfg;
  cfg.live_http_base = l->origin;
  cfg.live_ws_base = cfg.live_http_base.starts_with("https://") ? "wss://" + cfg.live_http_base.substr(8)
                                                                  : "ws://" + cfg.live_http_base.substr(7);
  cfg.content_http_base = c->origin;
  // One remote origin is enough to make this false.
  cfg.is_local = l->loopback && c->loopback;
  return cfg;
}

std::expected<ServerConfig, std::string> current_server_config() {
  static std::once_flag once;
  static std::expected<ServerConfig, std::string>* cfg = nullptr;
  // The outcome is kept even when it is an error, so a later change to the environment has no
  // effect. The object is not destroyed, so calls during exit can still read it.
  std::call_once(once, [] { cfg = new std::expected<ServerConfig, std::string>(load_server_config()); });
  return *cfg;
}

// Paths "x" and "/x" give the same result; an empty path gives the base with a slash. The base
// must not end in a slash itself, or there would be two.
std::string join_origin_path(std::string_view base, std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(base) + std::string(path);
  return std::string(base) + "/" + std::string(path);
}

std::expected<std::string, std::string> live_api_url(std::string_view path) {
  auto cfg = current_server_config();
  if (!cfg) return std::unexpected(cfg.error());
  return join_origin_path(cfg->live_http_base, path);
}

std::expected<std::string, std::string> content_api_url(std::string_view path) {
  auto cfg = current_server_config();
  if (!cfg) return std::unexpected(cfg.error());
  return join_origin_path(cfg->content_http_base, path);
}

std::expected<std::string, std::string> live_ws_url(std::string_view path) {
  auto cfg = current_server_config();
  if (!cfg) return std::unexpected(cfg.error());
  return join_origin_path(cfg->live_ws_base, path);
}

std::string site_api_origin(EnvReader env) {
  std::string v =
      text::trim_unicode(first_env_value("BRIMO_SITE_API_URL", "BRIMO_AUTH_URL", builtin_site_origin(), env));
  while (!v.empty() && v.back() == '/') v.pop_back();
  // A value of slashes alone is empty by now, so the built-in origin takes its place.
  if (v.empty()) return builtin_site_origin();
  return v;
}

// The same origin after the HTTPS and origin-only checks, which site_api_origin leaves out.
std::expected<std::string, std::string> checked_site_api_origin(EnvReader env) {
  auto checked = validate_server_origin(site_api_origin(env), "BRIMO_SITE_API_URL");
  if (!checked) return std::unexpected(checked.error());
  return checked->origin;
}

}  // namespace brimo
