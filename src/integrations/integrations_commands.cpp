// g++ 12 reports the coroutine frames of Boost.Asio as mismatched allocations (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <sys/stat.h>

#include "core/spawn.hpp"
#include "integrations/commands.hpp"
#include "integrations/install.hpp"
#include "integrations/manifest.hpp"
#include "integrations/placement.hpp"
#include "integrations/processes.hpp"
#include "integrations/records.hpp"
#include "integrations/server_start.hpp"
#include "session/session.hpp"
#include "shell/command_helpers.hpp"
#include "shell/file_dialogs.hpp"
#include "trust/catalog.hpp"
#include "trust/download.hpp"
#include "trust/verify.hpp"

namespace brimo::commands {

namespace {

// Hands the token over by moving it out of the session pair, so the caller owns it. Commands that
// need no token call this only for the check, and they do so before reading arguments or touching
// disk or network.
std::expected<std::string, std::string> session_token(const Call& c) {
  auto session = require_session(*c.state<AuthState>());
  if (!session) return std::unexpected(session.error());
  return std::move(session->first);
}

// The page sees the document's objects with their keys sorted, a repeated key once.
ordered_json sorted(const ordered_json& doc) { return ordered_json::parse(json::parse(doc.dump()).dump()); }

// The page gets the whole document, not the typed records, so keys the records don't declare reach
// it too.
awaitable<CommandResult> integrations_manifest(Call& c) {
  if (auto s = session_token(c); !s) co_return std::unexpected(s.error());
  auto doc = co_await mods::fetch_integrations_manifest_json();
  if (!doc) co_return std::unexpected(doc.error());
  co_return sorted(*doc);
}

// A failure to read the records is reported as an error and not as an empty list, so the page can
// tell "nothing installed" from "could not look".
awaitable<CommandResult> installed_integrations(Call& c) {
  if (auto s = session_token(c); !s) co_return std::unexpected(s.error());
  auto list = mods::list_installed(c.app());
  if (!list) co_return std::unexpected(list.error());
  ordered_json out = ordered_json::array();
  for (const auto& i : *list) {
    ordered_json e = ordered_json::object();
    // Just the id and the version leave this function; other fields of a record stay on this side.
    e["id"] = i.id;
    e["version"] = i.version;
    out.push_back(std::move(e));
  }
  co_return out;
}

// Answers an empty array, not null, when no install is running.
awaitable<CommandResult> installing_now(Call& c) {
  if (auto s = session_token(c); !s) co_return std::unexpected(s.error());
  ordered_json out = ordered_json::array();
  for (auto& id : mods::integrations_in_progress()) out.push_back(id);
  co_return out;
}

// Looks up the game's process names in a freshly fetched manifest and scans the running processes
// for them. The page names a game by id and has no say in which process names are searched.
awaitable<CommandResult> integration_detect(Call& c) {
  if (auto s = session_token(c); !s) co_return std::unexpected(s.error());
  const std::string id = c.str("gameId");
  // The form of the id is tested before the fetch, so a malformed one costs no network request.
  if (!mods::is_plain_id(id)) co_return std::unexpected(mods::invalid_id_error(id));
  auto manifest = co_await mods::fetch_integrations_manifest();
  if (!manifest) co_return std::unexpected(manifest.error());
  const auto* game = manifest->find(id);
  // A well-formed id that the manifest lacks gives the same error as a malformed one.
  if (!game) co_return std::unexpected(mods::invalid_id_error(id));
  // The names are copied, and the closure below holds its own copy, so the scan does not depend on
  // the manifest record that `game` points into.
  auto names = game->process_names;
  auto scan = [names] { return mods::find_running_game(names); };
  auto running = co_await runtime::blocking(std::move(scan));
  ordered_json out = ordered_json::object();
  // All three keys are present in each answer. With no game running they are false, null and null.
  out["running"] = running.has_value();
  out["exePath"] = running ? ordered_json(running->exe_path) : ordered_json(nullptr);
  out["dir"] = running ? ordered_json(running->dir) : ordered_json(nullptr);
  co_return out;
}

// Has three outcomes: an error when there is no dialog or it fails, null when the dialog ends
// without a choice, and otherwise the path as text.
awaitable<CommandResult> pick_game_exe(Call& c) {
  if (auto s = session_token(c); !s) co_return std::unexpected(s.error());
  auto dialogs = shell::file_dialogs();
  if (!dialogs) co_return std::unexpected(std::string("no file dialog is available"));
  shell::FileDialogRequest req;
  // The page may send translated texts for the title and the filter name; the English ones stand
  // in when it sends none. The extension is fixed here.
  req.title = c.opt_str("dialogTitle").value_or("Select the game executable");
  req.filter_name = c.opt_str("filterName").value_or("Executable");
  req.filter_extension = "exe";
  auto chosen = co_await dialogs->open_file(std::move(req));
  if (!chosen) co_return std::unexpected(chosen.error());
  if (!*chosen) co_return ordered_json(nullptr);
  // A file name on Linux may hold bytes that are not UTF-8, and dumping such a string as JSON
  // throws by default. path_text gives a text that can be dumped.
  co_return ordered_json(mods::path_text(**chosen));
}

// Gathers the page's arguments and the session token into one request; the install flow itself
// runs in the mods namespace.
awaitable<CommandResult> integration_install(Call& c) {
  auto token = session_token(c);
  if (!token) co_return std::unexpected(token.error());
  mods::InstallRequest req;
  req.game_id = c.str("gameId");
  req.manual_exe_path = c.opt_str("manualExePath");
  req.allow_close = c.boolean("allowClose");
  // The token is moved, so `token` must not be read after this line.
  req.access_token = std::move(*token);
  co_return co_await mods::integration_install(c.app(), std::move(req));
}

awaitable<CommandResult> integration_uninstall(Call& c) {
  if (auto s = session_token(c); !s) co_return std::unexpected(s.error());
  co_return co_await mods::integration_uninstall(c.app(), c.str("gameId"));
}

// Opens a web link with the system's handler. A null answer means the handler was started without
// an error.
awaitable<CommandResult> open_external(Call& c) {
  if (auto s = session_token(c); !s) co_return std::unexpected(s.error());
  std::string url = c.str("url");
  // The comparison is case-sensitive and covers just these two schemes. A file: address or a bare
  // path is refused here, before it can reach the default handler, which could open it as a local
  // file.
  const bool ok =
      (url.size() >= 7 && url.starts_with("http://")) || (url.size() >= 8 && url.starts_with("https://"));
  if (!ok) co_return std::unexpected(ui_message_text("rust.common.invalidUrl", "The URL is invalid."));
  // The closure keeps its own copy of the address for the blocking call.
  auto open = [url] { return mods::open_with_default_handler(url); };
  auto opened = co_await runtime::blocking(std::move(open));
  if (!opened)
    co_return std::unexpected(
        ui_error("rust.common.openUrlFailed", "Could not open the link.", json::object(), opened.error()));
  co_return ordered_json(nullptr);
}

// An absent acceptMinecraftEula counts as false, so acceptance has to be sent explicitly.
awaitable<CommandResult> server_start(Call& c) {
  if (auto s = session_token(c); !s) co_return std::unexpected(s.error());
  co_return co_await mods::server_start(c.app(), c.str("gameId"),
                                        c.opt_bool("acceptMinecraftEula").value_or(false));
}

// Downloads the .NET 6 installer and starts it. The manifest, the catalog, the address and the
// artifact entry are all obtained first, so a lack of one of them ends the command before a folder
// is made or a file fetched.
awaitable<CommandResult> run_install_dotnet6(Call& c) {
  auto token = session_token(c);
  if (!token) co_return std::unexpected(token.error());
  auto manifest = co_await mods::fetch_integrations_manifest();
  if (!manifest) co_return std::unexpected(manifest.error());
  auto catalog = co_await trust::load_trust_catalog(c.app());
  if (!catalog) co_return std::unexpected(catalog.error());
  // The address comes from the manifest, while the file name and the artifact record handed to the
  // download come from the trust catalog. Both need an entry for this dependency, each under its
  // own key.
  auto url = manifest->dependencies.find("MicrosoftNet6");
  if (url == manifest->dependencies.end())
    co_return std::unexpected(ui_message_text("rust.integrations.dotnetUrlMissing",
                                              "The .NET 6 download URL is missing from the manifest."));
  auto artifact = trust::find_trusted_artifact(*catalog, "dependency:MicrosoftNet6");
  if (!artifact) co_return std::unexpected(artifact.error());
  // The installer lands in a private folder of this job and is run from there right after its check.
  auto dir = trust::create_download_job_dir(c.app());
  if (!dir) co_return std::unexpected(dir.error());
  const auto dest = *dir / artifact->file;
  // This is the last use of the token, which is moved into the call. The result must be tested
  // before the file is made executable and started.
  auto got = co_await trust::download_integration_file(c.app(), "dotnet6", url->second, dest,
                                                       ".NET 6 Runtime", std::move(*token), *artifact);
  if (!got) co_return std::unexpected(got.error());
  ::chmod(dest.c_str(), 0700);
  // The installer is started without arguments. The null answer below tells that it was launched,
  // not that .NET has been installed.
  if (auto s = proc::spawn_detached(dest.string(), {}); !s)
    co_return std::unexpected(ui_error("rust.integrations.dotnetLaunchFailed",
                                       "Could not open the .NET 6 installer.", json::object(), s.error()));
  co_return ordered_json(nullptr);
}

// The steps above return errors of several origins. Passing them through ensure_ui_message with a
// fallback key here saves each step from wrapping its own.
awaitable<CommandResult> install_dotnet6(Call& c) {
  auto r = co_await run_install_dotnet6(c);
  if (!r)
    co_return std::unexpected(
        ensure_ui_message(r.error(), "rust.integrations.dotnetInstallFailed", "Could not install .NET 6."));
  co_return r;
}

}  // namespace

// Each parameter name and kind listed here must match what the handler reads, such as
// str("gameId") with c.str("gameId"). app() is listed for the handlers that call c.app(), so a
// handler that starts using it needs it added here.
void register_integrations_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_async("install_dotnet6", {auth(), app()}, install_dotnet6);
  t.add_async("installed_integrations", {auth(), app()}, installed_integrations);
  t.add_async("installing_now", {auth()}, installing_now);
  t.add_async("integration_detect", {auth(), str("gameId")}, integration_detect);
  t.add_async("integration_install",
              {auth(), app(), str("gameId"), opt_str("manualExePath"), boolean("allowClose")},
              integration_install);
  t.add_async("integration_uninstall", {auth(), app(), str("gameId")}, integration_uninstall);
  t.add_async("integrations_manifest", {auth()}, integrations_manifest);
  t.add_async("open_external", {auth(), str("url")}, open_external);
  t.add_async("pick_game_exe", {auth(), opt_str("dialogTitle"), opt_str("filterName")}, pick_game_exe);
  t.add_async("server_start", {auth(), app(), str("gameId"), opt_bool("acceptMinecraftEula")}, server_start);
}

}  // namespace brimo::commands
