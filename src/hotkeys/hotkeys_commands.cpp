/*
 * Registers the page commands that edit the shared HotkeyBindings map. Each command checks the
 * session before it touches the map and returns null on success. The three register commands share
 * one body that differs only in the kind and in the argument holding the target. Presses are not
 * handled here: a change takes effect when the dispatch thread next looks a press up.
 */
#include "shell/command_helpers.hpp"
#include "hotkeys/commands.hpp"
#include "session/session.hpp"
#include "hotkeys/hotkeys.hpp"

namespace brimo::commands {

namespace {

// Inverts the session check: the error text when there is no session, nothing when the command may
// go on.
std::optional<std::string> session_missing(const Call& c) {
  auto session = require_session(*c.state<AuthState>());
  if (session) return std::nullopt;
  return std::move(session.error());
}

// Binds `kind` to the shortcut, after the session check (and, for widgets, the action check).
shell::AsyncBody register_body(std::string kind, std::string target_key) {
  return [kind, target_key](Call& c) -> awaitable<CommandResult> {
    if (auto err = session_missing(c)) co_return std::unexpected(std::move(*err));
    std::string target = c.str(target_key);
    // Checked before bind, so a refused action leaves its earlier binding in place.
    if (kind == "widget" && !is_hotkey_widget_action(target))
      co_return std::unexpected(ui_message_text("rust.live.invalidWidgetControl", "The widget control is invalid."));
    c.state<HotkeyBindings>()->bind(kind, target, c.str("shortcut"));
    co_return ordered_json(nullptr);
  };
}

}  // namespace

void register_hotkeys_commands(CommandTable& t) {
  using namespace shell::param;
  using shell::text_bound::kName;
  const shell::Param bindings = state(shell::StateKey::HotkeyBindings);
  const shell::Param shortcut = str("shortcut", kName);
  t.add_async("register_function_hotkey", {auth(), app(), bindings, str("functionId", kName), shortcut},
              register_body("function", "functionId"));
  t.add_async("register_profile_hotkey", {auth(), app(), bindings, str("profileId", kName), shortcut},
              register_body("profile", "profileId"));
  t.add_async("register_widget_hotkey", {auth(), app(), bindings, str("action", kName), shortcut},
              register_body("widget", "action"));
  // Works by shortcut text, not by profile: it clears function bindings on that shortcut too and
  // leaves widget bindings alone.
  t.add_async("unregister_profile_hotkey", {auth(), app(), bindings, shortcut},
              [](Call& c) -> awaitable<CommandResult> {
                if (auto err = session_missing(c)) co_return std::unexpected(std::move(*err));
                c.state<HotkeyBindings>()->unbind_non_widget(c.str("shortcut"));
                co_return ordered_json(nullptr);
              });
  // The action is not checked against the bindable ones: an unknown action is simply not bound.
  t.add_async("unregister_widget_hotkey", {auth(), app(), bindings, str("action", kName)},
              [](Call& c) -> awaitable<CommandResult> {
                if (auto err = session_missing(c)) co_return std::unexpected(std::move(*err));
                c.state<HotkeyBindings>()->unbind("widget", c.str("action"));
                co_return ordered_json(nullptr);
              });
}

}  // namespace brimo::commands
