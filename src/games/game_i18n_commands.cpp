// g++ 12 misreads Asio's coroutine-frame allocator in long coroutines as a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/strict_json.hpp"
#include "games/commands.hpp"
#include "games/games_catalog.hpp"
#include "games/games_folder.hpp"
#include "games/preset_cache.hpp"
#include "live/live_client.hpp"
#include "session/server_config.hpp"
#include "session/session.hpp"
#include "shell/command_helpers.hpp"

namespace brimo {
namespace games {
std::expected<std::shared_ptr<http::Client>, std::string> games_http_client();
}

namespace commands {
namespace {

namespace fsys = std::filesystem;

std::string unavailable(std::string_view cause) {
  return ui_error("rust.gameI18n.unavailable",
                  "The translated game content is unavailable. English will be used.", json::object(),
                  std::string(cause));
}

// The pack's bytes, checked: the manifest's hash, JSON, this game, messages of texts.
std::expected<ordered_json, std::string> check_pack(std::string_view bytes, const games::PackEntry& e,
                                                    std::string_view game_id) {
  if (bytes.size() > games::kMaxPackBytes)
    return std::unexpected(std::string("the pack is larger than 8 MiB"));
  if (games::sha256_hex(bytes) != e.sha256) return std::unexpected(std::string("the pack's SHA-256 differs"));
  auto doc = strict_json::parse(bytes, strict_json::Options{.max_depth = 16});
  if (!doc || !doc->is_object()) return std::unexpected(std::string("the pack is not a JSON object"));
  auto gid = doc->find("gameId");
  auto msgs = doc->find("messages");
  if (gid == doc->end() || !gid->is_string() || *gid != game_id)
    return std::unexpected(std::string("the pack names another game"));
  if (msgs == doc->end() || !msgs->is_object())
    return std::unexpected(std::string("the pack has no messages"));
  return std::move(*doc);
}

fsys::path kept_pack(const fsys::path& data, std::string_view id, std::string_view locale) {
  return data / "games-i18n-cache" / std::string(id) / (std::string(locale) + ".json");
}

awaitable<CommandResult> game_i18n_catalog(Call& c) {
  auto token = live::session_token(c.state<AuthState>());
  if (!token) co_return std::unexpected(token.error());
  std::string id = c.str("gameId"), locale = c.str("locale");
  auto data = c.app().app_data_dir();
  if (!data) co_return std::unexpected(unavailable(data.error()));
  if (!games::valid_game_id(id)) co_return std::unexpected(unavailable("invalid game id"));
  auto read = [d = *data]() -> std::expected<games::Manifest, std::string> {
    auto bytes = fs::read_file(games::kept_manifest_path(d), games::kMaxManifestBytes);
    if (!bytes) return std::unexpected("no kept games manifest: " + bytes.error());
    return games::parse_manifest(*bytes);
  };
  auto manifest = co_await runtime::blocking(std::move(read));
  if (!manifest) co_return std::unexpected(unavailable(manifest.error()));
  const auto* game = games::find_game(*manifest, id);
  if (!game) co_return std::unexpected(unavailable("the game is not in the kept manifest"));
  auto entry = games::pick_pack(*game, locale);
  if (!entry) co_return std::unexpected(unavailable("no language pack for " + locale));
  if (entry->size > games::kMaxPackBytes)
    co_return std::unexpected(unavailable("the pack is larger than 8 MiB"));

  auto kept_path = kept_pack(*data, id, entry->locale);
  auto client = games::games_http_client();
  auto url = content_api_url(entry->path);
  std::string cause;
  if (client && url) {
    http::HttpRequest req;
    req.url = *url;
    req.headers.emplace_back("Authorization", "Bearer " + *token);
    req.max_bytes = games::kMaxPackBytes;
    req.timeout = std::chrono::seconds(30);
    auto pending = (*client)->send(std::move(req));
    auto r = co_await std::move(pending);
    if (r && r->ok()) {
      auto pack = check_pack(r->body, *entry, id);
      if (!pack) co_return std::unexpected(unavailable(pack.error()));
      auto keep = [kept_path, body = std::move(r->body)] {
        std::error_code ec;
        fsys::create_directories(kept_path.parent_path(), ec);
        return fs::write_atomic(kept_path, body);
      };
      (void)co_await runtime::blocking(std::move(keep));
      co_return std::move(*pack);
    }
    cause = r ? "HTTP " + http::status_text(r->status) : r.error().message;
  } else {
    cause = !client ? client.error() : url.error();
  }
  // Offline: the pack kept the last time, when it is still the one the manifest names.
  auto read_kept = [kept_path] { return fs::read_file(kept_path, games::kMaxPackBytes); };
  auto kept = co_await runtime::blocking(std::move(read_kept));
  if (kept) {
    auto pack = check_pack(*kept, *entry, id);
    if (pack) co_return std::move(*pack);
  }
  co_return std::unexpected(unavailable(cause));
}

}  // namespace

void register_game_i18n_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_async(
      "game_i18n_catalog",
      {app(), auth(), str("gameId", shell::text_bound::kName), str("locale", shell::text_bound::kName)},
      game_i18n_catalog);
}

}  // namespace commands
}  // namespace brimo
