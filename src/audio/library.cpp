/*
 * Resolves library folders, works on file names as strings, and writes new sounds without
 * replacing an entry. Both creators follow one chain: open_temp, write_all, then finish, which
 * syncs the temporary and hands it to place; place tries numbered_name variants through
 * move_no_replace until one is free. A TempFile on the creator's stack owns the temporary, so an
 * early return removes it. The folder on disk is the only state, and rename_without_replacing
 * joins the chain at place.
 */
#include "audio/library.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/text.hpp"
#include "core/ui_message.hpp"

namespace brimo::audio {

namespace fs = std::filesystem;

namespace {

// The id becomes one folder name, so "." and "/" are not in the list: neither ".." nor a nested
// path passes.
bool valid_profile_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string errno_text(int err) { return std::generic_category().message(err); }

// Stem and suffix of the numbering: "a.tar.gz" -> "a.tar" and ".gz"; ".hidden" -> ".hidden" and "".
std::pair<std::string, std::string> split_for_numbering(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {lossy_text(name), ""};
  std::string_view ext = name.substr(dot + 1);
  // A suffix that is not UTF-8 is dropped, dot included.
  std::string suffix = text::is_valid_utf8(ext) ? "." + std::string(ext) : std::string();
  return {lossy_text(name.substr(0, dot)), suffix};
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);  // follows links: a link to nothing is free, a failed query too
}

// The number of the first variant at which nothing exists.
std::uint64_t free_index(const fs::path& folder, std::string_view name) {
  // With "a.mp3" and "a-1.mp3" present the loop stops at 2. That holds only at the moment of the
  // check, so place uses it as a starting point.
  std::uint64_t n = 0;
  while (entry_exists(folder / numbered_name(name, n))) ++n;
  return n;
}

// Renames without replacing; EINVAL means the file system cannot, then a hard link does it.
int move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // Other errors go back to the caller. place depends on EEXIST, which link below also reports for
  // a taken name.
  if (err != EINVAL && err != ENOSYS) return err;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Puts the finished temporary under the first free variant of `name`, retrying on a clash.
std::expected<fs::path, std::string> place(const fs::path& temp, const fs::path& folder,
                                           std::string_view name) {
  // A link to nothing at "a.mp3" gives index 0, but the move fails with EEXIST and the loop goes
  // on to "a-1.mp3". A name taken by another process in between ends the same way.
  for (std::uint64_t n = free_index(folder, name);; ++n) {
    fs::path target = folder / numbered_name(name, n);
    int err = move_no_replace(temp, target);
    if (err == 0) return target;
    if (err != EEXIST) return std::unexpected(target.string() + ": " + errno_text(err));
  }
}

// Pass it by reference: a copy would close and unlink a second time. An fd of -1 and an empty path
// mean there is nothing to release.
struct TempFile {
  fs::path path;
  int fd = -1;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

std::expected<void, std::string> open_temp(const fs::path& folder, TempFile& t) {
  // Made in the destination folder because neither a rename nor a hard link crosses file systems.
  // mkostemp fills in the X's, so the string then holds the real path.
  std::string templ = (folder / ".brimo-audio-XXXXXX").string();
  int fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(folder.string() + ": " + errno_text(errno));
  t.fd = fd;
  t.path = templ;
  return {};
}

// A write may take only part: if 4,096 of 65,536 bytes are accepted, the loop goes on with 61,440.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return {};
}

std::expected<CreatedFile, CreateError> finish(TempFile& t, const fs::path& folder, std::string_view name,
                                               std::uint64_t bytes) {
  // Synced before the move, so the final name does not appear ahead of its content.
  if (::fsync(t.fd) != 0) return std::unexpected(CreateError{CreateFailure::Write, errno_text(errno)});
  ::close(t.fd);
  // The closed number may be reused, and the destructor must not close it again.
  t.fd = -1;
  auto placed = place(t.path, folder, name);
  if (!placed) return std::unexpected(CreateError{CreateFailure::Write, placed.error()});
  // The temporary's name is gone after the move. When place fails, the path stays set and the
  // destructor removes the file.
  t.path.clear();
  return CreatedFile{*placed, bytes};
}

}  // namespace

std::expected<fs::path, std::string> library_dir_under(const std::expected<fs::path, std::string>& data_dir,
                                                       std::string_view scope, std::string_view profile_id) {
  // Any scope but "global" selects a profile folder; for "global" the id is ignored.
  bool global = scope == "global";
  if (!global && !valid_profile_id(profile_id))
    return std::unexpected(ui_message_text("rust.storage.invalidProfileId", "The profile ID is invalid."));
  if (!data_dir)
    return std::unexpected("the application data directory cannot be resolved: " + data_dir.error());
  fs::path dir = *data_dir / "audios" / (global ? std::string("global") : std::string(profile_id));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  if (!fs::is_directory(dir, ec))
    return std::unexpected("cannot create " + dir.string() + ": not a directory");
  return dir;
}

