// g++ 12 misreads Asio's coroutine-frame allocator in long coroutines as a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gio/gio.h>

#include <map>
#include <mutex>

#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/strict_json.hpp"
#include "games/commands.hpp"
#include "games/games_catalog.hpp"
#include "games/games_folder.hpp"
#include "games/games_install.hpp"
#include "games/preset_cache.hpp"
#include "live/live_client.hpp"
#include "session/server_config.hpp"
#include "session/session.hpp"
#include "shell/command_helpers.hpp"

namespace brimo {

namespace games {

std::expected<std::shared_ptr<http::Client>, std::string> games_http_client() {
  // Built once and never destroyed: tasks of the runtime may still use it while the process exits.
  static const auto* client = new std::expected<std::shared_ptr<http::Client>, std::string>(
      http::Client::create(http::Client::Options{}));
  if (!*client) return std::unexpected(client->error());
  return **client;
}

}  // namespace games

namespace commands {
namespace {

namespace fsys = std::filesystem;
using games::Manifest;

json game_param(std::string_view game) {
  json p = json::object();
  p["game"] = std::string(game);
  return p;
}

// What the catalogue learned this run: the last manifest served (shared, never copied per call) and
// the presets whose sealed copy was checked, so an unchanged catalogue costs one fetch.
struct CatalogMemo {
  std::mutex m;
  fsys::path data_dir;
  std::string kept_sha;  // of the kept manifest's bytes
  std::shared_ptr<const Manifest> kept;
  std::map<std::string, std::string, std::less<>> sealed;  // game id -> preset hash sealed and checked
  void for_dir(const fsys::path& d) {
    if (data_dir == d) return;
    data_dir = d;
    kept_sha.clear();
    kept.reset();
    sealed.clear();
  }
};
CatalogMemo& memo() {
  static auto* m = new CatalogMemo;
  return *m;
}

http::HttpRequest content_get(const std::string& url, const std::string& token, std::size_t max_bytes) {
  http::HttpRequest req;
  req.url = url;
  req.headers.emplace_back("Authorization", "Bearer " + token);
  req.headers.emplace_back("Accept", "application/json");
  req.max_bytes = max_bytes;
  req.timeout = std::chrono::seconds(30);
  return req;
}

// The kept manifest: from memory, else from the file.
std::expected<std::shared_ptr<const Manifest>, std::string> kept_manifest(const fsys::path& dir) {
  {
    std::lock_guard l(memo().m);
    memo().for_dir(dir);
    if (memo().kept) return memo().kept;
  }
  auto bytes = fs::read_file(games::kept_manifest_path(dir), games::kMaxManifestBytes);
  if (!bytes) return std::unexpected("no kept games manifest: " + bytes.error());
  auto parsed = games::parse_manifest(*bytes);
  if (!parsed) return std::unexpected("the kept games manifest is unreadable: " + parsed.error());
  auto shared = std::make_shared<const Manifest>(std::move(*parsed));
  std::lock_guard l(memo().m);
  memo().kept = shared;
  memo().kept_sha = games::sha256_hex(shared->bytes);
  return shared;
}

// Keeps the manifest for offline use, unless the kept copy is the same. Blocking.
void keep_manifest(const fsys::path& dir, std::shared_ptr<const Manifest> m) {
  auto sha = games::sha256_hex(m->bytes);
  {
    std::lock_guard l(memo().m);
    memo().for_dir(dir);
    if (memo().kept_sha == sha) {
      memo().kept = m;
      return;
    }
  }
  auto path = games::kept_manifest_path(dir);
  std::error_code ec;
  fsys::create_directories(path.parent_path(), ec);
  if (auto w = fs::write_atomic(path, m->bytes, fs::WriteOptions{.mode = 0600}); !w) {
    log::line("[games] catalogo nao guardado: " + w.error());
    return;
  }
  std::lock_guard l(memo().m);
  memo().kept = m;
  memo().kept_sha = sha;
}

bool preset_current(const fsys::path& dir, const std::string& id, const std::string& hash) {
  {
    std::lock_guard l(memo().m);
    memo().for_dir(dir);
    auto it = memo().sealed.find(id);
    if (it != memo().sealed.end() && it->second == hash) return true;
  }
  return false;
}
void note_sealed(const std::string& id, const std::string& hash) {
  std::lock_guard l(memo().m);
  memo().sealed[id] = hash;
}

// The sealed copy on disk matches the hash (checked once per run). Blocking.
bool sealed_copy_matches(const fsys::path& dir, const std::string& id, const std::string& hash) {
  auto r = games::read_cached_preset(dir, id);
  if (!r || r->preset_hash != hash) return false;
  note_sealed(id, hash);
  return true;
}

// Fetches, checks and seals one game's preset; nothing, or the ui-message text for "errors".
awaitable<std::optional<std::string>> refresh_preset(http::Client& client, fsys::path dir, std::string token,
                                                     std::string id, std::string label, std::string hash) {
  auto url = content_api_url(games::preset_path(id));
  if (!url)
    co_return ui_error("rust.games.presetDownloadFailed", "Could not download the preset for {game}.",
                       game_param(label), url.error());
  auto pending = client.send(content_get(*url, token, games::kMaxPresetBytes));
  auto r = co_await std::move(pending);
  if (!r)
    co_return ui_error("rust.games.presetDownloadFailed", "Could not download the preset for {game}.",
                       game_param(label), r.error().message);
  if (!r->ok())
    co_return ui_error("rust.games.presetDownloadFailed", "Could not download the preset for {game}.",
                       game_param(label), "HTTP " + http::status_text(r->status));
  auto doc = strict_json::parse(r->body, strict_json::Options{.max_depth = 64});
  if (!doc || !doc->is_object())
    co_return ui_error("rust.games.presetInvalidResponse", "The preset response for {game} was invalid.",
                       game_param(label), doc ? std::string("not an object") : doc.error());
  // Only the preset the manifest names is kept.
  if (games::preset_hash_of(r->body) != hash)
    co_return ui_error("rust.games.presetDecryptFailed", "The preset for {game} could not be verified.",
                       game_param(label), "the preset's hash differs from presetHash " + hash);
  auto write = [dir, id, hash, body = std::move(r->body)] {
    return games::write_cached_preset(dir, id, hash, body);
  };
  auto written = co_await runtime::blocking(std::move(write));
  if (!written)
    co_return ui_error("rust.games.cacheWriteFailed", "Could not save the local catalog for {game}.",
                       game_param(label), written.error());
  note_sealed(id, hash);
  co_return std::nullopt;
}

awaitable<CommandResult> games_catalog(Call& c) {
  auto token = live::session_token(c.state<AuthState>());
  if (!token) co_return std::unexpected(token.error());
  auto dir = c.app().app_data_dir();
  if (!dir)
    co_return std::unexpected(ui_error("rust.games.catalogLoadFailed", "Could not load the game catalog.",
                                       json::object(), dir.error()));
  auto client = games::games_http_client();
  if (!client)
    co_return std::unexpected(ui_error("rust.games.catalogLoadFailed", "Could not load the game catalog.",
                                       json::object(), client.error()));
  auto url = content_api_url(games::kManifestPath);
  if (!url)
    co_return std::unexpected(
        ensure_ui_message(url.error(), "rust.games.catalogLoadFailed", "Could not load the game catalog."));

  auto pending = (*client)->send(content_get(*url, *token, games::kMaxManifestBytes));
  auto r = co_await std::move(pending);
  std::shared_ptr<const Manifest> manifest;
  bool offline = false;
  if (r && r->ok()) {
    // The same bytes as the kept manifest: its parsed form serves again.
    std::lock_guard l(memo().m);
    memo().for_dir(*dir);
    if (memo().kept && memo().kept->bytes == r->body) manifest = memo().kept;
  }
  if (manifest) {
  } else if (r && r->ok()) {
    auto parsed = games::parse_manifest(r->body);
    if (!parsed)
      co_return std::unexpected(ui_error("rust.games.catalogInvalidResponse",
                                         "The game catalog response was invalid.", json::object(),
                                         parsed.error()));
    manifest = std::make_shared<const Manifest>(std::move(*parsed));
  } else {
    // No service: the manifest kept from the last time it answered.
    std::string cause = r ? "HTTP " + http::status_text(r->status) : r.error().message;
    auto read = [d = *dir] { return kept_manifest(d); };
    auto kept = co_await runtime::blocking(std::move(read));
    if (!kept)
      co_return std::unexpected(ui_error("rust.games.catalogLoadFailed", "Could not load the game catalog.",
                                         json::object(), cause + "; " + kept.error()));
    manifest = *kept;
    offline = true;
  }

  ordered_json updated = ordered_json::array();
  ordered_json errors = ordered_json::array();
  if (!offline) {
    // Which presets need a look at the disk or the service; in memory for a catalogue seen before.
    std::vector<const ordered_json*> stale;
    for (const auto& g : manifest->games) {
      const auto& hash = g["presetHash"].get_ref<const std::string&>();
      if (!hash.empty() && !preset_current(*dir, g["id"], hash)) stale.push_back(&g);
    }
    std::vector<std::pair<std::string, std::string>> stale_ids;
    for (auto* g : stale) stale_ids.emplace_back((*g)["id"], (*g)["presetHash"]);
    // An unchanged catalogue with every preset sealed needs no trip to the blocking pool.
    bool kept_same;
    {
      std::lock_guard l(memo().m);
      memo().for_dir(*dir);
      kept_same = memo().kept == manifest || (memo().kept && memo().kept->bytes == manifest->bytes);
    }
    auto keep = [d = *dir, manifest, stale_ids, kept_same] {
      if (!kept_same) keep_manifest(d, manifest);
      std::vector<bool> current;
      for (const auto& [id, hash] : stale_ids) current.push_back(sealed_copy_matches(d, id, hash));
      return current;
    };
    std::vector<bool> current;
    if (!kept_same || !stale_ids.empty()) current = co_await runtime::blocking(std::move(keep));
    for (std::size_t i = 0; i < stale.size(); ++i) {
      if (current[i]) continue;
      const auto& g = *stale[i];
      auto refresh = refresh_preset(**client, *dir, *token, g["id"], g["label"], g["presetHash"]);
      auto failed = co_await std::move(refresh);
      if (failed)
        errors.push_back(*failed);
      else
        updated.push_back(g["id"]);
    }
  }
  ordered_json answer = ordered_json::object();
  answer["errors"] = std::move(errors);
  answer["games"] = manifest->games;
  answer["offline"] = offline;
  answer["updated"] = std::move(updated);
  co_return answer;
}

awaitable<CommandResult> game_preset(Call& c) {
  std::string id = c.str("gameId");
  auto dir = c.app().app_data_dir();
  if (!dir)
    co_return std::unexpected(ui_error("rust.games.presetLoadFailed", "Could not load the game preset.",
                                       json::object(), dir.error()));
  if (!games::valid_game_id(id))
    co_return std::unexpected(ui_message_text(
        "rust.games.presetUnavailable", "The preset for {game} is not available offline.", game_param(id)));
  auto read = [d = *dir, id] { return games::read_cached_preset(d, id); };
  auto opened = co_await runtime::blocking(std::move(read));
  if (!opened) {
    if (opened.error() == games::PresetReadError::Unverifiable)
      co_return std::unexpected(ui_message_text(
          "rust.games.presetDecryptFailed", "The preset for {game} could not be verified.", game_param(id)));
    co_return std::unexpected(ui_message_text(
        "rust.games.presetUnavailable", "The preset for {game} is not available offline.", game_param(id)));
  }
  auto doc = strict_json::parse(opened->preset, strict_json::Options{.max_depth = 64});
  if (!doc || !doc->is_object())
    co_return std::unexpected(ui_error("rust.games.presetLoadFailed", "Could not load the game preset.",
                                       json::object(), "the cached preset is not an object"));
  co_return std::move(*doc);
}

awaitable<CommandResult> game_downloads(Call& c) {
  auto token = live::session_token(c.state<AuthState>());
  if (!token) co_return std::unexpected(token.error());
  auto client = games::games_http_client();
  auto url = content_api_url("/api/games/downloads");
  if (!client || !url)
    co_return std::unexpected(ui_error("rust.games.downloadCatalogFailed",
                                       "Could not load the downloadable games.", json::object(),
                                       !client ? client.error() : url.error()));
  auto pending = (*client)->send(content_get(*url, *token, games::kMaxManifestBytes));
  auto r = co_await std::move(pending);
  if (!r)
    co_return std::unexpected(ui_error("rust.games.downloadCatalogUnavailable",
                                       "Could not reach the downloadable game catalog.", json::object(),
                                       r.error().message));
  if (!r->ok()) {
    json params = json::object();
    params["status"] = r->status;
    co_return std::unexpected(ui_error("rust.games.downloadCatalogRequestFailed",
                                       "The downloadable game catalog request failed (HTTP {status}).",
                                       params, "HTTP " + http::status_text(r->status)));
  }
  auto doc =
      strict_json::parse(r->body, strict_json::Options{.max_depth = 32, .allow_duplicate_members = true});
  if (!doc)
    co_return std::unexpected(ui_error("rust.games.downloadCatalogInvalidResponse",
                                       "The downloadable game catalog response was invalid.", json::object(),
                                       doc.error()));
  co_return std::move(*doc);
}

awaitable<CommandResult> roblox_create_session(Call& c) {
  auto token = live::session_token(c.state<AuthState>());
  if (!token) co_return std::unexpected(token.error());
  auto client = games::games_http_client();
  auto url = live_api_url("/roblox/session");
  if (!client || !url)
    co_return std::unexpected(ui_error("rust.games.robloxSessionFailed",
                                       "Could not create a Roblox game session.", json::object(),
                                       !client ? client.error() : url.error()));
  http::HttpRequest req;
  req.method = "POST";
  req.url = *url;
  req.headers.emplace_back("Authorization", "Bearer " + *token);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = "{}";
  req.max_bytes = 64u << 10;
  req.timeout = std::chrono::seconds(25);
  auto pending = (*client)->send(std::move(req));
  auto r = co_await std::move(pending);
  if (!r)
    co_return std::unexpected(ui_error("rust.games.robloxSessionUnavailable",
                                       "Could not create a Roblox game session.", json::object(),
                                       r.error().message));
  if (!r->ok()) {
    json params = json::object();
    params["status"] = r->status;
    co_return std::unexpected(ui_error("rust.games.robloxSessionRequestFailed",
                                       "Could not create a Roblox game session (HTTP {status}).", params,
                                       "HTTP " + http::status_text(r->status)));
  }
  auto doc =
      strict_json::parse(r->body, strict_json::Options{.max_depth = 16, .allow_duplicate_members = true});
  if (!doc || !doc->is_object() || !doc->contains("code") || !(*doc)["code"].is_string())
    co_return std::unexpected(ui_error("rust.games.robloxSessionInvalidResponse",
                                       "The Roblox session response was invalid.", json::object(),
                                       doc ? std::string("no session code") : doc.error()));
  co_return std::move(*doc);
}

awaitable<CommandResult> roblox_open_game(Call& c) {
  std::string place = c.str("placeId");
  bool digits = !place.empty() && place.size() <= 20 &&
                std::all_of(place.begin(), place.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  if (!digits)
    co_return std::unexpected(
        ui_message_text("rust.games.robloxPlaceInvalid", "This Roblox game has an invalid place ID."));
  // The address goes to the desktop's handler as one argument; no shell parses it.
  auto open = [place]() -> std::expected<std::string, std::string> {
    GAppInfo* client = g_app_info_get_default_for_uri_scheme("roblox");
    std::string how = client ? "client" : "web";
    if (client) g_object_unref(client);
    std::string uri = how == "client" ? "roblox://placeId=" + place : "https://www.roblox.com/games/" + place;
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
      std::string msg = err && err->message ? err->message : "the system refused the address";
      if (err) g_error_free(err);
      return std::unexpected(msg);
    }
    return how;
  };
  auto opened = co_await runtime::blocking(std::move(open));
  if (!opened)
    co_return std::unexpected(
        ui_error("rust.games.robloxOpenFailed", "Could not open Roblox.", json::object(), opened.error()));
  co_return ordered_json(*opened);
}

awaitable<CommandResult> games_installing_now(Call& c) {
  auto token = live::session_token(c.state<AuthState>());
  if (!token) co_return std::unexpected(token.error());
  ordered_json out = ordered_json::object();
  for (const auto& [id, pct] : games::installs_running()) out[id] = pct;
  co_return out;
}

// The synchronous folder commands answer from the blocking pool, never from the main thread.
template <class F>
shell::DeferredBody on_pool(F body) {
  return [body](Call& c, shell::Responder respond) {
    auto dir = c.app().app_data_dir();
    json args = c.args();
    boost::asio::post(runtime::blocking_pool(), [body, dir, args = std::move(args),
                                                 respond = std::move(respond)] { respond(body(dir, args)); });
  };
}

CommandResult game_installed(const std::expected<fsys::path, std::string>& dir, const json&) {
  if (!dir)
    return std::unexpected(ui_error("rust.games.installedListFailed", "Could not check the installed games.",
                                    json::object(), dir.error()));
  auto list = games::installed_games(*dir);
  if (!list)
    return std::unexpected(ui_error("rust.games.installedListFailed", "Could not check the installed games.",
                                    json::object(), list.error()));
  ordered_json out = ordered_json::array();
  for (const auto& m : *list) {
    ordered_json r = ordered_json::object();
    r["id"] = m.id;
    r["version"] = m.version;
    out.push_back(std::move(r));
  }
  return out;
}

CommandResult game_launch(const std::expected<fsys::path, std::string>& dir, const json& args) {
  if (!dir)
    return std::unexpected(
        ui_error("rust.games.launchFailed", "The game could not be opened.", json::object(), dir.error()));
  auto r = games::launch_game(*dir, args.value("gameId", ""));
  if (!r)
    return std::unexpected(
        ensure_ui_message(r.error(), "rust.games.launchFailed", "The game could not be opened."));
  return ordered_json(*r);
}

CommandResult game_uninstall(const std::expected<fsys::path, std::string>& dir, const json& args) {
  if (!dir)
    return std::unexpected(ui_error("rust.games.uninstallFailed", "The game could not be uninstalled.",
                                    json::object(), dir.error()));
  auto r = games::uninstall_game(*dir, args.value("gameId", ""));
  if (!r) return std::unexpected(r.error());
  return ordered_json(nullptr);
}

}  // namespace

void register_games_commands(CommandTable& t) {
  using namespace shell::param;
  using shell::text_bound::kName;
  t.add_async("game_downloads", {auth()}, game_downloads);
  t.add_async("game_install_launch", {app(), auth(), object("game")}, game_install_launch_body());
  t.add_sync_deferred("game_installed", {app()}, on_pool(game_installed));
  t.add_sync_deferred("game_launch", {app(), str("gameId", kName)}, on_pool(game_launch));
  t.add_async("game_preset", {app(), str("gameId", kName)}, game_preset);
  t.add_sync_deferred("game_uninstall", {app(), str("gameId", kName)}, on_pool(game_uninstall));
  t.add_async("games_catalog", {app(), auth()}, games_catalog);
  t.add_async("games_installing_now", {auth()}, games_installing_now);
  t.add_async("roblox_create_session", {auth()}, roblox_create_session);
  t.add_async("roblox_open_game", {str("placeId", kName)}, roblox_open_game);
}

}  // namespace commands
}  // namespace brimo
