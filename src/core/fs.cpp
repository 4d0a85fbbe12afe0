#include "core/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace brimo::fs {

namespace {
std::string errno_text(const std::string& what, const std::filesystem::path& p) {
  return what + " " + p.string() + ": " + std::strerror(errno);
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes, const std::filesystem::path& p) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("write", p));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}
// Copies the file's bytes to `to`, created with `mode`; a partial copy is removed.
bool copy_bytes(const std::filesystem::path& from, const std::filesystem::path& to, mode_t mode) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  bool ok = out >= 0;
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write_all(out, std::string_view(buf, static_cast<std::size_t>(n)), to).has_value();
  }
  if (out >= 0 && ::close(out) != 0) ok = false;
  ::close(in);
  if (!ok && out >= 0) ::unlink(to.c_str());
  return ok;
}

// Keeps the target's current version as "<name>.bak", best effort: a backup that cannot be made is
// skipped, never a reason to fail the write. A hard link keeps the old version reachable at every
// instant (the rename then replaces the target); where the file system has no hard links the bytes
// are copied. With no file at the target an older backup stays as it is.
void keep_backup_of(const std::filesystem::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return;
  std::filesystem::path bak = target;
  bak += ".bak";
  ::unlink(bak.c_str());
  if (::link(target.c_str(), bak.c_str()) == 0 || errno == ENOENT) return;
  if (S_ISREG(st.st_mode)) (void)copy_bytes(target, bak, st.st_mode & 07777);
}
}  // namespace

std::expected<void, std::string> fsync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("open folder", dir));
  int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) return std::unexpected(errno_text("fsync folder", dir));
  return {};
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                              const WriteOptions& options) {
  std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
  // A unique temporary name keeps concurrent writers of one target from sharing a half-written file.
  std::filesystem::path tmp = target;
  tmp += options.temp_suffix;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (options.unique_temp) {
    std::random_device rd;
    tmp += "." + std::to_string(::getpid()) + "." + std::to_string(rd());
    flags |= O_EXCL;
  } else {
    flags |= O_TRUNC;
  }
  int fd = ::open(tmp.c_str(), flags, options.mode);
  if (fd < 0) return std::unexpected(errno_text("create", tmp));
  auto written = write_all(fd, bytes, tmp);
  if (written && ::fsync(fd) != 0) written = std::unexpected(errno_text("fsync", tmp));
  if (::close(fd) != 0 && written) written = std::unexpected(errno_text("close", tmp));
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (options.keep_backup) keep_backup_of(target);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    auto err = errno_text("rename", target);
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  }
  return fsync_dir(dir);
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("open", path));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto err = errno_text("read", path);
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return std::unexpected("file too large: " + path.string());
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

}  // namespace brimo::fs
