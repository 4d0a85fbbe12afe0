#pragma once
// ZIP archives written byte by byte at test time, so tests can make what no archiver would: names with
// NUL or "..", sizes that lie, symbolic-link entries, encrypted flags, huge declared sizes (ZIP64).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brimo::test {

struct ZipEntry {
  ZipEntry(std::string n, std::string d, bool deflated = true,
           std::optional<std::uint64_t> declared = std::nullopt,
           std::optional<std::uint32_t> mode = std::nullopt, bool encrypt = false)
      : name(std::move(n)),
        data(std::move(d)),
        deflate(deflated),
        declared_size(declared),
        unix_mode(mode),
        encrypted(encrypt) {}
  std::string name;  // may hold any byte
  std::string data;
  bool deflate = true;
  std::optional<std::uint64_t> declared_size;  // the uncompressed size written (default: the true size)
  std::optional<std::uint32_t> unix_mode;      // e.g. 0120777 for a symbolic link, 0100755 for an executable
  bool encrypted = false;                      // sets the encryption flag (the data stays as it is)
};

// The archive's bytes.
std::string zip_bytes(const std::vector<ZipEntry>& entries);
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

}  // namespace brimo::test
