#include "games/games_catalog.hpp"

#include "core/strict_json.hpp"
#include "games/game_id.hpp"

namespace brimo::games {

namespace {

bool lower_hex(std::string_view s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A path on the content service: absolute, no "//" authority, no "..", no query or fragment, no
// control characters.
bool content_path(std::string_view p) {
  if (p.size() < 2 || p.size() > 512 || p[0] != '/' || p[1] == '/') return false;
  for (char c : p)
    if (static_cast<unsigned char>(c) < 0x21 || c == '?' || c == '#' || c == '\\' || c == 0x7f) return false;
  for (std::size_t i = 0; i < p.size();) {
    auto j = p.find('/', i + 1);
    auto seg = p.substr(i + 1, (j == std::string_view::npos ? p.size() : j) - i - 1);
    if (seg == ".." || seg == ".") return false;
    if (j == std::string_view::npos) break;
    i = j;
  }
  return true;
}

ordered_json member_or(const ordered_json& o, const char* key, ordered_json fallback,
                       bool (ordered_json::*is)() const) {
  auto it = o.find(key);
  if (it == o.end() || !((*it).*is)()) return fallback;
  return *it;
}

}  // namespace

std::string preset_path(std::string_view game_id) { return "/api/games/" + std::string(game_id) + "/preset"; }

std::expected<Manifest, std::string> parse_manifest(std::string_view bytes) {
  if (bytes.size() > kMaxManifestBytes) return std::unexpected(std::string("the manifest is too large"));
  auto doc = strict_json::parse(bytes, strict_json::Options{.max_depth = 32});
  if (!doc) return std::unexpected("the manifest is not JSON: " + doc.error());
  if (!doc->is_object()) return std::unexpected(std::string("the manifest is not an object"));
  auto list = doc->find("games");
  if (list == doc->end() || !list->is_array())
    return std::unexpected(std::string("the manifest has no games list"));
  Manifest m;
  m.bytes = std::string(bytes);
  for (const auto& g : *list) {
    if (!g.is_object()) continue;
    auto id = g.find("id");
    if (id == g.end() || !id->is_string() || !valid_game_id(id->get_ref<const std::string&>())) continue;
    ordered_json r = ordered_json::object();
    r["id"] = *id;
    r["label"] = member_or(g, "label", *id, &ordered_json::is_string);
    r["cover"] = member_or(g, "cover", "", &ordered_json::is_string);
    r["kind"] = member_or(g, "kind", "integration", &ordered_json::is_string);
    r["relay"] = member_or(g, "relay", false, &ordered_json::is_boolean);
    r["actionPayload"] = member_or(g, "actionPayload", nullptr, &ordered_json::is_object);
    auto hash = member_or(g, "presetHash", "", &ordered_json::is_string);
    r["presetHash"] = lower_hex(hash.get<std::string>(), 16) ? hash : ordered_json("");
    r["presetProfiles"] = member_or(g, "presetProfiles", ordered_json::array(), &ordered_json::is_array);
    r["profileCovers"] = member_or(g, "profileCovers", ordered_json::object(), &ordered_json::is_object);
    r["textCatalogs"] = member_or(g, "textCatalogs", ordered_json::object(), &ordered_json::is_object);
    r["sourceHash"] = member_or(g, "sourceHash", "", &ordered_json::is_string);
    m.games.push_back(std::move(r));
  }
  return m;
}

std::filesystem::path kept_manifest_path(const std::filesystem::path& data_dir) {
  return data_dir / "games-cache" / "manifest.json";
}

const ordered_json* find_game(const Manifest& m, std::string_view id) {
  for (const auto& g : m.games)
    if (g["id"].get_ref<const std::string&>() == id) return &g;
  return nullptr;
}

bool valid_locale(std::string_view l) {
  if (l.empty() || l.size() > 35) return false;
  for (char c : l)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  return l.front() != '-';
}

std::optional<PackEntry> pick_pack(const ordered_json& game, std::string_view locale) {
  auto cats = game.find("textCatalogs");
  if (cats == game.end() || !cats->is_object()) return std::nullopt;
  std::vector<std::string> wanted;
  if (valid_locale(locale)) {
    wanted.emplace_back(locale);
    if (auto dash = locale.find('-'); dash != std::string_view::npos)
      wanted.emplace_back(locale.substr(0, dash));
  }
  wanted.emplace_back("en");
  for (const auto& l : wanted) {
    auto e = cats->find(l);
    if (e == cats->end() || !e->is_object()) continue;
    auto path = e->find("path");
    auto sha = e->find("sha256");
    auto size = e->find("size");
    if (path == e->end() || !path->is_string() || !content_path(path->get_ref<const std::string&>()))
      continue;
    if (sha == e->end() || !sha->is_string() || !lower_hex(sha->get_ref<const std::string&>(), 64)) continue;
    PackEntry p{l, path->get<std::string>(), sha->get<std::string>(), 0};
    if (size != e->end() && size->is_number_unsigned()) p.size = size->get<std::uint64_t>();
    return p;
  }
  return std::nullopt;
}

}  // namespace brimo::games
