#pragma once
// Starting a program that outlives us, never waited for: it runs in a session of its own under init,
// so no zombie is left behind and closing the app does not stop it. No shell is involved: the
// program and each argument are passed as they are.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brimo::proc {

// `program` without a "/" is looked up on PATH. Fails (with the system's text) when it cannot be
// started: not found, not executable, or the working folder cannot be entered.
std::expected<void, std::string> spawn_detached(
    const std::string& program, const std::vector<std::string>& args,
    const std::optional<std::filesystem::path>& cwd = std::nullopt);

}  // namespace brimo::proc
