/*
 * Unpacks a ZIP archive in two passes over one open handle. The first opens every entry, refuses
 * links and adds up the declared sizes, keeping each in a list; the second writes the files and
 * holds each entry to its listed size. Names go through enclosed_name and split, then open_folders
 * walks the pieces by descriptor, so a file is created relative to a folder already open. Errors
 * come back as text, and small owner types release descriptors and libzip handles on early
 * returns.
 */
#include "trust/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace brimo::trust {

namespace {

// Sole owner of a descriptor; -1 means none, so a moved-from or reset Fd closes nothing.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Discards rather than calling zip_close, as the archive is only read; this also closes the
// descriptor that zip_fdopen took over.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string sys_error() { return std::strerror(errno); }

// Unix entries keep st_mode in the upper 16 bits: 0120777 masked with S_IFMT gives 0120000, a
// link. An entry whose attributes can't be read counts as no link and would be written as a plain
// file.
bool is_link_entry(zip_t* za, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & S_IFMT) == S_IFLNK;
}

// Only the execute bits matter: 0744 & 0111 is not zero, so the file gets 0755; other stored bits
// are dropped. The umask still applies on creation.
mode_t entry_mode(zip_t* za, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) return 0644;
  if (opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & 0111)) return 0755;
  return 0644;
}

