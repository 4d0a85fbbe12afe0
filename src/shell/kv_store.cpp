/*
 * Keeps one JSON object in memory and mirrors it to a file. Opening a store reads and checks the
 * whole file; after that, lookups are answered from memory under the store's mutex. A change
 * copies the old contents, edits the object, writes the file through save_locked and puts the copy
 * back if the write fails. The registry hands every caller of the same path the same store, so two
 * copies of one file's contents cannot overwrite each other.
 */
#include "shell/kv_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/fs.hpp"
#include "shell/json_depth.hpp"

namespace brimo::shell {

namespace {

// The file's text, or nothing when there is no file. A link (symbolic or a second name of another
// file) and anything but a regular file are refused, so the store shows only a file of its own.
std::expected<std::optional<std::string>, std::string> read_store_file(const std::filesystem::path& p) {
  // O_NOFOLLOW makes a symbolic link at the end of the path fail with ELOOP. O_NONBLOCK keeps the
  // open from waiting on a pipe that has no writer; the file type check below then refuses the
  // pipe.
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    if (errno == ELOOP) return std::unexpected("store file " + p.string() + " is a link");
    return std::unexpected("could not open store file " + p.string() + ": " + std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The checks ask the open descriptor, not the path, so they describe the very file that is read
  // even if the name is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected("could not read store file " + p.string() + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected("store file " + p.string() + " is not a regular file");
  if (st.st_nlink != 1) return std::unexpected("store file " + p.string() + " is a link");
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxKvFileBytes)
    return std::unexpected("store file " + p.string() + " is larger than " + std::to_string(kMaxKvFileBytes) + " bytes");
  std::string text;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("could not read store file " + p.string() + ": " + std::strerror(errno));
    if (n == 0) break;
    // The file may grow while it is read.
    if (text.size() + static_cast<std::size_t>(n) > kMaxKvFileBytes)
      return std::unexpected("store file " + p.string() + " is larger than " + std::to_string(kMaxKvFileBytes) + " bytes");
    text.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

// Invalid UTF-8 is written as a replacement character; with the default handler dump would throw
// instead.
std::string dump_file(const json& data) { return data.dump(2, ' ', false, json::error_handler_t::replace); }

std::expected<void, std::string> check_value(const std::string& key, const json& value) {
  // The file's own object takes level 1 of the 64 that reload accepts, which leaves 63 for a
  // value.
  if (json_value_depth(value, kMaxKvDepth) > kMaxKvDepth - 1)
    return std::unexpected("store value of `" + key + "` is nested deeper than " + std::to_string(kMaxKvDepth - 1) +
                           " levels");
  if (value.dump(-1, ' ', false, json::error_handler_t::replace).size() > kMaxKvValueBytes)
    return std::unexpected("store value of `" + key + "` is larger than " + std::to_string(kMaxKvValueBytes) + " bytes");
  return {};
}

}  // namespace

std::expected<std::shared_ptr<KvStore>, std::string> KvStore::open(std::filesystem::path file) {
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<KvStore> s(new KvStore(std::move(file)));
  if (auto r = s->reload(); !r) return std::unexpected(r.error());
  return s;
}

// data_ is assigned only after the text has passed the size, depth and syntax checks, so a failed
// reload keeps the entries already in memory.
std::expected<void, std::string> KvStore::reload() {
  auto text = read_store_file(path_);
  if (!text) return std::unexpected(text.error());
  if (!*text) {
    std::lock_guard l(m_);
    data_ = json::object();
    return {};
  }
  // Depth is measured on the raw text, so an overly nested file is turned away before a tree is
  // built from it.
  if (json_text_depth(**text) > kMaxKvDepth)
    return std::unexpected("store file " + path_.string() + " is nested deeper than " + std::to_string(kMaxKvDepth) +
                           " levels");
  json parsed = json::parse(**text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    return std::unexpected("store file " + path_.string() + " is not a JSON object");
  std::lock_guard l(m_);
  data_ = std::move(parsed);
  return {};
}

std::optional<json> KvStore::get(const std::string& key) const {
  std::lock_guard l(m_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  // The caller gets a copy made under the lock and holds no reference into data_.
  return *it;
}

bool KvStore::has(const std::string& key) const {
  std::lock_guard l(m_);
  return data_.contains(key);
}

std::vector<std::string> KvStore::keys() const {
  std::lock_guard l(m_);
  std::vector<std::string> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  return out;
}

json KvStore::entries() const {
  std::lock_guard l(m_);
  return data_;
}

std::size_t KvStore::length() const {
  std::lock_guard l(m_);
  return data_.size();
}

// The caller must hold m_. The mutex is not recursive, so set, erase and clear call this and not
// save(), which would lock again.
std::expected<void, std::string> KvStore::save_locked() const {
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  // User data: readable by the user only.
  fs::WriteOptions opts;
  opts.mode = 0600;
  std::string text = dump_file(data_);
  // Never a file that the next start would refuse to read.
  if (text.size() > kMaxKvFileBytes)
    return std::unexpected("store file " + path_.string() + " would be larger than " +
                           std::to_string(kMaxKvFileBytes) + " bytes");
  return fs::write_atomic(path_, text, opts);
}

std::expected<void, std::string> KvStore::save() const {
  std::lock_guard l(m_);
  return save_locked();
}

std::expected<void, std::string> KvStore::set(const std::string& key, json value) {
  // Checked before the lock is taken, so measuring a large value does not hold up other callers.
  if (auto ok = check_value(key, value); !ok) return ok;
  std::lock_guard l(m_);
  json before = data_;
  data_[key] = std::move(value);
  auto r = save_locked();
  if (!r) data_ = std::move(before);  // memory and file stay alike
  return r;
}

std::expected<bool, std::string> KvStore::erase(const std::string& key) {
  std::lock_guard l(m_);
  // A missing key answers false without writing the file; an error means that the save failed.
  if (!data_.contains(key)) return false;
  json before = data_;
  data_.erase(key);
  if (auto r = save_locked(); !r) {
    data_ = std::move(before);
    return std::unexpected(r.error());
  }
  return true;
}

std::expected<void, std::string> KvStore::clear() {
  std::lock_guard l(m_);
  json before = data_;
  data_ = json::object();
  auto r = save_locked();
  if (!r) data_ = std::move(before);
  return r;
}

std::expected<std::shared_ptr<KvStore>, std::string> KvStoreRegistry::open(const std::filesystem::path& dir,
                                                                           const std::string& name) {
  // Checked before the join, because an absolute name would make `dir / name` drop dir altogether.
  if (!fs::is_plain_file_name(name)) return std::unexpected("invalid store file name: " + name);
  std::filesystem::path p = dir / name;
  // Held across the opening as well, so two first calls for one path cannot create two stores. A
  // failed open is not kept, and the next call tries again. Paths are compared as spelled, so
  // callers should pass dir in one form.
  std::lock_guard l(m_);
  for (const auto& s : stores_)
    if (s->path() == p) return s;
  auto s = KvStore::open(p);
  if (!s) return s;
  stores_.push_back(*s);
  return s;
}

KvStoreRegistry& kv_stores() {
  // Never deleted, so stores stay usable while other statics are destroyed at exit.
  static auto* r = new KvStoreRegistry();
  return *r;
}

}  // namespace brimo::shell
