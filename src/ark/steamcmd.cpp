// g++ 12 misreads Asio's coroutine-frame allocator in long coroutines as a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "ark/steamcmd.hpp"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "ark/ark_progress.hpp"
#include "ark/ark_server_files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/ui_message.hpp"

namespace brimo::ark {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using runtime::awaitable;

// The line is lower-cased once, so every marker below is written in lower case. The checks run in
// order and the first match decides: a line with both a success phrase and a percent counts as
// Success.
SteamLineInfo classify_steamcmd_line(std::string_view raw) {
  std::string line = text::to_lower_ascii(raw);
  auto has = [&](std::string_view s) { return line.find(s) != std::string::npos; };
  // "success!" alone is not enough: one of the two phrases must stand in the same line, or a
  // success message about some other step would end the update as done.
  if (has("success!") && (has("fully installed") || has("already up to date"))) return {SteamLine::Success};
  if (has("no subscription") || has("access denied")) return {SteamLine::Denied};
  if (has("no connection") || has("failed to connect")) return {SteamLine::NoConnection};
  if (has("error! app") && has("state is 0x")) return {SteamLine::StateError};
  auto at = line.find("progress:");
  // Example: "Update state (0x61) downloading, progress: 45.67 (...)" gives 45. The 9 below is the
  // length of "progress:", the spaces are skipped and the digits end at the point, so the fraction
  // is dropped, not rounded.
  if (has("update state (") && at != std::string::npos) {
    std::size_t i = at + 9;
    while (i < line.size() && line[i] == ' ') ++i;
    int whole = 0;
    std::size_t digits = 0;
    // Four digits at most keep whole at 9999 or less, so a long run of digits cannot overflow the
    // int; min then brings it down to 100.
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 4) {
      whole = whole * 10 + (line[i] - '0');
      ++i;
      ++digits;
    }
    // Without a digit after "progress:" the line falls through to Other, so no step with a made-up
    // percent goes out.
    if (digits > 0) return {SteamLine::Progress, std::min(whole, 100)};
  }
  return {};
}

// NoConnection, UpdateFailed, Incomplete and Failed remain. A new outcome counts as retryable
// unless it is excluded here.
bool retryable(UpdateOutcome o) {
  return o != UpdateOutcome::Success && o != UpdateOutcome::Denied && o != UpdateOutcome::StartFailed;
}

std::string outcome_error(UpdateOutcome o, std::string_view cause) {
  // None of these texts has a placeholder, so they share one empty parameter object.
  const json none = json::object();
  switch (o) {
    case UpdateOutcome::Denied:
      return ui_error("rust.ark.steamAccessDenied", "Steam denied access to the server content.", none,
                      std::string(cause));
    case UpdateOutcome::NoConnection:
      return ui_error("rust.ark.noSteamConnection", "Could not connect to the Steam content servers.", none,
                      std::string(cause));
    case UpdateOutcome::UpdateFailed:
      return ui_error("rust.ark.steamCmdUpdateFailed",
                      "SteamCMD could not update the server. Run Update again.", none, std::string(cause));
    case UpdateOutcome::Incomplete:
      return ui_error("rust.ark.updateIncomplete", "SteamCMD did not complete the update. Try again.", none,
                      std::string(cause));
    case UpdateOutcome::Failed:
      return ui_error("rust.ark.steamCmdFailed", "SteamCMD exited with an error. Try again.", none,
                      std::string(cause));
    case UpdateOutcome::StartFailed:
      return ui_error("rust.ark.startSteamCmdFailed", "Could not start SteamCMD.", none, std::string(cause));
    // Success has no failure text of its own; it leaves the switch for the general message below.
    case UpdateOutcome::Success:
      break;
  }
  return ui_error("rust.ark.updateFailed", "Could not update the ARK server.", none, std::string(cause));
}

