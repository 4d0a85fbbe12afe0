/*
 * Moves the server's settings between the ArkProfile record, JSON and the file on disk, and checks
 * their texts. Reading has two stages: profile_from_json checks types and integer ranges,
 * validate_profile checks what the texts contain. Neither stage calls the other, so a caller that
 * passes settings on to the server needs both, in that order. load_profile runs the first stage
 * only, and save_profile runs neither. The read helpers leave their target untouched when a key is
 * absent, which is how the defaults survive.
 */
#include "ark/ark_profile.hpp"

#include <system_error>

#include "actions/rcon.hpp"
#include "core/fs.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "core/ui_message.hpp"

namespace brimo::ark {

namespace {

constexpr std::size_t kMaxFileBytes = 1u << 20;
// Counted in bytes: a name written in two-byte UTF-8 letters reaches the limit at 128 letters.
constexpr std::size_t kMaxTextBytes = 256;
constexpr std::size_t kMaxModsBytes = 4096;

std::string type_error(std::string_view key, std::string_view expected) {
  return "profile." + std::string(key) + ": expected " + std::string(expected);
}

// The range is checked before the cast, because the cast would wrap: 65536 for a 16-bit port is
// refused instead of becoming 0.
template <class Int>
std::expected<void, std::string> read_uint(const json& obj, const char* key, Int& out, const char* expected) {
  auto it = obj.find(key);
  if (it == obj.end()) return {};
  auto v = json_unsigned(*it);
  if (!v || *v > std::numeric_limits<Int>::max()) return std::unexpected(type_error(key, expected));
  out = static_cast<Int>(*v);
  return {};
}

// Whole numbers pass too, so 2 in the file is read as 2.0.
std::expected<void, std::string> read_number(const json& obj, const char* key, double& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return {};
  if (!it->is_number()) return std::unexpected(type_error(key, "a number"));
  out = it->get<double>();
  return {};
}

std::expected<void, std::string> read_bool(const json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return {};
  if (!it->is_boolean()) return std::unexpected(type_error(key, "a boolean"));
  out = it->get<bool>();
  return {};
}

std::expected<void, std::string> read_text(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return {};
  if (!it->is_string()) return std::unexpected(type_error(key, "a text"));
  out = it->get<std::string>();
  return {};
}

// A text that goes into the ini after "Key=": one line, no quote (the server reads quoted values) and
// no "?" (the server's URL-style options are split on it).
bool plain_setting_text(std::string_view s) {
  // Validity is settled first because the loop below steps by the decoded length of each code
  // point.
  if (s.size() > kMaxTextBytes || !text::is_valid_utf8(s)) return false;
  for (std::size_t i = 0; i < s.size();) {
    auto cp = text::decode_utf8_at(s, i);
    char32_t c = cp.value;
    // Line breaks fall in the first range and would start a new ini line. The last two values are
    // Unicode's line and paragraph separators.
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == '?' || c == '"' || c == 0x2028 || c == 0x2029)
      return false;
    i += cp.length;
  }
  return true;
}

// The id opens the server's URL argument, so it must not be empty or hold a separator:
// "ScorchedEarth_P" passes, "TheIsland?listen" does not.
bool map_id(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// An empty list passes and means no mods. "1,2" passes, while "1, 2" fails on its space.
bool mod_list(std::string_view s) {
  if (s.size() > kMaxModsBytes) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == ',')) return false;
  return true;
}

// Carries the key only; the refused value may be a password and stays out of the message.
std::string invalid_setting(std::string_view key) {
  json params = json::object();
  params["setting"] = std::string(key);
  return ui_message_text("rust.ark.invalidSetting",
                         "The ARK server setting {setting} contains characters that are not allowed.",
                         params);
}

}  // namespace

// An ArkProfile built directly has an empty admin password, so code that wants the defaults has to
// come through here.
ArkProfile default_profile() {
  ArkProfile p;
  p.admin_password = default_rcon_password();
  return p;
}

