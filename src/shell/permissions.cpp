/*
 * Decides whether a page in a given window may call a command. Static tables list the commands,
 * manifests turn them into named permissions, and capabilities grant such permissions to windows.
 * Authority::resolve flattens all of this into two maps from command key to the grants that allow
 * or deny it, and check then needs only a lookup and a match on window, web view and origin. Each
 * table is built on first use, and authority() pulls in the others.
 */
#include "shell/permissions.hpp"

#include <functional>
#include <set>
#include <stdexcept>

namespace brimo::shell {

namespace {

// Permission ids use dashes while command names keep their underscores: "set_title" becomes
// "set-title".
std::string dashed(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

// A shell component: its commands and the ones in its default set.
struct Component {
  std::string name;
  std::vector<std::string> commands;
  // Each name here must also stand in commands. manifest_of makes permissions from commands only,
  // so a default without its command would make resolve throw as soon as the set is expanded.
  std::vector<std::string> defaults;
};

// A command missing from the second list needs a grant of its own: "core:window:default" covers
// "title" but not "show", which is why the capabilities name "core:window:allow-show".
const std::vector<Component>& shell_components() {
  static const std::vector<Component> c = {
      {"core:app", {"version", "name", "identifier", "app_show", "app_hide"}, {"version", "name", "identifier"}},
      {"core:event", {"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten", "emit", "emit_to"}},
      {"core:image", {"new", "from_bytes", "rgba", "size"}, {"new", "from_bytes", "rgba", "size"}},
      {"core:menu", {"new", "append", "remove", "popup"}, {"new", "append", "remove", "popup"}},
      {"core:path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"core:resources", {"close"}, {"close"}},
      {"core:tray", {"new", "set_icon", "set_tooltip"}, {"new", "set_icon", "set_tooltip"}},
      {"core:webview",
       {"get_all_webviews", "webview_position", "webview_size", "create_webview", "set_webview_size",
        "set_webview_position", "set_webview_focus", "print"},
       {"get_all_webviews", "webview_position", "webview_size"}},
      {"core:window",
       {"show", "hide", "close", "set_title", "set_focus", "set_size", "set_position", "set_fullscreen",
        "set_decorations", "minimize", "maximize", "unmaximize", "internal_toggle_maximize", "create",
        "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen",
        "is_maximized", "is_minimized", "is_visible", "is_focused", "is_decorated", "title", "theme"},
       {"scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen",
        "is_maximized", "is_minimized", "is_visible", "is_focused", "is_decorated", "title", "theme",
        "internal_toggle_maximize"}},
      {"store",
       {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values", "entries", "length",
        "reload", "save"},
       {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values", "entries", "length",
        "reload", "save"}},
      {"updater",
       {"check", "download", "install", "download_and_install"},
       {"check", "download", "install", "download_and_install"}},
      {"window-state",
       {"filename", "restore_state", "save_window_state"},
       {"filename", "restore_state", "save_window_state"}},
  };
  return c;
}

// Makes two permissions for each command. "set_title" gives "allow-set-title" and
// "deny-set-title", both holding the command as "set_title", because command_key needs the
// undashed name.
Manifest manifest_of(const std::string& component, const std::vector<std::string>& commands,
                     const std::vector<std::string>& defaults) {
  Manifest m;
  m.component = component;
  for (const auto& cmd : commands) {
    m.permissions["allow-" + dashed(cmd)] = Permission{"allow-" + dashed(cmd), {cmd}, {}};
    m.permissions["deny-" + dashed(cmd)] = Permission{"deny-" + dashed(cmd), {}, {cmd}};
  }
  PermissionSet def{"default", "", {}};
  // The ids carry no component prefix; resolve adds the manifest's own when it expands the set.
  for (const auto& cmd : defaults) def.permissions.push_back("allow-" + dashed(cmd));
  m.default_set = def;
  return m;
}

// Component name in a command key: "core:window" -> "window", "store" -> "store".
std::string plugin_name(std::string_view component) {
  // Five is the length of "core:".
  if (component.starts_with("core:")) return std::string(component.substr(5));
  return std::string(component);
}

}  // namespace

// Being listed here is what grants a command to "main", whose capability names "default". A new
// application command left out of this list is refused until some capability names its permission.
const std::vector<std::string>& application_default_set() {
  static const std::vector<std::string> v = {
      "auth_boot", "server_config", "i18n_catalog", "auth_login", "auth_logout", "auth_me", "auth_open_register",
      "video_upload", "upload_in_progress", "upload_cancel", "video_list", "video_usage", "video_delete",
      "video_test", "gif_effect_test", "video_rename", "image_upload", "storage_list", "ark_profile_read",
      "ark_profile_write", "ark_maps", "ark_server_start", "ark_server_stop", "ark_server_status", "ark_update",
      "ark_install_deps", "fetch_gifts", "execute_action", "rcon_first_player_id", "register_profile_hotkey",
      "unregister_profile_hotkey", "register_function_hotkey", "register_widget_hotkey",
      "unregister_widget_hotkey", "connect_live", "disconnect_live", "live_presence", "live_status",
      "games_catalog", "game_i18n_catalog", "game_preset", "game_downloads", "game_install_launch", "game_launch",
      "game_installed", "game_uninstall", "games_installing_now", "game_relay", "game_relay_status",
      "roblox_create_session", "roblox_open_game", "data_get", "data_set", "data_delete", "browser_open_live",
      "browser_close_live", "webview_crash_report_pending", "webview_crash_report_dismiss", "update_table_config",
      "update_widget_config", "test_widgets", "control_widget", "set_live_functions", "save_functions",
      "save_profiles", "export_profile_config", "import_profile_config", "delete_profile_data", "list_audios",
      "import_audio", "delete_audio", "play_audio", "preview_audio_url", "rename_audio", "search_myinstants",
      "download_myinstants", "integrations_manifest", "integration_detect", "integration_install",
      "integration_uninstall", "install_dotnet6", "installed_integrations", "installing_now", "open_external",
      "pick_game_exe", "server_start"};
  return v;
}

const std::vector<std::string>& application_commands() {
  static const std::vector<std::string> v = [] {
    auto all = application_default_set();
    // Known to the manifest but outside the default set, so a capability would have to name
    // "allow-browser-capture-forward" to grant it.
    all.push_back("browser_capture_forward");
    return all;
  }();
  return v;
}

const std::vector<Manifest>& manifests() {
  static const std::vector<Manifest> v = [] {
    std::vector<Manifest> out;
    out.push_back(manifest_of("", application_commands(), application_default_set()));
    // Has no commands of its own. "core:default" fans out into the default sets of the nine core
    // components, and each entry carries its full prefix because a bare one would be looked up in
    // "core" itself.
    Manifest core;
    core.component = "core";
    core.default_set = PermissionSet{"default", "", {"core:path:default", "core:event:default",
                                                     "core:window:default", "core:webview:default",
                                                     "core:app:default", "core:image:default",
                                                     "core:resources:default", "core:menu:default",
                                                     "core:tray:default"}};
    out.push_back(core);
    for (const auto& c : shell_components()) out.push_back(manifest_of(c.name, c.commands, c.defaults));
    return out;
  }();
  return v;
}

// The fields are identifier, windows, web views, permissions and local. The empty web view list
// admits any web view of the window. A permission that its default set already holds, such as
// "store:allow-get", only adds a second, equal grant entry.
const std::vector<Capability>& capabilities() {
  static const std::vector<Capability> v = {
      {"main-capability",
       {"main"},
       {},
       {"default", "core:default", "core:window:allow-show", "core:window:allow-set-title", "store:default",
        "store:allow-get", "store:allow-set", "store:allow-load", "store:allow-save", "updater:default",
        "window-state:default"},
       true},
      {"capture-capability",
       {"tiktok-capture"},
       {},
       {"core:default", "core:window:allow-show", "core:window:allow-close", "core:window:allow-set-focus"},
       true},
  };
  return v;
}

// ("core:window", "set_title") gives "plugin:window|set_title" and ("", "auth_me") gives
// "auth_me". Since "core:" is dropped, two components that differ only by that prefix would share
// their keys.
std::string command_key(std::string_view component, std::string_view command) {
  if (component.empty()) return std::string(command);
  return "plugin:" + plugin_name(component) + "|" + std::string(command);
}

// Matches from left to right and goes back only to the latest star. For "a*b" on "axbxb" the star
// first takes nothing, then "x", and "b" matches at index 2. Text is left over, so the star grows
// to "xbx" and "b" matches the last character.
bool glob_match(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      // star remembers the latest star in the pattern, and mark the place in the text where its
      // run ends, at first with no characters taken.
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      // A mismatch after a star: let the star take one more character and try the rest of the
      // pattern again from there.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The text is used up, so the pattern must be too: "main?" does not match "main".
  return pi == p.size();
}

std::string refusal_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

// Throws on a component or permission that no manifest defines, so a misspelt table entry fails
// loudly and not as a silently missing grant. The pointers into mans live only during this call;
// the result holds copies.
Authority Authority::resolve(const std::vector<Manifest>& mans, const std::vector<Capability>& caps) {
  std::map<std::string, const Manifest*> by_component;
  for (const auto& m : mans) by_component[m.component] = &m;

  Authority a;
  for (const auto& cap : caps) {
    GrantEntry entry{cap.local, cap.windows, cap.webviews};
    // Kept per capability. It stops sets that name each other from recursing forever, while a
    // second capability can still expand the same set for its own windows.
    std::set<std::string> seen_sets;
    std::function<void(const std::string&)> expand = [&](const std::string& ref) {
      // "component:id" where the component itself may hold a ":" ("core:window:allow-show").
      std::string component, id = ref;
      // The last colon splits: "core:window:allow-show" gives "core:window" and "allow-show",
      // while plain "default" leaves the component empty, meaning the application.
      auto pos = ref.rfind(':');
      if (pos != std::string::npos) {
        component = ref.substr(0, pos);
        id = ref.substr(pos + 1);
      }
      auto mit = by_component.find(component);
      if (mit == by_component.end()) throw std::runtime_error("unknown permission component: " + ref);
      const Manifest& m = *mit->second;
      if (id == "default" && m.default_set) {
        if (!seen_sets.insert(ref).second) return;
        for (const auto& p : m.default_set->permissions) {
          // Entries without a prefix name permissions of the same manifest.
          bool prefixed = p.find(':') != std::string::npos;
          expand(prefixed || component.empty() ? p : component + ":" + p);
        }
        return;
      }
      // A named set expands like the default one and goes before a permission of the same id.
      if (auto sit = m.sets.find(id); sit != m.sets.end()) {
        if (!seen_sets.insert(ref).second) return;
        for (const auto& p : sit->second.permissions)
          expand(p.find(':') != std::string::npos || component.empty() ? p : component + ":" + p);
        return;
      }
      auto pit = m.permissions.find(id);
      if (pit == m.permissions.end()) throw std::runtime_error("unknown permission: " + ref);
      // Each command gets the capability's whole scope, so check can judge a call without going
      // back to capabilities.
      for (const auto& cmd : pit->second.allow) a.allowed_[command_key(component, cmd)].push_back(entry);
      for (const auto& cmd : pit->second.deny) a.denied_[command_key(component, cmd)].push_back(entry);
    };
    for (const auto& p : cap.permissions) expand(p);
  }
  return a;
}

// An empty window list matches nothing, whereas an empty web view list matches any. The origin
// must be equal, so a local grant does not cover a remote page.
static bool entry_matches(const GrantEntry& e, std::string_view window, std::string_view webview, bool local) {
  if (e.local != local) return false;
  bool win = false;
  for (const auto& w : e.windows)
    if (glob_match(w, window)) win = true;
  if (!win) return false;
  if (e.webviews.empty()) return true;
  for (const auto& w : e.webviews)
    if (glob_match(w, webview)) return true;
  return false;
}

std::optional<std::string> Authority::check(std::string_view key, std::string_view window,
                                            std::string_view webview, bool local) const {
  std::string k(key);
  // Denials come first, so one matching denial outweighs every allowance, whatever the order of
  // the capabilities. A denial scoped to another window has no effect here.
  if (auto d = denied_.find(k); d != denied_.end())
    for (const auto& e : d->second)
      if (entry_matches(e, window, webview, local)) return refusal_text(key);
  if (auto it = allowed_.find(k); it != allowed_.end())
    for (const auto& e : it->second)
      if (entry_matches(e, window, webview, local)) return std::nullopt;
  // A command nobody granted and a command that does not exist get the same answer.
  return refusal_text(key);
}

const Authority& authority() {
  // Initialised once even when threads race. If resolve throws, the next call tries again.
  static const Authority a = Authority::resolve(manifests(), capabilities());
  return a;
}

}  // namespace brimo::shell
