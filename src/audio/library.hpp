#pragma once
// The sound library on disk: one folder per scope under "audios" in the data directory, the names a
// page may use for its files, free-name choice, and files created there without ever replacing one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "shell/app.hpp"

namespace brimo::audio {

// The folder of a scope ("global", or the profile id's own), created with its parents. An invalid
// profile id is an encoded ui-message; an unresolvable data directory or a failed creation a plain text.
std::expected<std::filesystem::path, std::string> audio_library_dir(const shell::AppHandle& app,
                                                                    std::string_view scope,
                                                                    std::string_view profile_id);
std::expected<std::filesystem::path, std::string> library_dir_under(
    const std::expected<std::filesystem::path, std::string>& data_dir, std::string_view scope,
    std::string_view profile_id);

// One plain name: not empty, not "." or "..", no "/", "\\", ":" or NUL.
bool is_plain_file_name(std::string_view name);

// `name` numbered: n == 0 is the name itself, else stem "-" n suffix.
std::string numbered_name(std::string_view name, std::uint64_t n);
// The folder joined with the name, or its first numbered variant at which nothing exists (a link to
// nothing counts as free here; creation below does not follow it).
std::filesystem::path unique_file_path(const std::filesystem::path& folder, std::string_view name);

// The text after the last "/" of an address, unchanged.
std::string sound_file_name_from_url(std::string_view url);

// Keeps letters and digits (Unicode Alphabetic or a Numeric category), "-", "." and "_"; every other
// character becomes "_", one for one.
std::string sanitize_file_name(std::string_view name);

// A name as text for the page: bytes that are not UTF-8 become U+FFFD.
std::string lossy_text(std::string_view bytes);
// The text after the last "." unless the only "." is the first character; empty when none.
std::string extension_of(std::string_view name);
bool has_audio_extension(std::string_view name);

struct AudioFile {
  std::string filename;
  std::uint64_t size_kb = 0;
  ordered_json to_json() const;
};

// What a creation did: the path it made and the bytes it wrote.
struct CreatedFile {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
};
enum class CreateFailure { Source, Write };
struct CreateError {
  CreateFailure kind;
  std::string message;
};

// Creates a new file in the folder named `name` or its next free variant, never through an existing
// name or link: the bytes go to a hidden temporary first, which is then linked into place only where
// no entry exists, so concurrent creators never overwrite each other and nothing lands outside.
std::expected<CreatedFile, CreateError> create_file_with(const std::filesystem::path& folder,
                                                         std::string_view name, std::string_view bytes);
// Same with a copy of a regular file's bytes (a pipe or device is refused, not waited on).
std::expected<CreatedFile, CreateError> create_file_copy(const std::filesystem::path& folder,
                                                         std::string_view name,
                                                         const std::filesystem::path& source);
// Moves `from` to `name` or its next free variant in the same folder, never replacing an entry.
std::expected<std::filesystem::path, std::string> rename_without_replacing(const std::filesystem::path& from,
                                                                           std::string_view name);

}  // namespace brimo::audio