ordered_json profile_to_json(const ArkProfile& p) {
  // The order of these assignments is the key order of the file. A key spelled differently from
  // its twin in profile_from_json would be ignored on the next load and the default would come
  // back.
  ordered_json o = ordered_json::object();
  o["server_name"] = p.server_name;
  o["map"] = p.map;
  o["server_password"] = p.server_password;
  o["admin_password"] = p.admin_password;
  o["server_port"] = p.server_port;
  o["query_port"] = p.query_port;
  o["rcon_port"] = p.rcon_port;
  o["max_players"] = p.max_players;
  o["xp_multiplier"] = p.xp_multiplier;
  o["harvest_multiplier"] = p.harvest_multiplier;
  o["taming_multiplier"] = p.taming_multiplier;
  o["mating_multiplier"] = p.mating_multiplier;
  o["day_cycle_speed"] = p.day_cycle_speed;
  o["day_time_speed"] = p.day_time_speed;
  o["night_time_speed"] = p.night_time_speed;
  o["allow_gamma"] = p.allow_gamma;
  o["difficulty"] = p.difficulty;
  o["pve"] = p.pve;
  o["mods"] = p.mods;
  return o;
}

std::expected<ArkProfile, std::string> profile_from_json(const json& v) {
  if (!v.is_object()) return std::unexpected(std::string("profile: expected an object"));
  ArkProfile p = default_profile();
  std::expected<void, std::string> r;
  // The braced list runs every reader before the loop starts, and the loop then reports the first
  // failure in list order: with both server_port and pve wrong, the answer names server_port. The
  // half-filled record is dropped.
  for (auto step : {
           read_text(v, "server_name", p.server_name),
           read_text(v, "map", p.map),
           read_text(v, "server_password", p.server_password),
           read_text(v, "admin_password", p.admin_password),
           read_uint(v, "server_port", p.server_port, "an unsigned 16-bit integer"),
           read_uint(v, "query_port", p.query_port, "an unsigned 16-bit integer"),
           read_uint(v, "rcon_port", p.rcon_port, "an unsigned 16-bit integer"),
           read_uint(v, "max_players", p.max_players, "an unsigned 32-bit integer"),
           read_number(v, "xp_multiplier", p.xp_multiplier),
           read_number(v, "harvest_multiplier", p.harvest_multiplier),
           read_number(v, "taming_multiplier", p.taming_multiplier),
           read_number(v, "mating_multiplier", p.mating_multiplier),
           read_number(v, "day_cycle_speed", p.day_cycle_speed),
           read_number(v, "day_time_speed", p.day_time_speed),
           read_number(v, "night_time_speed", p.night_time_speed),
           read_bool(v, "allow_gamma", p.allow_gamma),
           read_number(v, "difficulty", p.difficulty),
           read_bool(v, "pve", p.pve),
           read_text(v, "mods", p.mods),
       }) {
    if (!step) return std::unexpected(step.error());
  }
  return p;
}

std::expected<void, std::string> validate_profile(const ArkProfile& p) {
  if (!plain_setting_text(p.server_name)) return std::unexpected(invalid_setting("server_name"));
  if (!map_id(p.map)) return std::unexpected(invalid_setting("map"));
  if (!plain_setting_text(p.server_password)) return std::unexpected(invalid_setting("server_password"));
  if (!plain_setting_text(p.admin_password)) return std::unexpected(invalid_setting("admin_password"));
  if (!mod_list(p.mods)) return std::unexpected(invalid_setting("mods"));
  return {};
}

std::filesystem::path profile_path(const std::filesystem::path& data_dir) {
  return data_dir / kProfileFileName;
}

std::expected<ArkProfile, std::string> load_profile(const std::filesystem::path& data_dir) {
  auto path = profile_path(data_dir);
  std::error_code ec;
  // A missing file gives false with ec clear, a failed check gives false with ec set. Treating
  // both as missing would show the defaults for a file that exists, and the next save could
  // replace it.
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return std::unexpected("cannot check " + path.string() + ": " + ec.message());
    return default_profile();
  }
  auto bytes = fs::read_file(path, kMaxFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  auto doc = strict_json::parse(*bytes);
  // The parser's message quotes no content of the file, which may hold the passwords.
  if (!doc) return std::unexpected(path.string() + " is not valid JSON");
  // The inner message names a key and the expected type but no value, so it can follow the path
  // without quoting a password.
  auto p = profile_from_json(json(*doc));
  if (!p) return std::unexpected(path.string() + ": " + p.error());
  return p;
}

std::expected<void, std::string> save_profile(const std::filesystem::path& data_dir, const ArkProfile& p) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return std::unexpected("cannot create " + data_dir.string() + ": " + ec.message());
  // Both passwords are stored as plain text, hence the owner-only mode. dump throws on invalid
  // UTF-8, so the texts need to have passed validate_profile, as ark_profile_write makes sure.
  return fs::write_atomic(profile_path(data_dir), profile_to_json(p).dump(2) + "\n",
                          fs::WriteOptions{.mode = 0600});
}

}  // namespace brimo::ark