std::expected<fs::path, std::string> audio_library_dir(const shell::AppHandle& app, std::string_view scope,
                                                       std::string_view profile_id) {
  // Repeated here so that an invalid id is answered before the data directory is looked up.
  if (scope != "global" && !valid_profile_id(profile_id))
    return std::unexpected(ui_message_text("rust.storage.invalidProfileId", "The profile ID is invalid."));
  return library_dir_under(app.app_data_dir(), scope, profile_id);
}

// Such a name stays one component when joined; fs::path's "/" would drop the folder before an
// absolute path.
bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  return true;
}

// "a.tar.gz" with 2 gives "a.tar-2.gz". Only n == 0 keeps bytes that are not UTF-8.
std::string numbered_name(std::string_view name, std::uint64_t n) {
  if (n == 0) return std::string(name);
  auto [stem, suffix] = split_for_numbering(name);
  return stem + "-" + std::to_string(n) + suffix;
}

fs::path unique_file_path(const fs::path& folder, std::string_view name) {
  return folder / numbered_name(name, free_index(folder, name));
}

// An address ending in "/" gives an empty string, and a query after the name stays.
std::string sound_file_name_from_url(std::string_view url) {
  std::size_t slash = url.rfind('/');
  if (slash == std::string_view::npos) return std::string(url);
  return std::string(url.substr(slash + 1));
}

// "my song.mp3" becomes "my_song.mp3". Dots are kept, so ".." comes back unchanged;
// is_plain_file_name rejects it.
std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    auto cp = text::decode_utf8_at(name, i);
    UChar32 c = static_cast<UChar32>(cp.value);
    bool keep = c == '-' || c == '.' || c == '_';
    if (!keep && c != 0xFFFD) {
      auto type = u_charType(c);
      keep = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
             type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    }
    if (keep)
      out.append(name.substr(i, cp.length));
    else
      out += '_';
    i += cp.length;
  }
  return out;
}

std::string lossy_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto cp = text::decode_utf8_at(s, i);
    // The decoder's 0xFFFD can also be a real U+FFFD in the input, recognised by its three bytes
    // and copied as it is.
    if (cp.value == 0xFFFD && !(cp.length == 3 && s.substr(i, 3) == "\xEF\xBF\xBD"))
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(i, cp.length));
    i += cp.length;
  }
  return out;
}

// "a.mp3" gives "mp3" without the dot; "a." and ".mp3" both give an empty string.
std::string extension_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

bool has_audio_extension(std::string_view name) {
  std::string ext = extension_of(name);
  if (ext.empty() || !text::is_valid_utf8(ext)) return false;
  ext = text::to_lower_ascii(ext);
  return ext == "mp3" || ext == "wav" || ext == "ogg" || ext == "flac";
}

ordered_json AudioFile::to_json() const {
  ordered_json j = ordered_json::object();
  j["filename"] = filename;
  j["size_kb"] = size_kb;
  return j;
}

std::expected<CreatedFile, CreateError> create_file_with(const fs::path& folder, std::string_view name,
                                                         std::string_view bytes) {
  TempFile t;
  if (auto r = open_temp(folder, t); !r) return std::unexpected(CreateError{CreateFailure::Write, r.error()});
  if (auto r = write_all(t.fd, bytes); !r)
    return std::unexpected(CreateError{CreateFailure::Write, r.error()});
  return finish(t, folder, name, bytes.size());
}

std::expected<CreatedFile, CreateError> create_file_copy(const fs::path& folder, std::string_view name,
                                                         const fs::path& source) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0)
    return std::unexpected(CreateError{CreateFailure::Source, source.string() + ": " + errno_text(errno)});
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  struct stat st {};
  // Checked on the open descriptor, so the file examined is the one read. No temporary exists yet
  // if the source is refused.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(CreateError{CreateFailure::Source, source.string() + ": not a regular file"});
  TempFile t;
  if (auto r = open_temp(folder, t); !r) return std::unexpected(CreateError{CreateFailure::Write, r.error()});
  // Counts what was copied, since the source's size can change during the read.
  std::uint64_t total = 0;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CreateError{CreateFailure::Source, source.string() + ": " + errno_text(errno)});
    }
    if (n == 0) break;
    if (auto r = write_all(t.fd, std::string_view(buf, static_cast<std::size_t>(n))); !r)
      return std::unexpected(CreateError{CreateFailure::Write, r.error()});
    total += static_cast<std::uint64_t>(n);
  }
  return finish(t, folder, name, total);
}

// `from` still holds its own name during the search, so "a.mp3" renamed to "a.mp3" becomes
// "a-1.mp3" if that is free.
std::expected<fs::path, std::string> rename_without_replacing(const fs::path& from, std::string_view name) {
  return place(from, from.parent_path(), name);
}

}  // namespace brimo::audio
