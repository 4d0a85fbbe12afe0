#pragma once
// Reads of /proc: one process's files and the WebKit web processes below a process.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimo::platform {

// /proc/<pid>/<name>, read whole up to `max_bytes`; none when it cannot be read.
std::optional<std::string> read_proc_file(std::uint32_t pid, std::string_view name,
                                          std::size_t max_bytes = 8u << 20);
std::optional<std::string> proc_exe_path(std::uint32_t pid);
// The value of one variable in the process's environment, as it was when the process started.
std::optional<std::string> proc_environ_value(std::uint32_t pid, std::string_view variable);

// The descendants of `root` whose command name is WebKit's web process, newest first.
std::vector<std::uint32_t> web_process_descendants(std::uint32_t root);

}  // namespace brimo::platform
