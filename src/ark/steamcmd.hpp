#pragma once
// Installing and updating the ARK server through the integration's SteamCMD: its output read line by
// line (each line cut at 4 KiB), mapped to progress steps and to the outcome of a try, and up to
// three tries for the failures another try can mend.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "shell/app.hpp"

namespace brimo::ark {

inline constexpr std::size_t kMaxSteamCmdLine = 4096;

enum class SteamLine { Other, Progress, Success, Denied, NoConnection, StateError };
struct SteamLineInfo {
  SteamLine kind = SteamLine::Other;
  int pct = -1;  // whole percent of a progress line
};
SteamLineInfo classify_steamcmd_line(std::string_view line);

enum class UpdateOutcome { Success, Denied, NoConnection, UpdateFailed, Incomplete, Failed, StartFailed };
// Another try may mend it (a denied subscription or a SteamCMD that cannot start will not change).
bool retryable(UpdateOutcome outcome);
// The command's failure text for a failed try (a ui-message with the cause behind a debug id).
std::string outcome_error(UpdateOutcome outcome, std::string_view cause);

struct UpdateOptions {
  int max_tries = 3;
  std::chrono::steady_clock::duration retry_delay = std::chrono::seconds(3);
  // SteamCMD that prints nothing this long is taken as hung and ended.
  std::chrono::steady_clock::duration silence_limit = std::chrono::minutes(20);
};

// Runs SteamCMD on the server folder until a try succeeds or no try is left, with "integration-progress"
// steps: "start", "update" per whole percent, "info" before another try, and "done" or "error".
runtime::awaitable<std::expected<void, std::string>> update_server(shell::AppHandle& app,
                                                                   std::filesystem::path server,
                                                                   UpdateOptions options);

}  // namespace brimo::ark
