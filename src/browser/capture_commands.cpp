#include "browser/capture_window.hpp"
#include "browser/commands.hpp"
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

// The page in the capture browser has no bridge to the app's commands: every caller here is a window
// of the app itself, none of them the capture window, so every call is refused.
awaitable<CommandResult> browser_capture_forward(Call& c) {
  (void)c;
  co_return std::unexpected(std::string("janela de captura invalida"));
}

}  // namespace

void register_browser_capture_commands(shell::CommandTable& t) {
  using namespace shell::param;
  t.add_async("browser_capture_forward", {app(), window(), any("payload")}, browser_capture_forward);
  t.add_async("browser_close_live", {app(), capture_window()}, browser_close_live);
  t.add_async("browser_open_live",
              {app(), capture_window(), str("username"), str("session"), opt_str("gameId")},
              browser_open_live);
}

}  // namespace brimo::commands
