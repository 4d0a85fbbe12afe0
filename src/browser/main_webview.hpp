#pragma once
// The main window's web-view health: its process-failure and navigation handlers, the module watch of
// its web process and the probes that reload a page that stays blank after start.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace brimo::browser {

inline constexpr int kMainProbes = 120;
inline constexpr auto kMainProbeInterval = std::chrono::seconds(5);

// The expression each probe evaluates in the main page: a small JSON description of its document.
extern const std::string_view kMainProbeExpression;
// How an answer shows a page without its root element (inside the answer's escaped value).
inline constexpr std::string_view kBlankPageMarker = R"(\"rootChildren\":-1)";

// Called once by the set-up hook on the main thread.
void install_main_webview_diagnostics(shell::AppHandle& app, shell::Window& main);

// What a probe answer may do to the main view (main thread); each answers its outcome text.
struct ProbeRecovery {
  std::function<bool()> shows_app_page;
  std::function<std::string()> reload;
  std::function<std::string(const std::string&)> navigate;
};

// Logs one probe answer and, on the probes 2 to 4, repairs a page without its root element.
// `outcome` is "ok" or the failure's text; `answer` the answer text.
void handle_main_probe_result(shell::AppHandle& app, int probe,
                              const std::optional<std::string>& recovery_address, std::string_view outcome,
                              std::string_view answer, const ProbeRecovery& recovery);

// The answer text of a probe whose value the page returned: {"result":{"type":"string","value":…}}.
std::string probe_answer_text(std::string_view value);

}  // namespace brimo::browser
