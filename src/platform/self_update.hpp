#pragma once
// The Linux side of updating the app in place: where the running program lives, whether the system's
// package manager owns it, and starting the installed program in place of this process.
#include <filesystem>
#include <optional>
#include <string>

namespace brimo::platform {

// The running executable's path (what an update replaces), resolved through /proc/self/exe.
std::optional<std::filesystem::path> running_executable();

// The processor architecture as update endpoints name it ("x86_64", "aarch64", "armv7", "i686", …).
std::string machine_architecture();

// Why the app may not replace `executable` itself: it lies where a package manager installs programs
// (/usr outside /usr/local, /bin, /sbin, /lib, /snap, /nix/store, a Flatpak's /app). Nothing otherwise.
std::optional<std::string> package_managed_reason(const std::filesystem::path& executable);

// Remembers the program to start once the main loop has ended; the caller then closes the windows.
void request_restart(const std::filesystem::path& executable);
// After the main loop: replaces this process with the requested program and this process's own
// arguments, every descriptor beyond the standard three closed in the new program. Nothing when no
// restart was asked; the reason when the program could not be started.
std::optional<std::string> restart_if_requested();

}  // namespace brimo::platform
