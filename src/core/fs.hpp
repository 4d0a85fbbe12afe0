#pragma once
// File helpers: atomic, durable writes (temporary file beside the target, fsync, rename, fsync of the
// folder) and bounded reads.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brimo::fs {

struct WriteOptions {
  unsigned mode = 0644;        // permission bits of the new file
  bool keep_backup = false;    // keep the previous version as "<name>.bak", skipped when it cannot be made
  std::string temp_suffix = ".tmp";
  // False: the temporary is exactly "<name><temp_suffix>", cut to zero when it exists. Only for callers
  // that already serialise every writer of the target; a crash then leaves one stale temporary at most.
  bool unique_temp = true;
};

std::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                              const WriteOptions& options = {});
// Reads a whole file; refuses files larger than `max_bytes`.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::uintmax_t max_bytes = 64u << 20);
std::expected<void, std::string> fsync_dir(const std::filesystem::path& dir);
// True when `name` is a plain file name: not empty, not "." or "..", no separator or NUL.
bool is_plain_file_name(std::string_view name);

}  // namespace brimo::fs
