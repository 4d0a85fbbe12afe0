// The manifest's reader: bounded, strict where the records are, lenient where the page's keys are.
#include <algorithm>
#include <unordered_set>

#include "integrations/manifest.hpp"

namespace brimo::mods {

namespace {

// Nesting depth of a JSON text, counted without parsing it (strings and escapes skipped).
std::size_t nesting_depth(std::string_view text) {
  // `depth` is the number of containers open now and `deepest` the highest value it reached. The
  // text {"a":[1,"[["]} gives 2, because the brackets inside the string don't count.
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is passed over whatever it is, so an escaped quote does
      // not end the string and the second of two backslashes does not start a new escape.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == '}' || c == ']') && depth > 0) {
      // The test for depth > 0 above keeps an unmatched closing bracket from wrapping the unsigned
      // counter. Such a text is left for the parser to refuse.
      --depth;
    }
  }
  return deepest;
}

// These sets serve the search for repeated keys and nothing else. A key outside them is no error,
// so the service can add fields, but a field newly read below should be listed here too if its
// repetition is to be refused.
const std::unordered_set<std::string> kRootKeys = {"dependencies", "games"};
const std::unordered_set<std::string> kGameKeys = {"id",           "version",      "name",     "kind",
                                                   "processNames", "backupExe",    "deps",     "modZip",
                                                   "modInstall",   "needsDotNet6", "launchExe"};
const std::unordered_set<std::string> kDepKeys = {"name", "extract"};
const std::unordered_set<std::string> kModInstallKeys = {"type", "folder"};

// One open object or array during the parse. The stack of frames tells where in the document the
// parser stands.
struct Frame {
  bool object = false;
  std::string key_in_parent;  // "[]" inside an array
  std::unordered_set<std::string> keys;
  std::string last_key;
};

// The keys a record declares at this place of the document, or null for a map or a skipped value.
const std::unordered_set<std::string>* declared_keys(const std::vector<Frame>& f) {
  // The place follows from the number of open containers: 1 is the root, 2 the games array, 3 one
  // game, 4 its modInstall object or deps array, 5 one dependency of that game.
  if (f.size() == 1) return &kRootKeys;
  // The "dependencies" map ends here with null, since its keys are names and not fields. A name
  // given twice there is accepted, and the later value stays.
  if (f.size() < 3 || f[1].object || f[1].key_in_parent != "games") return nullptr;
  if (f.size() == 3) return &kGameKeys;
  if (f.size() == 4 && f[3].object && f[3].key_in_parent == "modInstall") return &kModInstallKeys;
  if (f.size() == 5 && !f[3].object && f[3].key_in_parent == "deps" && f[4].object) return &kDepKeys;
  return nullptr;
}

// Gives texts such as: games[0]: "name" must be a string.
std::string type_error(const std::string& where, const std::string& key, const char* want) {
  return where + ": \"" + key + "\" must be " + want;
}

// The outer error means a value of the wrong type, and an empty optional inside a success means
// there is no value. With null_ok a null counts as absent; without it, null is a type error.
std::expected<std::optional<std::string>, std::string> opt_string(const ordered_json& o,
                                                                  const std::string& key,
                                                                  const std::string& where, bool null_ok) {
  auto it = o.find(key);
  if (it == o.end()) return std::optional<std::string>{};
  if (it->is_null() && null_ok) return std::optional<std::string>{};
  if (!it->is_string())
    return std::unexpected(type_error(where, key, null_ok ? "a string or null" : "a string"));
  return std::optional<std::string>{it->get<std::string>()};
}

// Null is refused like any other value that is not a string, but an empty string passes.
std::expected<std::string, std::string> req_string(const ordered_json& o, const std::string& key,
                                                   const std::string& where) {
  auto it = o.find(key);
  if (it == o.end()) return std::unexpected(where + ": \"" + key + "\" is missing");
  if (!it->is_string()) return std::unexpected(type_error(where, key, "a string"));
  return it->get<std::string>();
}

