#pragma once
// The capture window "tiktok-capture" as the app sees it: opened for a streamer's live page (with
// the connect notice to the live service), retained in `CaptureWindowState`, closed on request.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "browser/capture_browser.hpp"
#include "core/runtime.hpp"
#include "session/session.hpp"
#include "shell/app.hpp"
#include "shell/state_registry.hpp"

namespace brimo::browser {

struct CaptureWindowState {
  static constexpr shell::StateKey state_key = shell::StateKey::CaptureWindowState;
  std::mutex mutex;
  std::shared_ptr<CaptureBrowser> window;  // the one built last; may outlive its browser
};

inline constexpr const char* kCaptureLabel = "tiktok-capture";
inline constexpr const char* kSiteOrigin = "https://www.tiktok.com";
inline constexpr const char* kTestUser = "__test__";

// Blanks trimmed, then every leading "@" removed.
std::string normalise_capture_user(std::string_view name);

// The relay's view of the application: its log, the session's token, the live service's address.
std::shared_ptr<const RelayEnv> app_relay_env(shell::AppHandle& app);

// "browser_open_live", also what "connect_live" runs for the provider "navegador". Errors are
// encoded ui-messages.
runtime::awaitable<std::expected<void, std::string>> open_capture_window(shell::AppHandle& app,
                                                                         std::string user,
                                                                         std::string session,
                                                                         std::optional<std::string> game_id);
// Asks the retained capture browser to close, keeping the handle ("disconnect_live").
void request_capture_close(shell::AppHandle& app);
// "browser_close_live": ends the relay generation, takes the handle out and closes it.
void close_capture_window(shell::AppHandle& app);

}  // namespace brimo::browser
