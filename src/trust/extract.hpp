#pragma once
// Safe extraction of a downloaded ZIP archive: the entry count and the declared sizes are checked
// before anything is written, the bytes actually inflated are counted as well, names that would land
// outside the destination are skipped, links are never followed or made. Blocking: run it on the
// blocking pool.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct zip_error;

namespace brimo::trust {

inline constexpr std::uint64_t kMaxZipEntries = 500'000;

struct ExtractLimits {
  std::uint64_t max_bytes = 0;  // declared sizes summed, and bytes inflated, may not pass it
  std::uint64_t max_entries = kMaxZipEntries;
};

// 100 times the trusted size (saturating), at least 2 GiB, at most 512 GiB.
std::uint64_t extraction_limit(std::uint64_t trusted_size);

// Nothing, or the first error text (plain; "Abrir zip: ", "Ler zip: " and the fixed texts).
std::expected<void, std::string> extract_zip_safely(const std::filesystem::path& archive,
                                                    const std::filesystem::path& destination,
                                                    std::uint64_t limit);
std::expected<void, std::string> extract_zip_safely(const std::filesystem::path& archive,
                                                    const std::filesystem::path& destination,
                                                    const ExtractLimits& limits);

// The enclosed relative path of an entry name ("/" and "\" both separate; "." dropped, ".." climbing
// back), or nothing when it is absolute, has a drive or UNC prefix, holds a NUL or climbs out.
std::optional<std::string> enclosed_name(std::string_view name);

std::string zip_error_text(zip_error* error);

}  // namespace brimo::trust
