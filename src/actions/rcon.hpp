#pragma once
// Source RCON client: one connection per command (connect, authenticate, one command, one reply),
// each phase under its own 8 s deadline. Also the "rconConfig" record of the page and the
// "{steamid}" placeholder of webhook targets.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "actions/rcon_packet.hpp"
#include "core/runtime.hpp"

namespace brimo {

inline constexpr std::uint16_t kDefaultRconPort = 32330;
inline constexpr std::string_view kDefaultRconHost = "127.0.0.1";

// The default RCON password: the build setting, or BRIMO_DEFAULT_RCON_PASSWORD from the environment.
// The managed game server uses the same value as its administrator password.
const std::string& default_rcon_password();

// Per-phase time limits; tests shorten them.
struct RconTimeouts {
  std::chrono::steady_clock::duration connect = std::chrono::seconds(8);
  std::chrono::steady_clock::duration auth = std::chrono::seconds(8);
  std::chrono::steady_clock::duration command = std::chrono::seconds(8);
};

// Connects, authenticates, sends one command and answers the trimmed reply body ("RCON OK" when empty),
// or an encoded ui-message of the area rcon.
runtime::awaitable<std::expected<std::string, std::string>> rcon_command(std::string host, std::uint16_t port,
                                                                          std::string password,
                                                                          std::string command,
                                                                          RconTimeouts timeouts = {});

// The "rconConfig" argument with its defaults; a value that is not an object counts as {}.
struct RconConfig {
  std::string host{kDefaultRconHost};
  std::uint64_t port = kDefaultRconPort;  // any unsigned JSON integer; see rcon_port
  std::string password;
  std::string steam_id;  // untrimmed; empty when absent
};
RconConfig rcon_config_from(const json& value);

// The port as a TCP port, or the ui-message "rust.rcon.connectionFailed" for a number above 65535.
std::expected<std::uint16_t, std::string> rcon_port(std::uint64_t port);

// The id of the first player of a "ListPlayers" reply ("0. Name, id" lines), or nothing.
std::optional<std::string> first_player_id(std::string_view reply);

// Replaces "{steamid}" in a webhook target by the percent-encoded, trimmed "steamId" of the config.
std::expected<std::string, std::string> resolve_steamid_placeholder(std::string target, const json& config);

// Replaces every occurrence of `from` in `text` by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace brimo
