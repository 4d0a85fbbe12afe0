// g++ 12 misreads Asio's coroutine-frame allocator in long coroutines as a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdlib>

#include "actions/rcon.hpp"
#include "ark/ark_profile.hpp"
#include "ark/ark_progress.hpp"
#include "ark/ark_server_files.hpp"
#include "ark/ark_state.hpp"
#include "ark/commands.hpp"
#include "ark/steamcmd.hpp"
#include "core/test_hooks.hpp"
#include "live/live_client.hpp"
#include "session/session.hpp"
#include "shell/command_helpers.hpp"

namespace brimo::commands {

namespace {

using ark::ArkProfile;

constexpr const char* kStartFailed = "Could not start the ARK server.";
constexpr const char* kStopFailed = "Could not stop the ARK server.";
constexpr const char* kUpdateFailed = "Could not update the ARK server.";

std::expected<std::filesystem::path, std::string> data_dir(Call& c) { return c.app().app_data_dir(); }

// Clears a flag of the state when the command ends, however it ends.
struct FlagReset {
  // Shared ownership keeps the state alive until the flag is cleared, even if the command was
  // suspended for long.
  std::shared_ptr<ArkServerState> state;
  // A pointer to member, so the same guard serves both starting and updating.
  bool ArkServerState::*flag;
  ~FlagReset() {
    // Takes the mutex itself, so the guard must not be destroyed while the same command still
    // holds it.
    std::lock_guard lock(state->mutex);
    (*state).*flag = false;
  }
};

// The child while it runs; forgets one that has ended (its watch reaps it).
std::shared_ptr<process::Child> running_child(ArkServerState& st) {
  // The caller holds st.mutex, since this may reset st.child. Answers null when no child was
  // started or the last one has ended.
  if (st.child && !st.child->running()) st.child.reset();
  return st.child;
}

ark::UpdateOptions update_options() {
  ark::UpdateOptions o;
#if BRIMO_TEST_HOOKS
  // Only builds with test hooks read the variable. A value that is not a number gives 0 from atoi,
  // so the retry delay is then zero.
  if (const char* ms = std::getenv("BRIMO_TEST_ARK_RETRY_MS"))
    o.retry_delay = std::chrono::milliseconds(std::atoi(ms));
#endif
  return o;
}

// Answers a list of [id, name] pairs, such as ["TheIsland", "The Island"], and needs no session.
// The id is what belongs in the profile's map field, so a new entry must satisfy map_id: letters,
// digits and underscores, at most 64 of them.
awaitable<CommandResult> ark_maps(Call&) {
  static const std::pair<const char*, const char*> kMaps[] = {
      {"TheIsland", "The Island"}, {"TheCenter", "The Center"},       {"ScorchedEarth_P", "Scorched Earth"},
      {"Ragnarok", "Ragnarok"},    {"Aberration_P", "Aberration"},    {"Extinction", "Extinction"},
      {"Valguero_P", "Valguero"},  {"CrystalIsles", "Crystal Isles"}, {"Genesis", "Genesis: Part 1"},
      {"Gen2", "Genesis: Part 2"}, {"LostIsland", "Lost Island"},     {"Fjordur", "Fjordur"},
  };
  ordered_json list = ordered_json::array();
  for (const auto& [id, name] : kMaps) list.push_back(ordered_json::array({id, name}));
  co_return list;
}

awaitable<CommandResult> ark_profile_read(Call& c) {
  // Without a session the command ends here, before any file is touched.
  auto session = live::session_token(c.state<AuthState>());
  if (!session) co_return std::unexpected(session.error());
  auto dir = data_dir(c);
  if (!dir)
    co_return std::unexpected(ui_error("rust.ark.profileLoadFailed",
                                       "Could not load the ARK server settings.", json::object(),
                                       dir.error()));
  // load_profile blocks, so it is awaited through runtime::blocking. The closure holds its own
  // copy of the path.
  auto load = [d = *dir] { return ark::load_profile(d); };
  auto loaded = co_await runtime::blocking(std::move(load));
  if (!loaded)
    co_return std::unexpected(ui_error("rust.ark.profileLoadFailed",
                                       "Could not load the ARK server settings.", json::object(),
                                       loaded.error()));
  co_return ark::profile_to_json(*loaded);
}

awaitable<CommandResult> ark_profile_write(Call& c) {
  auto session = live::session_token(c.state<AuthState>());
  if (!session) co_return std::unexpected(session.error());
  // Types first, then contents, and both before the write: a refused record leaves the saved file
  // as it was.
  auto profile = ark::profile_from_json(c.value("profile"));
  if (!profile) co_return std::unexpected(profile.error());
  if (auto ok = ark::validate_profile(*profile); !ok) co_return std::unexpected(ok.error());
  auto dir = data_dir(c);
  if (!dir)
    co_return std::unexpected(ui_error("rust.ark.profileSaveFailed",
                                       "Could not save the ARK server settings.", json::object(),
                                       dir.error()));
  auto save = [d = *dir, p = *profile] { return ark::save_profile(d, p); };
  auto saved = co_await runtime::blocking(std::move(save));
  if (!saved)
    co_return std::unexpected(ui_error("rust.ark.profileSaveFailed",
                                       "Could not save the ARK server settings.", json::object(),
                                       saved.error()));
  // The RCON address and password that go with the settings just saved. A server already running
  // is not reconfigured by this command; start_server writes the ini at the next start.
  json answer = json::object();
  answer["host"] = std::string(kDefaultRconHost);
  answer["port"] = profile->rcon_port;
  answer["password"] = profile->admin_password;
  co_return ordered_json(answer);
}

// Reports only a child held in the state. It answers false while a start is still in progress,
// because the child is stored after start_server returns.
awaitable<CommandResult> ark_server_status(Call& c) {
  auto st = c.state<ArkServerState>();
  std::lock_guard lock(st->mutex);
  co_return ordered_json(running_child(*st) != nullptr);
}

// Checks the installation, writes the configuration and starts the server. Blocking.
std::expected<std::shared_ptr<process::Child>, std::string> start_server(const std::filesystem::path& data) {
  // The executable is checked before anything is written, so a missing installation leaves no
  // configuration behind. The settings come from the saved file, not from the page, so edits count
  // only once they are saved.
  auto server = ark::server_dir(data);
  auto exe = ark::server_executable(server);
  std::error_code ec;
  // With an error code this also answers false when the check itself fails, so an unreadable
  // folder gives the same message as a missing server.
  if (!std::filesystem::is_regular_file(exe, ec))
    return std::unexpected(
        ui_message_text("rust.ark.serverExecutableMissing",
                        "ShooterGameServer was not found. Install or update the server first."));
  auto profile = ark::load_profile(data);
  if (!profile)
    return std::unexpected(ui_error("rust.ark.profileLoadFailed", "Could not load the ARK server settings.",
                                    json::object(), profile.error()));
  // Repeated here because the file may have been edited by hand and load_profile does not check
  // contents. It must come before the texts reach the ini and the arguments.
  if (auto ok = ark::validate_profile(*profile); !ok) return std::unexpected(ok.error());
  if (auto w = ark::write_game_user_settings(server, *profile); !w)
    return std::unexpected(ui_error("rust.ark.startFailed", kStartFailed, json::object(), w.error()));
  process::SpawnOptions spawn;
  spawn.argv = ark::server_arguments(server, *profile);
  spawn.cwd = exe.parent_path();
  auto child = process::spawn(spawn);
  if (!child)
    return std::unexpected(ui_error("rust.ark.startFailed", kStartFailed, json::object(), child.error()));
  // Shared, because both the state and the exit watch are given the child.
  return std::shared_ptr<process::Child>(std::move(*child));
}

awaitable<CommandResult> ark_server_start(Call& c) {
  auto session = live::session_token(c.state<AuthState>());
  if (!session) co_return std::unexpected(session.error());
  auto st = c.state<ArkServerState>();
  auto dir = data_dir(c);
  if (!dir)
    co_return std::unexpected(ui_error("rust.ark.startFailed", kStartFailed, json::object(), dir.error()));
  {
    // The checks and the setting of the flag share one lock, so of two starts arriving together
    // the second finds starting set and is refused. The block ends before the co_await, which
    // keeps the mutex free while the server is launched.
    std::lock_guard lock(st->mutex);
    if (running_child(*st) || st->starting)
      co_return std::unexpected(
          ui_message_text("rust.ark.alreadyRunning", "The ARK server is already running."));
    if (st->updating)
      co_return std::unexpected(
          ui_error("rust.ark.startFailed", kStartFailed, json::object(), "SteamCMD is updating the server"));
    // Covers the time in which the process is being launched and st->child is still empty.
    // ark_update refuses on this flag too.
    st->starting = true;
  }
  // Built only once this command has set the flag. Were it built earlier, a refused second start
  // would clear the flag of the first on its way out.
  FlagReset reset{st, &ArkServerState::starting};
  auto start = [d = *dir] { return start_server(d); };
  auto started = co_await runtime::blocking(std::move(start));
  if (!started)
    co_return std::unexpected(ensure_ui_message(started.error(), "rust.ark.startFailed", kStartFailed));
  auto child = *started;
  {
    std::lock_guard lock(st->mutex);
    // Stored before the guard clears starting at the end of the command, so there is no gap in
    // which another start would find neither a child nor the flag.
    st->child = child;
  }
  // The watch holds the state weakly, so a server that runs on does not keep the state alive.
  std::weak_ptr<ArkServerState> weak = st;
  process::watch_exit(child, [weak, pid = child->pid()](int) {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard lock(s->mutex);
    // The pid guards against a late notice. If process 100 ends, running_child forgets it and a
    // new start stores process 200, the notice for 100 must leave 200 in place.
    if (s->child && s->child->pid() == pid) s->child.reset();
  });
  co_return ordered_json(nullptr);
}

// Tells whether a failed DoExit may still have reached the server. A lost or late answer counts as
// sent; other codes, and texts without a ui-message, remain failures.
bool sent_before_close(const std::string& error) {
  auto rec = parse_ui_message_text(error);
  if (!rec) return false;
  auto code = (*rec)["code"].get<std::string>();
  // The server may close the connection as it exits, before it answers.
  return code == "rust.rcon.responseReadFailed" || code == "rust.rcon.commandTimeout";
}

// Works through RCON with the saved port and password and does not first ask for a held child, so
// a server that answers there is stopped even if this state did not start it.
awaitable<CommandResult> ark_server_stop(Call& c) {
  auto session = live::session_token(c.state<AuthState>());
  if (!session) co_return std::unexpected(session.error());
  auto st = c.state<ArkServerState>();
  auto dir = data_dir(c);
  if (!dir)
    co_return std::unexpected(ui_error("rust.ark.stopFailed", kStopFailed, json::object(), dir.error()));
  auto load = [d = *dir] { return ark::load_profile(d); };
  auto profile = co_await runtime::blocking(std::move(load));
  if (!profile)
    co_return std::unexpected(ui_error("rust.ark.stopFailed", kStopFailed, json::object(), profile.error()));
  std::string host(kDefaultRconHost);
  // The world is saved first, and a failure ends the command before DoExit, so the server is not
  // shut down with progress it could not save.
  auto save = rcon_command(host, profile->rcon_port, profile->admin_password, "SaveWorld");
  auto saved = co_await std::move(save);
  if (!saved)
    co_return std::unexpected(ui_error("rust.ark.stopFailed", kStopFailed, json::object(), saved.error()));
  RconTimeouts exit_limits;
  // A missing answer to DoExit counts as success below, so the wait for one is held to three
  // seconds.
  exit_limits.command = std::chrono::seconds(3);
  auto exit = rcon_command(host, profile->rcon_port, profile->admin_password, "DoExit", exit_limits);
  auto exited = co_await std::move(exit);
  if (!exited && !sent_before_close(exited.error()))
    co_return std::unexpected(ui_error("rust.ark.stopFailed", kStopFailed, json::object(), exited.error()));
  // The page shows the server stopped at once; give the process a moment to end so its next status
  // poll agrees.
  std::shared_ptr<process::Child> child;
  {
    // Only the pointer is copied under the lock. The copy keeps the child alive during the wait
    // even if the exit watch resets st->child meanwhile.
    std::lock_guard lock(st->mutex);
    child = running_child(*st);
  }
  if (child) {
    // The result is dropped: if the process is still running after 15 seconds the command succeeds
    // all the same, and ark_server_status goes on answering true.
    auto wait = process::wait_for_exit(*child, std::chrono::seconds(15));
    (void)co_await std::move(wait);
  }
  co_return ordered_json(nullptr);
}

awaitable<CommandResult> ark_update(Call& c) {
  auto session = live::session_token(c.state<AuthState>());
  if (!session) co_return std::unexpected(session.error());
  auto st = c.state<ArkServerState>();
  auto dir = data_dir(c);
  if (!dir)
    co_return std::unexpected(ui_error("rust.ark.updateFailed", kUpdateFailed, json::object(), dir.error()));
  {
    // Mirrors the checks of ark_server_start under the same mutex. Whichever command locks first
    // sets its flag and the other is refused, so the server's files are not updated while it is
    // being launched.
    std::lock_guard lock(st->mutex);
    if (running_child(*st) || st->starting)
      co_return std::unexpected(
          ui_message_text("rust.ark.stopBeforeUpdate", "Stop the ARK server before updating it."));
    if (st->updating)
      co_return std::unexpected(
          ui_error("rust.ark.updateFailed", kUpdateFailed, json::object(), "an update already runs"));
    st->updating = true;
  }
  // Holds updating until the command ends, including the early return for a missing script and a
  // failed update.
  FlagReset reset{st, &ArkServerState::updating};
  auto server = ark::server_dir(*dir);
  auto check = [s = ark::steamcmd_script(server)] {
    std::error_code ec;
    // A missing script and a failed check both give false and lead to the same message.
    return std::filesystem::is_regular_file(s, ec);
  };
  bool present = co_await runtime::blocking(std::move(check));
  if (!present)
    co_return std::unexpected(
        ui_message_text("rust.ark.steamCmdMissing", "steamcmd.sh was not found in the integration."));
  auto pending = ark::update_server(c.app(), server, update_options());
  auto done = co_await std::move(pending);
  if (!done)
    co_return std::unexpected(ensure_ui_message(done.error(), "rust.ark.updateFailed", kUpdateFailed));
  co_return ordered_json(nullptr);
}

// Changes nothing on disk or in the state; the single "done" step at 100 percent lets the page
// finish its progress display.
awaitable<CommandResult> ark_install_deps(Call& c) {
  auto session = live::session_token(c.state<AuthState>());
  if (!session) co_return std::unexpected(session.error());
  // The Linux server brings what it needs: there are no VC++ or DirectX installers to run.
  ark::emit_step(
      c.app(), "done",
      new_ui_message("rust.ark.dependenciesNotNeeded", "The Linux ARK server needs no extra dependencies."),
      100);
  co_return ordered_json(nullptr);
}

}  // namespace

// Each list declares what the handler takes from its Call, so a handler that begins to use another
// state or argument needs its entry extended here. ark_maps and ark_server_status are the two
// without auth(), matching handlers that do not ask for a session.
void register_ark_server_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_async("ark_install_deps", {auth(), app()}, ark_install_deps);
  t.add_async("ark_maps", {}, ark_maps);
  t.add_async("ark_profile_read", {auth(), app()}, ark_profile_read);
  t.add_async("ark_profile_write", {auth(), app(), object("profile")}, ark_profile_write);
  t.add_async("ark_server_start", {auth(), state(shell::StateKey::ArkServerState), app()}, ark_server_start);
  t.add_async("ark_server_status", {state(shell::StateKey::ArkServerState)}, ark_server_status);
  t.add_async("ark_server_stop", {auth(), state(shell::StateKey::ArkServerState), app()}, ark_server_stop);
  t.add_async("ark_update", {auth(), state(shell::StateKey::ArkServerState), app()}, ark_update);
}

}  // namespace brimo::commands
