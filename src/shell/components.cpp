/*
 * Implements the "plugin:..." calls that the page makes on the shell itself and registers each
 * under its full name. Every handler checks its arguments, does its work on the window, the app or
 * a store, and answers through the Responder, using JSON null where there is nothing to return.
 * Stores are reached in two steps: a load call opens a file and answers a resource id, and the
 * later calls pass that id to find the open store. The store and window-state components are
 * shared by their handlers, and each guards its own state with a mutex.
 */
#include "shell/components.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/log.hpp"

namespace brimo::shell {

namespace {

// Non-object args, an absent key and a value of another type all give nullopt, so callers report
// {"event":5} as a missing key too.
std::optional<std::string> str_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

CommandResult missing(const std::string& key, const char* arg) {
  return std::unexpected("invalid args `" + std::string(arg) + "` for command `" + key + "`: missing required key " + arg);
}

// Success without a value becomes JSON null, since a CommandResult has to carry some value.
CommandResult to_result(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return ordered_json(nullptr);
}

}  // namespace

// Without a data directory there is no path: restore then still shows the window, and save does
// nothing.
std::optional<std::filesystem::path> WindowStateComponent::file() const {
  auto dir = app_.app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / kWindowStateFile;
}

bool WindowStateComponent::restore(WebViewWindow& window, int min_width, int min_height) {
  bool had = false;
  if (auto f = file()) {
    // Keeps the read from overlapping a rewrite by save. The lock ends with this block, before the
    // window is shown and focused.
    std::lock_guard l(m_);
    auto states = read_window_states(*f);
    if (!states) {
      log::line("[window-state] estado ignorado: " + states.error());
    } else if (auto it = states->find(window.label()); it != states->end()) {
      window.apply_geometry(restored_geometry(it->second, min_width, min_height));
      had = true;
    }
  }
  // Outside the block on purpose: the window must appear even when there is no data directory, the
  // file cannot be read or it has no record for this label.
  window.show();
  window.focus();
  return had;
}

void WindowStateComponent::save(WebViewWindow& window) {
  auto f = file();
  if (!f) return;
  // Held across read, change and write, because the file keeps the records of all windows
  // together. Without it, two saves could start from the same content and the second would drop
  // the first one's record.
  std::lock_guard l(m_);
  auto states = read_window_states(*f);
  // When the file cannot be read, the set starts empty, and the file written below holds this
  // window's record alone.
  WindowStates s = states ? *states : WindowStates{};
  s[window.label()] = window.geometry();
  if (auto r = write_window_states(*f, s); !r) log::line("[window-state] falha ao salvar: " + r.error());
}

void WindowStateComponent::save_all() {
  // The cast skips windows in the app's list that are not a WebViewWindow. The lock is taken
  // inside save, once per window, so it must not be held here: std::mutex is not recursive.
  for (const auto& w : app_.windows())
    if (auto wv = std::dynamic_pointer_cast<WebViewWindow>(w)) save(*wv);
}

std::expected<std::filesystem::path, std::string> StoreComponent::folder() const {
  auto dir = app_.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  std::filesystem::path f = *dir / kPageStoreFolder;
  std::error_code ec;
  // The error code is not looked at, because a data directory that could not be made shows up as a
  // failure of mkdir below.
  std::filesystem::create_directories(*dir, ec);
  // Made with mkdir so that the folder has owner-only access from the start. EEXIST is no failure,
  // but it doesn't tell what kind of entry is there; the check below does.
  if (::mkdir(f.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("could not create " + f.string() + ": " + std::strerror(errno));
  struct stat st {};
  // lstat looks at the entry itself, where stat would follow a link. A link to a real folder is
  // therefore not S_ISDIR and is refused.
  if (::lstat(f.c_str(), &st) != 0) return std::unexpected("could not open " + f.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected("the page's store folder " + f.string() + " is not a folder");
  return f;
}

std::expected<std::int64_t, std::string> StoreComponent::load(const std::string& name) {
  auto dir = folder();
  if (!dir) return std::unexpected(dir.error());
  auto store = kv_stores().open(*dir, name);
  if (!store) return std::unexpected(store.error());
  std::lock_guard l(m_);
  // Matches by object identity: when open hands back a store that already has an id, that id is
  // answered again, so repeated loads of one store don't pile up ids.
  for (const auto& [rid, s] : by_rid_)
    if (s == *store) return rid;
  // Ids start at 1 and only grow, and no entry is ever removed, so an id the page holds stays
  // valid as long as this component lives.
  std::int64_t rid = next_++;
  by_rid_[rid] = *store;
  return rid;
}

// Looks among the stores already loaded and neither opens a file nor makes the folder. The path is
// put together in the same way as in folder and load, since the match depends on equal paths.
std::optional<std::int64_t> StoreComponent::rid_of(const std::string& name) {
  auto dir = app_.app_data_dir();
  if (!dir) return std::nullopt;
  std::lock_guard l(m_);
  for (const auto& [rid, s] : by_rid_)
    if (s->path() == *dir / kPageStoreFolder / name) return rid;
  return std::nullopt;
}

std::expected<std::shared_ptr<KvStore>, std::string> StoreComponent::find(const json& args) {
  // The id must be a JSON integer: 3 is accepted, while "3" and 3.0 are answered as a missing key.
  if (args.is_object())
    if (auto it = args.find("rid"); it != args.end() && it->is_number_integer()) {
      std::lock_guard l(m_);
      auto s = by_rid_.find(it->get<std::int64_t>());
      if (s == by_rid_.end()) return std::unexpected(std::string("store resource not found"));
      // Returns shared ownership, so the caller can go on using the store after the lock is
      // released.
      return s->second;
    }
  return std::unexpected(std::string("missing required key rid"));
}

// The handlers use the window pointer untested; route_page_call has already turned away calls
// without a window.
void register_event_component(ComponentRegistry& r) {
  r.add("plugin:event|listen", [](AppHandle&, const std::shared_ptr<WebViewWindow>& w, const json& a, Responder done) {
    auto ev = str_arg(a, "event");
    if (!ev) return done(missing("plugin:event|listen", "event"));
    w->listen(*ev);
    done(ordered_json(nullptr));
  });
  r.add("plugin:event|unlisten", [](AppHandle&, const std::shared_ptr<WebViewWindow>& w, const json& a, Responder done) {
    auto ev = str_arg(a, "event");
    if (!ev) return done(missing("plugin:event|unlisten", "event"));
    w->unlisten(*ev);
    done(ordered_json(nullptr));
  });
  r.add("plugin:event|emit", [](AppHandle& app, const std::shared_ptr<WebViewWindow>&, const json& a, Responder done) {
    auto ev = str_arg(a, "event");
    if (!ev) return done(missing("plugin:event|emit", "event"));
    // value() throws on anything but an object, but str_arg has found a key in a, so it is one. An
    // absent payload is sent as null.
    app.emit(*ev, a.value("payload", json(nullptr)));
    done(ordered_json(nullptr));
  });
  r.add("plugin:event|emit_to", [](AppHandle& app, const std::shared_ptr<WebViewWindow>&, const json& a, Responder done) {
    auto ev = str_arg(a, "event");
    auto target = str_arg(a, "target");
    if (!ev) return done(missing("plugin:event|emit_to", "event"));
    if (!target) return done(missing("plugin:event|emit_to", "target"));
    // A label that matches no window is not an error: nothing is emitted and the page still gets
    // null.
    if (auto w = app.get_window(*target)) w->emit(*ev, a.value("payload", json(nullptr)));
    done(ordered_json(nullptr));
  });
}

void register_window_component(ComponentRegistry& r) {
  static const char* const commands[] = {
      "show", "hide", "close", "set_title", "set_focus", "set_size", "set_position", "set_fullscreen",
      "set_decorations", "minimize", "maximize", "unmaximize", "internal_toggle_maximize", "scale_factor",
      "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen", "is_maximized",
      "is_minimized", "is_visible", "is_focused", "is_decorated", "title", "theme"};
  // One handler per name: "show" is registered as "plugin:window|show". The lambda copies key and
  // name, because both are gone at the end of each pass while the handler stays in the registry.
  for (const char* c : commands) {
    std::string key = std::string("plugin:window|") + c;
    std::string name = c;
    r.add(key, [key, name](AppHandle& app, const std::shared_ptr<WebViewWindow>& caller, const json& a, Responder done) {
      // A call may name another window by label; by default it acts on the caller.
      std::shared_ptr<WebViewWindow> w = caller;
      if (auto label = str_arg(a, "label"); label && *label != caller->label()) {
        // Null both for an unknown label and for a window of another kind, so the two get the same
        // error.
        w = std::dynamic_pointer_cast<WebViewWindow>(app.get_window(*label));
        if (!w) return done(std::unexpected("window not found: " + *label));
      }
      auto result = w->window_command(name, a);
      // An empty result is answered as not found, under the full key that the page called.
      if (!result) return done(std::unexpected(not_found_text(key)));
      done(std::move(*result));
    });
  }
}

void register_app_component(ComponentRegistry& r) {
  r.add("plugin:app|version", [](AppHandle& app, const std::shared_ptr<WebViewWindow>&, const json&, Responder done) {
    done(ordered_json(app.info().version));
  });
  r.add("plugin:app|name", [](AppHandle& app, const std::shared_ptr<WebViewWindow>&, const json&, Responder done) {
    done(ordered_json(app.info().name));
  });
  r.add("plugin:app|identifier", [](AppHandle& app, const std::shared_ptr<WebViewWindow>&, const json&, Responder done) {
    done(ordered_json(app.info().identifier));
  });
}

void register_store_component(ComponentRegistry& r, std::shared_ptr<StoreComponent> store) {
  using Body = std::function<CommandResult(KvStore&, const json&)>;
  // Wraps a store command so that its body gets an open store. The id is resolved first, so a bad
  // rid is reported before a missing key. r is captured by reference because on_store runs only
  // during registration; the handlers themselves copy the shared_ptr and so keep the component
  // alive as long as the registry holds them.
  auto on_store = [&r, store](const char* cmd, Body body) {
    std::string key = std::string("plugin:store|") + cmd;
    r.add(key, [store, body](AppHandle&, const std::shared_ptr<WebViewWindow>&, const json& a, Responder done) {
      auto s = store->find(a);
      if (!s) return done(std::unexpected(s.error()));
      done(body(**s, a));
    });
  };
  auto key_of = [](const json& a) -> std::optional<std::string> { return str_arg(a, "key"); };

  // The answered number is what the page must send as "rid" with the commands registered through
  // on_store.
  r.add("plugin:store|load", [store](AppHandle&, const std::shared_ptr<WebViewWindow>&, const json& a, Responder done) {
    auto path = str_arg(a, "path");
    if (!path) return done(missing("plugin:store|load", "path"));
    auto rid = store->load(*path);
    if (!rid) return done(std::unexpected(rid.error()));
    done(ordered_json(*rid));
  });
  r.add("plugin:store|get_store", [store](AppHandle&, const std::shared_ptr<WebViewWindow>&, const json& a, Responder done) {
    auto path = str_arg(a, "path");
    if (!path) return done(missing("plugin:store|get_store", "path"));
    auto rid = store->rid_of(*path);
    // Null tells the page that the store has not been loaded yet.
    done(rid ? ordered_json(*rid) : ordered_json(nullptr));
  });
  on_store("get", [key_of](KvStore& s, const json& a) -> CommandResult {
    auto k = key_of(a);
    if (!k) return missing("plugin:store|get", "key");
    auto v = s.get(*k);
    // An absent key answers null, and so does a stored null; "has" is the call for asking about
    // presence.
    return v ? ordered_json(*v) : ordered_json(nullptr);
  });
  on_store("set", [key_of](KvStore& s, const json& a) -> CommandResult {
    auto k = key_of(a);
    if (!k) return missing("plugin:store|set", "key");
    // A call without "value" stores null. key_of has already shown that a is an object, which
    // value() needs.
    return to_result(s.set(*k, a.value("value", json(nullptr))));
  });
  on_store("has", [key_of](KvStore& s, const json& a) -> CommandResult {
    auto k = key_of(a);
    if (!k) return missing("plugin:store|has", "key");
    return ordered_json(s.has(*k));
  });
  on_store("delete", [key_of](KvStore& s, const json& a) -> CommandResult {
    auto k = key_of(a);
    if (!k) return missing("plugin:store|delete", "key");
    auto r = s.erase(*k);
    if (!r) return std::unexpected(r.error());
    return ordered_json(*r);
  });
  on_store("clear", [](KvStore& s, const json&) -> CommandResult { return to_result(s.clear()); });
  on_store("reset", [](KvStore& s, const json&) -> CommandResult { return to_result(s.clear()); });
  on_store("keys", [](KvStore& s, const json&) -> CommandResult { return ordered_json(s.keys()); });
  on_store("values", [](KvStore& s, const json&) -> CommandResult {
    ordered_json out = ordered_json::array();
    json all = s.entries();
    // json and ordered_json are different types, so each value crosses over as text.
    // {"a":1,"b":[2]} answers [1,[2]].
    for (auto it = all.begin(); it != all.end(); ++it) out.push_back(ordered_json::parse(it.value().dump()));
    return out;
  });
  on_store("entries", [](KvStore& s, const json&) -> CommandResult {
    ordered_json out = ordered_json::array();
    json all = s.entries();
    // Answers pairs rather than an object: {"a":1,"b":[2]} becomes [["a",1],["b",[2]]].
    for (auto it = all.begin(); it != all.end(); ++it)
      out.push_back(ordered_json::array({it.key(), ordered_json::parse(it.value().dump())}));
    return out;
  });
  on_store("length", [](KvStore& s, const json&) -> CommandResult { return ordered_json(s.length()); });
  on_store("reload", [](KvStore& s, const json&) -> CommandResult { return to_result(s.reload()); });
  on_store("save", [](KvStore& s, const json&) -> CommandResult { return to_result(s.save()); });
}

void register_window_state_component(ComponentRegistry& r, std::shared_ptr<WindowStateComponent> ws) {
  r.add("plugin:window-state|filename", [](AppHandle&, const std::shared_ptr<WebViewWindow>&, const json&, Responder done) {
    done(ordered_json(kWindowStateFile));
  });
  // Saves all the app's webview windows, not just the caller, and answers null even if a write
  // failed; such a failure goes to the log alone.
  r.add("plugin:window-state|save_window_state",
        [ws](AppHandle&, const std::shared_ptr<WebViewWindow>&, const json&, Responder done) {
          ws->save_all();
          done(ordered_json(nullptr));
        });
  r.add("plugin:window-state|restore_state",
        [ws](AppHandle& app, const std::shared_ptr<WebViewWindow>& caller, const json& a, Responder done) {
          std::shared_ptr<WebViewWindow> w = caller;
          // Without a label the caller is restored. A label that finds no webview window leaves w
          // null, which the next line answers.
          if (auto label = str_arg(a, "label")) w = std::dynamic_pointer_cast<WebViewWindow>(app.get_window(*label));
          if (!w) return done(std::unexpected(std::string("window not found")));
          // Also shows and focuses the window, even when it has no saved record; whether one
          // existed is not passed on to the page.
          ws->restore(*w, 0, 0);
          done(ordered_json(nullptr));
        });
}

}  // namespace brimo::shell
