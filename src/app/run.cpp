/*
 * Starts the application and decides its exit code. It raises the open-file limit, builds the
 * shell context, registers components and the command table, and then enters the main loop, whose
 * callback runs the setup steps. Setup fills the shared states before it starts the threads and
 * background tasks that work beside the windows. When the loop returns, a requested restart or an
 * installed update is dealt with before the process ends.
 */
#include "app/run.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "app/command_table.hpp"
#include "browser/browser_log.hpp"
#include "browser/capture_window.hpp"
#include "browser/main_webview.hpp"
#include "store/app_store.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "session/server_config.hpp"
#include "session/session.hpp"
#include "ark/ark_state.hpp"
#include "live/game_relay.hpp"
#include "hotkeys/hotkeys.hpp"
#include "platform/app_restart.hpp"
#include "platform/gtk_app.hpp"
#include "platform/gtk_dialogs.hpp"
#include "audio/playback_state.hpp"
#include "platform/self_update.hpp"
#include "shell/components.hpp"
#include "shell/context.hpp"
#include "shell/repaint.hpp"
#include "shell/updater.hpp"
#include "live/ws_listener.hpp"

namespace brimo {

// Fills each step with the real function. Setup calls them through this struct, so a caller can
// replace single steps and keep its order.
SetupSteps default_setup_steps() {
  SetupSteps s;
  s.log_run_start = browser::log_run_start;
  s.new_app_store = brimo::new_app_store;
  s.migrate_legacy_store = brimo::migrate_legacy_store;
  s.new_game_relay_state = brimo::new_game_relay_state;
  s.start_hotkey_threads = brimo::start_hotkey_threads;
  // The session loop is a coroutine: spawning it lets setup go on at once instead of waiting for
  // it. The live events listener is started the same way.
  s.spawn_session_refresh_loop = [](shell::AppHandle& app) {
    runtime::spawn(session_refresh_loop(app), "session_refresh_loop");
  };
  s.install_main_webview_diagnostics = browser::install_main_webview_diagnostics;
  s.install_repaint_on_resize = [](shell::Window& w, shell::AppHandle& app) { shell::install_repaint_on_resize(w, app); };
  s.spawn_live_events_listener = [](shell::AppHandle& app) {
    runtime::spawn(live_events_listener(app), "live_events_listener");
  };
  s.start_game_relay = brimo::start_game_relay;
  s.trace = [](std::string_view) {};
  return s;
}

// The order matters: the states are registered before hotkey threads, loops and relay start, so
// that these can find them. Lacking a data directory or global shortcuts is tolerated, but a
// missing main window throws.
void setup(shell::AppHandle& app, const SetupSteps& steps) {
  auto trace = [&](std::string_view step) {
    if (steps.trace) steps.trace(step);
  };
  trace("log_run_start");
  steps.log_run_start(app);

  if (auto dir = app.app_data_dir()) {
    trace("new_app_store");
    auto store = steps.new_app_store(*dir);
    trace("migrate_legacy_store");
    // Migration runs before the store is registered, so nobody can get it from the states with the
    // old data still missing.
    if (store && steps.migrate_legacy_store(*store, *dir / "brimo-data.json")) log::out_line(kMigrationLine);
    trace("register AppStore");
    if (store) app.states().manage(store);
  }  // without a data directory no store is registered and nothing is said

  trace("register AuthState");
  app.states().manage(std::make_shared<AuthState>());
  trace("register AudioPlaybackState");
  app.states().manage(std::make_shared<AudioPlaybackState>());
  trace("register ArkServerState");
  app.states().manage(std::make_shared<ArkServerState>());
  trace("register CaptureWindowState");
  app.states().manage(std::make_shared<browser::CaptureWindowState>());
  trace("register GameRelayState");
  app.states().manage(steps.new_game_relay_state());
  trace("register HotkeyBindings");
  auto bindings = std::make_shared<HotkeyBindings>();
  // A second owner of the same bindings, taken before the next line moves the first one away. The
  // threads and the registered state thus share one object.
  auto for_threads = bindings;
  app.states().manage(std::move(bindings));

  trace("start_hotkey_threads");
  // Without a display (or without X11) the app runs without global shortcuts rather than not at all.
  try {
    steps.start_hotkey_threads(app, std::move(for_threads));
  } catch (const std::exception& e) {
    log::line(std::string("hotkeys: atalhos globais desativados: ") + e.what());
  }

  trace("session_refresh_loop");
  steps.spawn_session_refresh_loop(app);

  trace("get_window main");
  auto main = app.get_window("main");
  if (!main) throw std::runtime_error("the window \"main\" is missing");
  trace("install_main_webview_diagnostics");
  steps.install_main_webview_diagnostics(app, *main);
  trace("install_repaint_on_resize");
  steps.install_repaint_on_resize(*main, app);
  trace("live_events_listener");
  steps.spawn_live_events_listener(app);
  trace("start_game_relay");
  steps.start_game_relay(app);
}

namespace {

// The shell builder: the components and the handlers in the order the shell takes them.
struct ShellBuilder {
  platform::GtkApp& app;
  // Without an HTTP client the updater component is left out and startup goes on.
  void add_updater(const ordered_json& config) {
    auto client = http::Client::create();
    if (!client) {
      log::line("[update] no HTTP client: " + client.error());
      return;
    }
    auto updater = std::make_shared<shell::Updater>(updater_settings(config), updater_hooks(), *client);
    shell::register_updater_component(app.components(), std::move(updater));
  }
  shell::UpdaterSettings updater_settings(const ordered_json& config) {
    shell::UpdaterSettings s;
    // A configuration without "updater" becomes an empty object, which leads to no endpoints and
    // an empty key rather than an exception.
    const auto& u = config.contains("updater") ? config["updater"] : ordered_json::object();
    // The endpoint follows the content service the environment points the app to; whatever it
    // answers is still checked against the built-in key.
    std::string builtin = builtin_content_origin();
    auto current = current_server_config();
    for (const auto& e : u.value("endpoints", ordered_json::array())) {
      std::string endpoint = e.get<std::string>();
      // Only the leading origin is exchanged: with a built-in origin of 20 characters, the text
      // from position 20 on is kept behind the new base. Endpoints elsewhere, or with no current
      // server configuration, stay as written.
      if (current && endpoint.starts_with(builtin)) endpoint = current->content_http_base + endpoint.substr(builtin.size());
      s.endpoints.push_back(std::move(endpoint));
    }
    s.pubkey = u.value("pubkey", std::string());
    s.arch = platform::machine_architecture();
    s.current_version = app.info().version;
    if (auto exe = platform::running_executable()) s.executable = *exe;
    if (auto dir = app.app_local_data_dir()) s.work_dir = *dir / "updates";
    return s;
  }
  shell::UpdaterHooks updater_hooks() {
    shell::UpdaterHooks h;
    h.managed_reason = platform::package_managed_reason;
    h.restart = [this](const std::filesystem::path& installed) {
      // Recorded before the windows close, because run() asks for it as soon as the loop has
      // ended.
      platform::request_restart(installed);
      // The loop ends once the last window has closed (each saves its geometry first).
      app.run_on_main([this] {
        for (const auto& w : app.windows()) w->close();
      });
    };
    return h;
  }
  // The app and the component registry receive the same object, so both work on one set of window
  // states.
  void add_window_state() {
    auto ws = std::make_shared<shell::WindowStateComponent>(app);
    app.set_window_state(ws);
    shell::register_window_state_component(app.components(), ws);
  }
  void add_store() { shell::register_store_component(app.components(), std::make_shared<shell::StoreComponent>(app)); }
  void add_core() {
    shell::register_event_component(app.components());
    shell::register_window_component(app.components());
    shell::register_app_component(app.components());
  }
  // Only the address is passed, so the table must outlive the app; the static one from
  // command_table() does.
  void invoke_handler(const shell::CommandTable& table) { app.set_command_table(&table); }
};

}  // namespace

// Lifts the soft limit to the hard one and answers the resulting value: soft 1024 and hard 524288
// give 524288. Equal limits are left alone.
std::expected<std::uint64_t, std::string> raise_open_files_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (lim.rlim_cur == lim.rlim_max) return static_cast<std::uint64_t>(lim.rlim_cur);
  // The hard limit is passed back unchanged, as an ordinary process may lower it but not raise it
  // again. With an unlimited hard limit and a soft one of 1024, the line below asks for 1048576; a
  // larger soft limit is kept.
  rlimit raised{lim.rlim_max, lim.rlim_max};
  // Linux refuses an unlimited soft limit of open files; its ceiling (fs.nr_open) is 2^20 by default.
  if (lim.rlim_max == RLIM_INFINITY) raised.rlim_cur = std::max<rlim_t>(lim.rlim_cur, rlim_t{1} << 20);
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return static_cast<std::uint64_t>(raised.rlim_cur);
}