namespace {

// The default is Failed, so update_server reports a failure even when max_tries is below 1 and no
// try ran.
struct TryResult {
  UpdateOutcome outcome = UpdateOutcome::Failed;
  std::string cause;
};

// One try: spawns SteamCMD, reads its output until it closes or stays silent too long, waits for
// the exit and only then decides the outcome. The parameters are references, so the caller must
// keep them alive until the await ends.
awaitable<TryResult> run_once(shell::AppHandle& app, const std::filesystem::path& server,
                              const UpdateOptions& options) {
  process::SpawnOptions spawn;
  // SteamCMD carries out the "+" commands in order: the install folder must be set before the
  // login, "validate" belongs to the app_update before it, and without "+quit" it would stay at
  // its prompt.
  spawn.argv = {steamcmd_script(server).string(),
                "+force_install_dir",
                server.string(),
                "+login",
                "anonymous",
                "+app_update",
                std::string(kSteamAppId),
                "validate",
                "+quit"};
  spawn.cwd = steamcmd_script(server).parent_path();
  spawn.capture_output = true;
  auto started = process::spawn(spawn);
  if (!started) co_return TryResult{UpdateOutcome::StartFailed, started.error()};
  std::shared_ptr<process::Child> child = std::move(*started);

  auto ex = co_await asio::this_coro::executor;
  // The stream descriptor owns the released file descriptor and closes it when this coroutine
  // ends.
  asio::posix::stream_descriptor out(ex, child->release_output());
  // These flags are set and not cleared within a try, because a single line settles nothing: a
  // lost connection followed by a success line is still a success.
  bool success = false, denied = false, no_connection = false, state_error = false, silent = false;
  // No parsed percent is -1, so the first progress line is sent even when it says 0.
  int last_pct = -1;
  std::string last_error;
  auto handle = [&](std::string_view line) {
    auto info = classify_steamcmd_line(line);
    switch (info.kind) {
      case SteamLine::Success:
        success = true;
        break;
      case SteamLine::Denied:
        denied = true;
        break;
      case SteamLine::NoConnection:
        no_connection = true;
        break;
      case SteamLine::StateError:
        state_error = true;
        break;
      case SteamLine::Progress:
        // SteamCMD repeats its progress lines; 45.12 followed by 45.80 sends one step. Only a
        // change counts, not a rise, so a percent that falls back is sent too.
        if (info.pct != last_pct) {
          last_pct = info.pct;
          json params = json::object();
          params["pct"] = info.pct;
          emit_step(app, "update",
                    new_ui_message("rust.ark.updateProgress", "Updating the ARK server: {pct}%.", params),
                    info.pct);
        }
        break;
      case SteamLine::Other:
        break;
    }
    // Keeps the latest line of these three kinds as the cause shown with the failure, cut to 300
    // bytes.
    if (info.kind == SteamLine::Denied || info.kind == SteamLine::NoConnection ||
        info.kind == SteamLine::StateError)
      last_error = std::string(text::utf8_prefix(line, 300));
  };

  std::string line;
  bool discarding = false;  // the rest of a line past its cap
  char chunk[4096];
  for (;;) {
    // A new timer for each read makes the limit count silence, not the whole run: whatever bytes
    // arrive start it again, even without a line end.
    asio::steady_timer timer(ex, options.silence_limit);
    // The first to finish cancels the other. as_tuple turns errors into values: an end of output
    // thrown as an exception would not satisfy "||", which would then go on waiting for the timer.
    auto r = co_await (out.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable)) ||
                       timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (r.index() == 1) {
      silent = true;
      // SteamCMD runs in a session of its own: end it with everything it started.
      ::kill(-child->pid(), SIGKILL);
      ::kill(child->pid(), SIGKILL);
      break;
    }
    auto [ec, n] = std::get<0>(r);
    for (std::size_t i = 0; i < n; ++i) {
      char c = chunk[i];
      // A carriage return ends a line as well, so progress rewritten in place is still read. The
      // empty line inside "\r\n" is skipped.
      if (c == '\n' || c == '\r') {
        if (!discarding && !line.empty()) handle(line);
        line.clear();
        discarding = false;
      } else if (!discarding) {
        line.push_back(c);
        // A line at the cap is classified by what was read so far. The rest is dropped up to the
        // next line end, or it would be classified as a line of its own.
        if (line.size() >= kMaxSteamCmdLine) {
          handle(line);
          line.clear();
          discarding = true;
        }
      }
    }
    if (ec) break;
  }
  // The last line may lack a line end, and it may be the one that reports success.
  if (!discarding && !line.empty()) handle(line);

  // Closed output does not mean that the process has ended, so its exit is awaited for 30 seconds
  // before it is killed.
  bool ended = co_await process::wait_for_exit(*child, std::chrono::seconds(30));
  if (!ended) {
    ::kill(-child->pid(), SIGKILL);
    ::kill(child->pid(), SIGKILL);
    co_await process::wait_for_exit(*child, std::chrono::seconds(5));
  }
  int status = child->reap();
  if (status < 0) process::watch_exit(child, nullptr);

  // The order matters. Success wins over everything, even the exit status. Denied comes before
  // silence because it stops further tries. The status decides only when neither the output nor
  // the silence did.
  if (success) co_return TryResult{UpdateOutcome::Success, ""};
  if (denied) co_return TryResult{UpdateOutcome::Denied, last_error};
  if (silent)
    co_return TryResult{
        UpdateOutcome::Incomplete,
        "SteamCMD printed nothing for " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.silence_limit).count()) +
            " s and was ended"};
  if (no_connection) co_return TryResult{UpdateOutcome::NoConnection, last_error};
  if (state_error) co_return TryResult{UpdateOutcome::UpdateFailed, last_error};
  if (status == 0) co_return TryResult{UpdateOutcome::Incomplete, "SteamCMD ended without reporting success"};
  co_return TryResult{UpdateOutcome::Failed, "SteamCMD exited with status " + std::to_string(status)};
}

}  // namespace

// The folder and the options are taken by value, so they live in this coroutine across its waits;
// app must outlive it. With the defaults there are up to three runs and two pauses of 3 seconds.
awaitable<std::expected<void, std::string>> update_server(shell::AppHandle& app, std::filesystem::path server,
                                                          UpdateOptions options) {
  emit_step(app, "start", new_ui_message("rust.ark.updateStarting", "Starting the ARK server update..."), 0);
  TryResult last;
  for (int attempt = 1; attempt <= options.max_tries; ++attempt) {
    if (attempt > 1) {
      json params = json::object();
      params["attempt"] = attempt;
      params["max"] = options.max_tries;
      emit_step(app, "info",
                new_ui_message("rust.ark.updateRetry",
                               "SteamCMD did not finish; trying again ({attempt} of {max}).", params),
                0);
      co_await runtime::sleep_for(options.retry_delay);
    }
    last = co_await run_once(app, server, options);
    if (last.outcome == UpdateOutcome::Success) {
      emit_step(app, "done", new_ui_message("rust.ark.updated", "The ARK server is up to date."), 100);
      co_return std::expected<void, std::string>{};
    }
    // Only Denied and StartFailed leave here; the other failures go on until the tries are used
    // up.
    if (!retryable(last.outcome)) break;
  }
  // Only the last try is reported. The page's event and the returned error carry the same text.
  std::string error = outcome_error(last.outcome, last.cause);
  app.emit("integration-progress", failure_payload(kArkGameId, error));
  co_return std::unexpected(error);
}

}  // namespace brimo::ark
