#pragma once
// The action engine behind "execute_action": key presses with their pulse events and GIF effects,
// RCON commands, Roblox actions and signed webhooks.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/thread_group.hpp"
#include "actions/key_press.hpp"
#include "shell/app.hpp"

namespace brimo {

struct AuthState;

struct GifEffectConfig {
  std::string file_id;
  std::uint64_t duration_ms = 1200;
  bool each_press = false;
  std::uint8_t source_slot = 1;
  bool operator==(const GifEffectConfig&) const = default;
};
std::optional<GifEffectConfig> parse_gif_effect(const json& member);

// The text of "{nickname}" as it goes into a console command: characters that end or chain a console
// command (line breaks, other control characters, ";") are dropped.
std::string console_safe_name(std::string_view name);

runtime::awaitable<std::expected<std::string, std::string>> run_key_press_action(std::string keys, const json& action,
                                                                                 std::string access_token,
                                                                                 shell::AppHandle& app);
runtime::awaitable<std::expected<std::string, std::string>> run_rcon_action(std::string target, std::string user,
                                                                            const json& rcon_config);

// The one HTTP client of the webhook, Roblox and GIF requests, which keeps their connections; built on
// first use. A failed build is kept and answered ("rust.action.httpClientFailed") to every later use.
std::expected<std::shared_ptr<http::Client>, std::string> action_http_client();

// Starts the GIF request on a detached, bounded task and returns at once.
void spawn_gif_effect(std::string access_token, std::string file_id, std::uint64_t duration_ms,
                      std::uint8_t source_slot);

namespace actions_detail {
// Key presses hold their thread for the whole press, hold included, so they run on threads of their
// own, never on the blocking pool. Presses beyond kPressThreads wait for a thread, first come first
// served; a press beyond kWaitingPresses more fails ("rust.action.keypressTaskFailed").
inline constexpr std::size_t kPressThreads = 32;
inline constexpr std::size_t kWaitingPresses = 256;
runtime::ThreadGroup& press_threads();

// Test hooks: the single-press simulation and the GIF spawner. Empty restores the real ones.
using PressFn = std::function<std::expected<std::chrono::steady_clock::time_point, std::string>(
    KeyPress, std::chrono::steady_clock::time_point first_at)>;
using GifFn = std::function<void(std::string token, std::string file_id, std::uint64_t duration_ms, std::uint8_t slot)>;
void set_press(PressFn fn);
void set_gif(GifFn fn);
}  // namespace actions_detail

}  // namespace brimo