// Answers 0 after a normal end, 101 when startup, the main loop or a restart fails, and
// kRestartExitCode once a successor has been started.
int run(int argc, char** argv) {
  // A refused limit is logged and not fatal; the app goes on with the limit it has.
  if (auto raised = raise_open_files_limit(); !raised)
    log::line("[run] não consegui elevar o limite de arquivos abertos: " + raised.error());
  platform::ShellOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;

  shell::AssetDescription assets{&shell::embedded_asset_table()};
  auto context = shell::build_context_on_thread(assets);
  if (!context) {
    log::line("[run] " + context.error());
    return 101;
  }

  try {
    // Copied first, because the next statement moves the context into the app while add_updater
    // still needs the configuration.
    ordered_json updater_config = context->config.components;
    // Never destroyed: detached tasks and threads may still use the handle while the process exits.
    auto& app = *new platform::GtkApp(std::move(*context), options);
    shell::set_file_dialogs(platform::gtk_file_dialogs());
    ShellBuilder builder{app};
    // Components and command table go in before app.run, so they are in place when setup and the
    // windows begin to work.
    builder.add_core();
    builder.add_updater(updater_config);
    builder.add_window_state();
    builder.add_store();
    builder.invoke_handler(commands::command_table());
    auto ran = app.run([](shell::AppHandle& h) { setup(h); });
    if (!ran) {
      log::line("[run] running the application failed: " + ran.error());
      return 101;
    }
    // A restart after a browser crash is no clean exit: the successor starts and this process says so.
    if (platform::app_restart_requested()) {
      // The successor gets this process's own arguments. This branch returns either way, so a
      // pending update restart further down is not reached.
      if (auto spawned = platform::spawn_restarted_app(argc, argv); !spawned) {
        log::line("[run] restart failed: " + spawned.error());
        return 101;
      }
      return platform::kRestartExitCode;
    }
    // After an installed update: the new program takes this process's place.
    if (auto why = platform::restart_if_requested())
      log::line("[update] " + *why);
  } catch (const std::exception& e) {
    // Reached by exceptions from building the app and its components as well as those that leave
    // the main loop.
    log::line(std::string("[run] running the application failed: ") + e.what());
    return 101;
  }
  return 0;
}

}  // namespace brimo
