#include "browser/capture_window.hpp"
#include "browser/commands.hpp"
#include "browser/forwarded_diagnostics.hpp"
#include "shell/command_helpers.hpp"

namespace brimo::commands {

namespace {

using runtime::awaitable;
using shell::Call;
using shell::CommandResult;

awaitable<CommandResult> browser_open_live(Call& c) {
  auto r = co_await browser::open_capture_window(c.app(), c.str("username"), c.str("session"),
                                                 c.opt_str("gameId"));
  if (!r)
    co_return std::unexpected(ensure_ui_message(r.error(), "rust.live.captureWindowFailed",
                                                "Could not open the TikTok capture window."));
  co_return ordered_json(nullptr);
}

awaitable<CommandResult> browser_close_live(Call& c) {
  browser::close_capture_window(c.app());
  co_return ordered_json(nullptr);
}

// The capture page itself reaches the rules through its binding in the capture browser; here every
// caller is a window of the app, so the label check refuses it unless a window carries that label.
awaitable<CommandResult> browser_capture_forward(Call& c) {
  auto payload = browser::read_capture_payload(c.value("payload"));  // the binding checked it
  const std::string label = c.window() ? c.window()->label() : std::string();
  if (auto r = browser::accept_capture_payload(c.app(), label, *payload); !r)
    co_return std::unexpected(r.error());
  co_return ordered_json(nullptr);
}

std::optional<std::string> capture_payload_error(const json& v) {
  auto p = browser::read_capture_payload(v);
  return p ? std::nullopt : std::optional<std::string>(p.error());
}

}  // namespace

void register_browser_capture_commands(shell::CommandTable& t) {
  using namespace shell::param;
  t.add_async("browser_capture_forward",
              {app(), window(), page("payload", shell::ArgType::Any, false, capture_payload_error)},
              browser_capture_forward);
  t.add_async("browser_close_live", {app(), capture_window()}, browser_close_live);
  t.add_async("browser_open_live",
              {app(), capture_window(), str("username"), str("session"), opt_str("gameId")},
              browser_open_live);
}

}  // namespace brimo::commands
