/*
 * Runs setup on a fake application with replaced steps and checks their order, the states it
 * registers and how it copes when a step cannot do its work. RecordedSetup supplies the steps: its
 * trace callback collects step names, and two replacements note what was registered when they were
 * called. The tests build a FakeApp, with a data directory or without one, pass rec.steps to
 * setup, and then read the log, the flags, the captured output or the app's states. The
 * RecordedSetup has to outlive the setup call, because its lambdas write to its members.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/command_table.hpp"
#include "app/run.hpp"
#include "audio/playback_state.hpp"
#include "hotkeys/hotkeys.hpp"
#include "ark/ark_state.hpp"
#include "live/game_relay.hpp"
#include "session/session.hpp"
#include "store/app_store.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

// The set-up steps with every subsystem call recorded instead of started.
struct RecordedSetup {
  std::vector<std::string> log;
  SetupSteps steps;
  RecordedSetup() {
    // This lambda and two below capture this, so a copied RecordedSetup would still write to the
    // first object's log and flags.
    steps.trace = [this](std::string_view s) { log.emplace_back(s); };
    steps.log_run_start = [](shell::AppHandle&) {};
    steps.new_app_store = [](const std::filesystem::path& dir) { return std::make_shared<AppStore>(dir / "store"); };
    // Migrates once: the legacy file is renamed away, as the store does.
    steps.migrate_legacy_store = [](AppStore&, const std::filesystem::path& legacy) {
      if (!std::filesystem::exists(legacy)) return false;
      // The renamed path no longer exists, so the next run takes the branch above and returns
      // false.
      std::filesystem::rename(legacy, legacy.string() + ".migrated");
      return true;
    };
    steps.new_game_relay_state = [] { return std::make_shared<GameRelayState>(); };
    steps.start_hotkey_threads = [this](shell::AppHandle& app, std::shared_ptr<HotkeyBindings> b) {
      // Compares pointers, not contents: a separate object with equal bindings would fail.
      hotkeys_share_bindings = b == app.states().get<HotkeyBindings>();
    };
    steps.spawn_session_refresh_loop = [](shell::AppHandle&) {};
    steps.install_main_webview_diagnostics = [](shell::AppHandle&, shell::Window&) {};
    steps.install_repaint_on_resize = [](shell::Window&, shell::AppHandle&) {};
    steps.spawn_live_events_listener = [this](shell::AppHandle& app) {
      // Read while the listener step runs. The states left after setup could not show that the
      // relay state was registered too late.
      relay_state_before_listener = app.states().get<GameRelayState>() != nullptr;
    };
    steps.start_game_relay = [](shell::AppHandle&) {};
  }
  // Both flags start false, so a step that setup never calls fails its expectation too.
  bool hotkeys_share_bindings = false;
  bool relay_state_before_listener = false;
};

TEST(Setup, RunsItsStepsInOrder) {
  test::TempDir dir;
  test::FakeApp app(dir.path());
  RecordedSetup rec;
  setup(app, rec.steps);
  // The whole list is compared, so an extra, missing or swapped step fails the test.
  EXPECT_EQ(rec.log, (std::vector<std::string>{
                         "log_run_start", "new_app_store", "migrate_legacy_store", "register AppStore",
                         "register AuthState", "register AudioPlaybackState", "register ArkServerState",
                         "register CaptureWindowState", "register GameRelayState", "register HotkeyBindings",
                         "start_hotkey_threads", "session_refresh_loop", "get_window main",
                         "install_main_webview_diagnostics", "install_repaint_on_resize", "live_events_listener",
                         "start_game_relay"}));
  EXPECT_TRUE(rec.hotkeys_share_bindings);
  EXPECT_TRUE(rec.relay_state_before_listener);
  auto auth = app.states().get<AuthState>();
  ASSERT_TRUE(auth);
  EXPECT_FALSE(auth->session);
  for (auto key : {shell::StateKey::AppStore, shell::StateKey::AuthState, shell::StateKey::AudioPlaybackState,
                   shell::StateKey::ArkServerState, shell::StateKey::CaptureWindowState,
                   shell::StateKey::GameRelayState, shell::StateKey::HotkeyBindings})
    EXPECT_TRUE(app.states().has(key)) << shell::state_type_name(key);
}

TEST(Setup, PrintsTheMigrationLineOnceOnStandardOutput) {
  test::TempDir dir;
  std::ofstream(dir.path() / "brimo-data.json") << R"({"profiles":[]})";
  std::string outputs[2];
  // Both rounds share one directory but build a new app, like two starts of the program: the first
  // finds the legacy file, the second finds it renamed.
  for (auto& out : outputs) {
    test::FakeApp app(dir.path());
    RecordedSetup rec;
    testing::internal::CaptureStdout();
    setup(app, rec.steps);
    out = testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(outputs[0], std::string(kMigrationLine) + "\n");
  EXPECT_EQ(outputs[1], "");
}

TEST(Setup, WithoutADataDirectoryTheStoreCommandsFailAndServerConfigAnswers) {
  test::FakeApp app;  // the path service does not resolve
  RecordedSetup rec;
  setup(app, rec.steps);
  EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "new_app_store"), 0);
  EXPECT_FALSE(app.states().has(shell::StateKey::AppStore));
  const auto& table = commands::command_table();
  for (const char* cmd : {"data_get", "data_set", "data_delete"}) {
    auto a = test::invoke_and_wait(table, app, cmd, {{"key", "k"}, {"value", 1}});
    ASSERT_TRUE(a.handled && a.result) << cmd;
    ASSERT_FALSE(a.result->has_value()) << cmd;
    EXPECT_NE(a.result->error().find("state not managed"), std::string::npos) << a.result->error();
    EXPECT_NE(a.result->error().find("AppStore"), std::string::npos) << a.result->error();
  }
  auto cfg = test::invoke_and_wait(table, app, "server_config", json::object());
  ASSERT_TRUE(cfg.result && cfg.result->has_value());
  EXPECT_TRUE(cfg.result->value().contains("liveHttpBase"));
}

TEST(Setup, AHotkeyThreadThatCannotStartDoesNotStopStartUp) {
  test::FakeApp app;
  RecordedSetup rec;
  // std::system_error is what std::thread throws when the system cannot start a thread.
  rec.steps.start_hotkey_threads = [](shell::AppHandle&, std::shared_ptr<HotkeyBindings>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no display");
  };
  EXPECT_NO_THROW(setup(app, rec.steps));
  // The relay is the last step in the order, so finding it here shows that setup went on after the
  // exception rather than just swallowing it.
  EXPECT_EQ(rec.log.back(), "start_game_relay");
}

}  // namespace
}  // namespace brimo
