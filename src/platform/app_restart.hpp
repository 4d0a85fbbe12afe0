#pragma once
// Restarting the application: the main loop ends as on a normal exit, then the running executable
// starts again with the same arguments and, in the new process's environment only, the variables
// that the request names.
#include <expected>
#include <string>
#include <vector>

namespace brimo::platform {

// Any thread. Marks the restart and asks the main loop to end.
void request_app_restart(std::vector<std::string> extra_environment);
bool app_restart_requested();

// After the main loop has ended: starts the new process, which waits (at most 10 s) for this one to
// end so that it finds every port and file free, and inherits no descriptor beyond the standard three.
std::expected<void, std::string> spawn_restarted_app(int argc, char** argv);

// The exit code of a process that handed over to its restarted successor.
inline constexpr int kRestartExitCode = 75;

}  // namespace brimo::platform