// Reads the fields one by one and stops at the first fault, naming its place by the entry's index.
// No partly filled record leaves this function.
std::expected<Game, std::string> read_game(const ordered_json& g, std::size_t index) {
  const std::string where = "games[" + std::to_string(index) + "]";
  if (!g.is_object()) return std::unexpected(where + " must be an object");
  Game out;
  auto id = req_string(g, "id", where);
  if (!id) return std::unexpected(id.error());
  out.id = *id;
  auto version = opt_string(g, "version", where, false);
  if (!version) return std::unexpected(version.error());
  // Without a version the record keeps its default of "0.0.0". An explicit null is refused above.
  if (*version) out.version = **version;
  auto name = req_string(g, "name", where);
  if (!name) return std::unexpected(name.error());
  out.name = *name;
  auto kind = req_string(g, "kind", where);
  if (!kind) return std::unexpected(kind.error());
  out.kind = *kind;
  // The key may be missing, which leaves the list empty, but a present value must be an array made
  // up of strings.
  if (auto it = g.find("processNames"); it != g.end()) {
    if (!it->is_array()) return std::unexpected(type_error(where, "processNames", "an array of strings"));
    for (const auto& p : *it) {
      if (!p.is_string()) return std::unexpected(type_error(where, "processNames", "an array of strings"));
      out.process_names.push_back(p.get<std::string>());
    }
  }
  auto backup = opt_string(g, "backupExe", where, true);
  if (!backup) return std::unexpected(backup.error());
  out.backup_exe = *backup;
  if (auto it = g.find("deps"); it != g.end()) {
    if (!it->is_array()) return std::unexpected(type_error(where, "deps", "an array"));
    for (const auto& d : *it) {
      // Each entry read so far was appended, so the size is the index of the current one; the
      // third entry of the first game is named games[0].deps[2].
      const std::string dw = where + ".deps[" + std::to_string(out.deps.size()) + "]";
      if (!d.is_object()) return std::unexpected(dw + " must be an object");
      auto dn = req_string(d, "name", dw);
      if (!dn) return std::unexpected(dn.error());
      auto de = req_string(d, "extract", dw);
      if (!de) return std::unexpected(de.error());
      out.deps.push_back(Dep{*dn, *de});
    }
  }
  auto zip = opt_string(g, "modZip", where, true);
  if (!zip) return std::unexpected(zip.error());
  out.mod_zip = *zip;
  // Unlike the other nested values, modInstall is required. Its type is kept as any string here;
  // the choice of a rule by that type happens at placement.
  auto mi = g.find("modInstall");
  if (mi == g.end()) return std::unexpected(where + ": \"modInstall\" is missing");
  if (!mi->is_object()) return std::unexpected(type_error(where, "modInstall", "an object"));
  auto type = req_string(*mi, "type", where + ".modInstall");
  if (!type) return std::unexpected(type.error());
  out.mod_install.type = *type;
  auto folder = opt_string(*mi, "folder", where + ".modInstall", true);
  if (!folder) return std::unexpected(folder.error());
  out.mod_install.folder = *folder;
  if (auto it = g.find("needsDotNet6"); it != g.end()) {
    if (!it->is_boolean()) return std::unexpected(type_error(where, "needsDotNet6", "true or false"));
    out.needs_dotnet6 = it->get<bool>();
  }
  auto launch = opt_string(g, "launchExe", where, true);
  if (!launch) return std::unexpected(launch.error());
  out.launch_exe = *launch;
  return out;
}

}  // namespace

// The pointer leads into `games`, so it is valid only while this Manifest lives and its vector is
// unchanged.
const Game* Manifest::find(std::string_view id) const {
  for (const auto& g : games)
    if (g.id == id) return &g;
  return nullptr;
}

std::expected<ordered_json, std::string> parse_manifest_json(std::string_view text) {
  // Size and nesting are tested before the parser runs, so no tree is built for a text that breaks
  // a limit.
  if (text.size() > kMaxManifestBytes) return std::unexpected("the manifest is larger than 4 MiB");
  if (nesting_depth(text) > kMaxManifestDepth) return std::unexpected("the manifest is nested too deeply");
  std::vector<Frame> frames;
  std::string dup;
  // The parser itself accepts repeated keys, so the callback follows the open containers on its
  // own stack and watches for them. It returns true for each event, which keeps every value in the
  // result.
  auto cb = [&](int, ordered_json::parse_event_t ev, ordered_json& parsed) -> bool {
    using E = ordered_json::parse_event_t;
    switch (ev) {
      case E::object_start:
      case E::array_start: {
        Frame f;
        f.object = ev == E::object_start;
        // The last key seen in the enclosing object is the one this container belongs to. It must
        // be read before the new frame is pushed, as back() then changes.
        if (!frames.empty()) f.key_in_parent = frames.back().object ? frames.back().last_key : "[]";
        frames.push_back(std::move(f));
        break;
      }
      case E::key: {
        auto& f = frames.back();
        f.last_key = parsed.get<std::string>();
        // A failed insert means this object has had the key before. Only the first repetition is
        // noted: "id" twice in one game is reported, while "id" in two games is fine, as each has
        // its own frame.
        if (!f.keys.insert(f.last_key).second && dup.empty()) {
          const auto* declared = declared_keys(frames);
          if (declared && declared->contains(f.last_key)) dup = "key \"" + f.last_key + "\" given twice";
        }
        break;
      }
      case E::object_end:
      case E::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case E::value:
        break;
    }
    return true;
  };
  try {
    // The two flags make the parser throw on a syntax fault and refuse comments.
    auto j = ordered_json::parse(text.begin(), text.end(), cb, true, false);
    // Checked after the parse, so a syntax fault anywhere in the text is reported ahead of a
    // repeated key.
    if (!dup.empty()) return std::unexpected(dup);
    return j;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Builds the typed records on top of the checked JSON. Both top-level keys are required, though
// either container may be empty.
std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  auto doc = parse_manifest_json(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected("the manifest must be an object");
  Manifest m;
  auto deps = doc->find("dependencies");
  if (deps == doc->end()) return std::unexpected("\"dependencies\" is missing");
  if (!deps->is_object()) return std::unexpected("\"dependencies\" must be an object");
  for (auto it = deps->begin(); it != deps->end(); ++it) {
    if (!it.value().is_string())
      return std::unexpected("dependencies: \"" + it.key() + "\" must be a string");
    m.dependencies[it.key()] = it.value().get<std::string>();
  }
  auto games = doc->find("games");
  if (games == doc->end()) return std::unexpected("\"games\" is missing");
  if (!games->is_array()) return std::unexpected("\"games\" must be an array");
  for (const auto& g : *games) {
    // The count of games read so far equals the index of this one, because a fault ends the loop.
    auto game = read_game(g, m.games.size());
    if (!game) return std::unexpected(game.error());
    m.games.push_back(std::move(*game));
  }
  return m;
}

}  // namespace brimo::mods
