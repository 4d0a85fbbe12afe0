#pragma once
// Start-up: the shell's registrations, the context thread, the set-up hook and the event loop.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <memory>
#include <string_view>

#include "shell/app.hpp"

namespace brimo {

class AppStore;
struct GameRelayState;
struct HotkeyBindings;

// Raises this process's soft limit of open files to its hard limit (the default soft limit of 1024 is
// soon reached by sockets, files and the web view's pipes together). Answers the soft limit in force.
std::expected<std::uint64_t, std::string> raise_open_files_limit();

// The application's entry: assembles the shell, builds the context and runs the event loop. Answers the
// process's exit code.
int run(int argc, char** argv);

// The operations the set-up hook calls, in call order. Each defaults to its subsystem's; tests swap
// them to record the order without starting threads, sockets or timers.
struct SetupSteps {
  std::function<void(shell::AppHandle&)> log_run_start;
  std::function<std::shared_ptr<AppStore>(const std::filesystem::path&)> new_app_store;
  std::function<bool(AppStore&, const std::filesystem::path&)> migrate_legacy_store;
  std::function<std::shared_ptr<GameRelayState>()> new_game_relay_state;
  std::function<void(shell::AppHandle&, std::shared_ptr<HotkeyBindings>)> start_hotkey_threads;
  std::function<void(shell::AppHandle&)> spawn_session_refresh_loop;
  std::function<void(shell::AppHandle&, shell::Window&)> install_main_webview_diagnostics;
  std::function<void(shell::Window&, shell::AppHandle&)> install_repaint_on_resize;
  std::function<void(shell::AppHandle&)> spawn_live_events_listener;
  std::function<void(shell::AppHandle&)> start_game_relay;
  // Receives the name of every step as it runs (the step log).
  std::function<void(std::string_view)> trace;
};

SetupSteps default_setup_steps();

// The set-up hook: registers the shared states and starts the background work. Called once on the
// main thread before any page command is served. Throws when the window "main" is missing.
void setup(shell::AppHandle& app, const SetupSteps& steps = default_setup_steps());

inline constexpr const char* kMigrationLine = "[appstore] migrado brimo-data.json -> global.json + profiles/<id>.json";

}  // namespace brimo