// Walks (and makes) the folders of `parts` under `root` without following any link; answers the fd of
// the innermost one.
std::expected<Fd, std::string> open_folders(int root, const std::vector<std::string>& parts,
                                            std::size_t count, const std::string& name) {
  // A duplicate, so that replacing cur below never closes the caller's root; with count 0 it is
  // the answer itself.
  Fd cur(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (cur.fd < 0) return std::unexpected(sys_error());
  for (std::size_t k = 0; k < count; ++k) {
    const char* c = parts[k].c_str();
    // EEXIST may also mean that a file or a link stands there; the openat below tells them apart.
    if (::mkdirat(cur.fd, c, 0755) != 0 && errno != EEXIST) return std::unexpected(sys_error());
    Fd next(::openat(cur.fd, c, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) {
      if (errno == ELOOP || errno == ENOTDIR)
        return std::unexpected("Zip entry path crosses a link or a file: " + name);
      return std::unexpected(sys_error());
    }
    cur = std::move(next);
  }
  return cur;
}

// Drops empty pieces, so a non-empty path from enclosed_name gives at least one part.
std::vector<std::string> split(const std::string& rel) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= rel.size()) {
    auto end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (end > start) parts.push_back(rel.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::uint64_t extraction_limit(std::uint64_t trusted_size) {
  constexpr std::uint64_t kMin = 2'147'483'648ull;
  constexpr std::uint64_t kMax = 549'755'813'888ull;
  // Tested by division because the product could wrap. 10,000,000 gives 1,000,000,000, raised to
  // kMin; 30,000,000 gives 3,000,000,000, kept.
  std::uint64_t x = trusted_size > std::numeric_limits<std::uint64_t>::max() / 100
                        ? std::numeric_limits<std::uint64_t>::max()
                        : trusted_size * 100;
  return std::min(std::max(x, kMin), kMax);
}

// Uses up the error: the text belongs to it, so it is copied before zip_error_fini.
std::string zip_error_text(zip_error* error) {
  std::string s = zip_error_strerror(error);
  zip_error_fini(error);
  return s;
}

std::expected<void, std::string> extract_zip_safely(const std::filesystem::path& archive,
                                                    const std::filesystem::path& destination,
                                                    std::uint64_t limit) {
  return extract_zip_safely(archive, destination, ExtractLimits{limit, kMaxZipEntries});
}

// A failure in the first pass leaves the destination untouched; one in the second leaves the files
// of earlier entries in place.
std::expected<void, std::string> extract_zip_safely(const std::filesystem::path& archive,
                                                    const std::filesystem::path& destination,
                                                    const ExtractLimits& limits) {
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("Abrir zip: " + sys_error());
  int code = 0;
  // On success the archive owns fd; on failure it is still ours to close.
  std::unique_ptr<zip_t, ZipCloser> za(zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!za) {
    ::close(fd);
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    return std::unexpected("Ler zip: " + zip_error_text(&err));
  }
  const zip_int64_t n = zip_get_num_entries(za.get(), 0);
  if (n < 0) return std::unexpected("Ler zip: " + std::string(zip_error_strerror(zip_get_error(za.get()))));
  const auto count = static_cast<zip_uint64_t>(n);
  if (count > limits.max_entries) return std::unexpected("Zip contains too many entries.");

  // First pass: nothing is written until every entry opens and the declared sizes fit.
  std::vector<zip_uint64_t> declared(count);
  std::uint64_t sum = 0;
  for (zip_uint64_t i = 0; i < count; ++i) {
    std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(za.get(), i, 0));
    if (!f) return std::unexpected(std::string(zip_error_strerror(zip_get_error(za.get()))));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
      return std::unexpected(std::string(zip_error_strerror(zip_get_error(za.get()))));
    if (is_link_entry(za.get(), i)) return std::unexpected("Zip contains a symbolic link.");
    declared[i] = st.size;
    // Compared by subtraction, since the sum itself could wrap.
    if (st.size > std::numeric_limits<std::uint64_t>::max() - sum)
      return std::unexpected("Zip extracted size overflow.");
    sum += st.size;
    if (sum > limits.max_bytes) return std::unexpected("Zip exceeds the trusted extraction limit.");
  }

  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec) return std::unexpected(ec.message());
  Fd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return std::unexpected(sys_error());

  std::vector<char> buf(1 << 20);
  std::uint64_t inflated = 0;
  for (zip_uint64_t i = 0; i < count; ++i) {
    std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(za.get(), i, 0));
    if (!f) {
      // zip_error_text ends the error it is given, and za owns its own, so the codes are copied
      // into a local one.
      zip_error_t err;
      zip_error_init(&err);
      zip_error_set(&err, zip_error_code_zip(zip_get_error(za.get())),
                    zip_error_code_system(zip_get_error(za.get())));
      return std::unexpected(zip_error_text(&err));
    }
    const char* raw = zip_get_name(za.get(), i, 0);
    if (!raw) continue;
    const std::string name = raw;
    auto rel = enclosed_name(name);
    // An empty result, as from "a/..", names the destination itself, so there is nothing to make.
    if (!rel || rel->empty()) continue;
    // Read from the raw name, because enclosed_name drops the trailing separator.
    const bool folder = name.back() == '/' || name.back() == '\\';
    auto parts = split(*rel);
    if (folder) {
      auto dir = open_folders(root.fd, parts, parts.size(), name);
      if (!dir) return std::unexpected(dir.error());
      continue;
    }
    auto dir = open_folders(root.fd, parts, parts.size() - 1, name);
    if (!dir) return std::unexpected(dir.error());
    const char* leaf = parts.back().c_str();
    // Whatever stands at the name (a file, a planted link or hard link, a FIFO) is replaced, never
    // written through.
    struct stat existing {};
    if (::fstatat(dir->fd, leaf, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(existing.st_mode)) return std::unexpected(std::string(std::strerror(EISDIR)) + ": " + name);
      if (::unlinkat(dir->fd, leaf, 0) != 0) return std::unexpected(sys_error());
    }
    // O_EXCL makes this fail if something took the name again after the unlink.
    Fd out(::openat(dir->fd, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    entry_mode(za.get(), i)));
    if (out.fd < 0) return std::unexpected(sys_error());
    // Removes the current entry's partial file only. The reason is built before the call, so
    // closing can't disturb its errno text.
    auto fail_entry = [&](std::string why) -> std::expected<void, std::string> {
      out.reset();
      ::unlinkat(dir->fd, leaf, 0);
      return std::unexpected(std::move(why));
    };
    std::uint64_t written = 0;
    for (;;) {
      zip_int64_t got = zip_fread(f.get(), buf.data(), buf.size());
      if (got < 0) return fail_entry(zip_error_strerror(zip_file_get_error(f.get())));
      if (got == 0) break;
      const auto g = static_cast<std::uint64_t>(got);
      // written never passes declared[i], so the subtraction can't wrap: with 10 declared and 8
      // written, 3 more bytes exceed the 2 left and are refused before the write.
      if (g > declared[i] - written) return fail_entry("Zip entry is larger than it declares: " + name);
      inflated += g;
      if (inflated > limits.max_bytes) return fail_entry("Zip exceeds the trusted extraction limit.");
      std::size_t done = 0;
      while (done < g) {
        ssize_t w = ::write(out.fd, buf.data() + done, g - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return fail_entry(w < 0 ? sys_error() : "write accepted no bytes");
        done += static_cast<std::size_t>(w);
      }
      written += g;
    }
    if (written != declared[i]) return fail_entry("Zip entry is shorter than it declares: " + name);
    // close can report a late write error. The descriptor is given up either way, so -1 keeps Fd
    // from closing that number again.
    if (::close(out.fd) != 0) {
      out.fd = -1;
      return fail_entry(sys_error());
    }
    out.fd = -1;
  }
  return {};
}

}  // namespace brimo::trust
