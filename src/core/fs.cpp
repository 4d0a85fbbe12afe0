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
  if (options.keep_backup) {
    std::filesystem::path bak = target;
    bak += ".bak";
    // A hard link keeps the old version reachable at every instant; the rename below replaces target.
    // With no file at the target an older backup stays as it is.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
      ::unlink(bak.c_str());
      if (::link(target.c_str(), bak.c_str()) != 0 && errno != ENOENT) {
        auto err = errno_text("backup", target);
        ::unlink(tmp.c_str());
        return std::unexpected(err);
      }
    }
  }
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
