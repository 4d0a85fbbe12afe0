#include "shell/kv_store.hpp"

#include <system_error>

#include "core/fs.hpp"

namespace brimo::shell {

std::expected<std::shared_ptr<KvStore>, std::string> KvStore::open(std::filesystem::path file) {
  std::shared_ptr<KvStore> s(new KvStore(std::move(file)));
  if (auto r = s->reload(); !r) return std::unexpected(r.error());
  return s;
}

std::expected<void, std::string> KvStore::reload() {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) {
    std::lock_guard l(m_);
    data_ = json::object();
    return {};
  }
  auto text = fs::read_file(path_, 16u << 20);
  if (!text) return std::unexpected(text.error());
  json parsed = json::parse(*text, nullptr, false);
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

std::expected<void, std::string> KvStore::save_locked() const {
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  // User data (the session file among them): readable by the user only.
  fs::WriteOptions opts;
  opts.mode = 0600;
  return fs::write_atomic(path_, data_.dump(2, ' ', false, json::error_handler_t::replace), opts);
}

std::expected<void, std::string> KvStore::save() const {
  std::lock_guard l(m_);
  return save_locked();
}

std::expected<void, std::string> KvStore::set(const std::string& key, json value) {
  std::lock_guard l(m_);
  json before = data_;
  data_[key] = std::move(value);
  auto r = save_locked();
  if (!r) data_ = std::move(before);  // memory and file stay alike
  return r;
}

std::expected<bool, std::string> KvStore::erase(const std::string& key) {
  std::lock_guard l(m_);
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
  if (!fs::is_plain_file_name(name)) return std::unexpected("invalid store file name: " + name);
  std::filesystem::path p = dir / name;
  std::lock_guard l(m_);
  for (const auto& s : stores_)
    if (s->path() == p) return s;
  auto s = KvStore::open(p);
  if (!s) return s;
  stores_.push_back(*s);
  return s;
}

KvStoreRegistry& kv_stores() {
  static auto* r = new KvStoreRegistry();
  return *r;
}

}  // namespace brimo::shell
