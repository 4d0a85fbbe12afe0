#include "store/app_store.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/fs.hpp"
#include "core/log.hpp"

namespace brimo {

namespace {

struct Prefix {
  std::string_view prefix;
  std::string_view name;
};
constexpr std::array<Prefix, 5> kProfilePrefixes{{
    {"creator-functions-", "creator-functions"},
    {"table-prefs-", "table-prefs"},
    {"widget-prefs-", "widget-prefs"},
    {"profile-player-id-", "profile-player-id"},
    {"gta-text-style-", "gta-text-style"},
}};

constexpr std::string_view kGlobalFile = "global.json";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::filesystem::path with_suffix(std::filesystem::path p, std::string_view suffix) {
  p += std::string(suffix);
  return p;
}

std::expected<void, std::string> write_store_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  // Later writes recreate folders removed behind the store's back; a failure shows in the write itself.
  std::filesystem::create_directories(path.parent_path(), ec);
  // The store serialises every writer of a file, so the temporary keeps its fixed name "<file>.tmp".
  return fs::write_atomic(path, bytes, fs::WriteOptions{.keep_backup = true, .unique_temp = false});
}

// Removes one file; a file that is not there is no failure.
std::optional<std::string> remove_file(const std::filesystem::path& p) {
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return "remove " + p.string() + ": " + std::strerror(errno);
}

// Levels of objects and arrays in a value (a scalar has none), counted without recursion: the value
// may come from the page, and only a value known to be shallow is handed to the recursive writer.
bool nesting_within(const json& value, std::size_t max_levels) {
  std::vector<std::pair<const json*, std::size_t>> stack;
  if (value.is_structured()) stack.emplace_back(&value, 1);
  while (!stack.empty()) {
    auto [v, level] = stack.back();
    stack.pop_back();
    if (level > max_levels) return false;
    for (const auto& child : *v)
      if (child.is_structured()) stack.emplace_back(&child, level + 1);
  }
  return true;
}

// The same count over a document's text, before the parser sees it.
bool text_nesting_within(std::string_view text, std::size_t max_levels) {
  std::size_t level = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++level > max_levels) return false;
    } else if ((c == '}' || c == ']') && level > 0) {
      --level;
    }
  }
  return true;
}

// One member as the file holds it, without the indent before it: `"name": value`, the value's inner
// lines one level deeper than `dump(2)` puts them.
std::expected<std::string, std::string> member_text(std::string_view name, const json& value) {
  try {
    std::string head = json(name).dump();
    std::string body = value.dump(2);
    std::size_t breaks = static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n'));
    std::string out;
    out.reserve(head.size() + 2 + body.size() + 2 * breaks);
    out += head;
    out += ": ";
    std::size_t from = 0;
    for (std::size_t nl; (nl = body.find('\n', from)) != std::string::npos; from = nl + 1) {
      out.append(body, from, nl + 1 - from);
      out += "  ";
    }
    out.append(body, from);
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("serialize: ") + e.what());
  }
}

std::string too_large(std::string_view what, std::size_t bytes, std::size_t limit) {
  return "store: " + std::string(what) + " would take " + std::to_string(bytes) + " bytes, more than the limit of " +
         std::to_string(limit);
}

}  // namespace

// The file's text: "{", each member on a line of its own after two spaces with a comma between two,
// "\n}"; "{}" with no members. A change splices its member's text in place, moving the bytes after it.
class StoreFileText {
 public:
  static std::expected<StoreFileText, std::string> of(const json& content) {
    StoreFileText t;
    if (content.empty()) return t;
    t.bytes_ = "{";
    for (const auto& [name, value] : content.items()) {  // in the content's sorted order
      auto text = member_text(name, value);
      if (!text) return std::unexpected(text.error());
      t.bytes_ += t.slots_.empty() ? "\n  " : ",\n  ";
      t.slots_.push_back({name, t.bytes_.size(), text->size()});
      t.bytes_ += *text;
    }
    t.bytes_ += "\n}";
    return t;
  }

  const std::string& bytes() const { return bytes_; }

  // The file's size once the member `name` holds `text`, or is gone when `text` is null.
  std::size_t size_with(std::string_view name, const std::string* text) const {
    auto it = find(name);
    bool present = it != slots_.end() && it->name == name;
    if (present && text) return bytes_.size() - it->size + text->size();
    if (present) return bytes_.size() - it->size - 4;  // the member and one ",\n  " (or "\n  " and "\n")
    if (text) return bytes_.size() + text->size() + 4;
    return bytes_.size();
  }

  // Makes the member `name` hold `text`, or removes it when there is none; answers what it held.
  std::optional<std::string> put(std::string_view name, std::optional<std::string> text) {
    auto it = find(name);
    bool present = it != slots_.end() && it->name == name;
    std::optional<std::string> previous;
    if (present) previous = bytes_.substr(it->begin, it->size);
    if (present && text) {
      bytes_.replace(it->begin, it->size, *text);
      auto delta = static_cast<std::ptrdiff_t>(text->size()) - static_cast<std::ptrdiff_t>(it->size);
      it->size = text->size();
      shift(it + 1, delta);
    } else if (present && slots_.size() == 1) {
      bytes_ = "{}";
      slots_.clear();
    } else if (present) {
      // The member with the separator after it, or for the last one the separator before it.
      bool last = it + 1 == slots_.end();
      std::size_t from = last ? (it - 1)->begin + (it - 1)->size : it->begin;
      std::size_t to = last ? it->begin + it->size : (it + 1)->begin;
      bytes_.erase(from, to - from);
      shift(slots_.erase(it), -static_cast<std::ptrdiff_t>(to - from));
    } else if (text && slots_.empty()) {
      bytes_ = "{\n  " + *text + "\n}";
      slots_.push_back({std::string(name), 4, text->size()});
    } else if (text && it != slots_.end()) {
      std::size_t at = it->begin;
      bytes_.insert(at, *text + ",\n  ");
      shift(it, static_cast<std::ptrdiff_t>(text->size() + 4));
      slots_.insert(it, {std::string(name), at, text->size()});
    } else if (text) {
      std::size_t at = slots_.back().begin + slots_.back().size;
      bytes_.insert(at, ",\n  " + *text);
      slots_.push_back({std::string(name), at + 4, text->size()});
    }
    return previous;
  }

 private:
  struct Slot {
    std::string name;
    std::size_t begin = 0;  // where the member's text starts in `bytes_`
    std::size_t size = 0;
  };
  std::vector<Slot>::const_iterator find(std::string_view name) const {
    return std::lower_bound(slots_.begin(), slots_.end(), name,
                            [](const Slot& s, std::string_view n) { return std::string_view(s.name) < n; });
  }
  std::vector<Slot>::iterator find(std::string_view name) {
    return slots_.begin() + (static_cast<const StoreFileText*>(this)->find(name) - slots_.cbegin());
  }
  void shift(std::vector<Slot>::iterator from, std::ptrdiff_t delta) {
    for (; from != slots_.end(); ++from)
      from->begin = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(from->begin) + delta);
  }

  std::string bytes_ = "{}";
  std::vector<Slot> slots_;  // sorted by name, as the content's members are
};

namespace {

// The bytes of a whole content within the limits; the recovery and the migration write through it.
std::expected<std::string, std::string> bounded_file_bytes(const json& content, const StoreLimits& limits) {
  if (!nesting_within(content, limits.depth))
    return std::unexpected("store: the file would nest deeper than " + std::to_string(limits.depth) + " levels");
  auto text = StoreFileText::of(content);
  if (!text) return std::unexpected(text.error());
  if (text->bytes().size() > limits.file_bytes)
    return std::unexpected(too_large("the file", text->bytes().size(), limits.file_bytes));
  return text->bytes();
}

}  // namespace

bool is_valid_profile_id(std::string_view id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

StoreRoute route_store_key(std::string_view key) {
  for (const auto& p : kProfilePrefixes) {
    if (!key.starts_with(p.prefix)) continue;
    std::string_view id = key.substr(p.prefix.size());
    if (is_valid_profile_id(id)) return {"profiles/" + std::string(id) + ".json", std::string(p.name)};
  }
  return {std::string(kGlobalFile), std::string(key)};
}

std::expected<std::string, std::string> serialize_store_content(const json& content) {
  auto text = StoreFileText::of(content);
  if (!text) return std::unexpected(text.error());
  return text->bytes();
}

std::optional<json> read_store_file(const std::filesystem::path& path, const StoreLimits& limits) {
  auto text = fs::read_file(path, limits.file_bytes);
  if (!text) return std::nullopt;
  // The JSON reader would skip a byte-order mark; the format has none.
  if (std::string_view(*text).starts_with(kBom)) return std::nullopt;
  if (!text_nesting_within(*text, limits.depth)) return std::nullopt;
  json value = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

AppStore::AppStore(std::filesystem::path store_dir, StoreLimits limits)
    : dir_(std::move(store_dir)), limits_(limits) {}

json AppStore::load(const std::string& file) {
  auto path = dir_ / file;
  if (auto content = read_store_file(path, limits_)) return std::move(*content);
  if (auto content = read_store_file(with_suffix(path, ".bak"), limits_)) {
    log::line("[appstore] " + file + ": principal ilegível — recuperado do .bak");
    // Best effort: when this fails the next change of the file writes it anyway.
    if (auto bytes = bounded_file_bytes(*content, limits_)) (void)write_store_bytes(path, *bytes);
    return std::move(*content);
  }
  return json::object();
}

AppStore::Locked AppStore::acquire(const std::string& file) {
  for (;;) {
    std::shared_ptr<File> entry;
    {
      std::lock_guard l(files_mutex_);
      auto& slot = files_[file];
      if (!slot) slot = std::make_shared<File>();
      entry = slot;
    }
    std::unique_lock lock(entry->mutex);
    if (entry->dropped) continue;  // deleted while we waited: the map holds a fresh entry now
    if (!entry->loaded) {
      entry->content = load(file);
      entry->loaded = true;
    }
    return {std::move(entry), std::move(lock)};
  }
}

AppStore::File::File() = default;
AppStore::File::~File() = default;

StoreResult AppStore::change(const StoreRoute& route, std::optional<json> value) {
  std::shared_ptr<File> f = acquire(route.file).file;  // loaded; the lock ends with the temporary
  if (!f->text) {
    auto built = StoreFileText::of(f->content);
    if (!built) return std::unexpected(built.error());
    f->text = std::make_unique<StoreFileText>(std::move(*built));
  }
  StoreFileText& file_text = *f->text;

  std::optional<std::string> text;
  if (value) {
    if (!nesting_within(*value, limits_.depth - 1))
      return std::unexpected("store: the value would nest deeper than " + std::to_string(limits_.depth) +
                             " levels in its file");
    auto t = member_text(route.name, *value);
    if (!t) return std::unexpected(t.error());
    if (t->size() > limits_.value_bytes) return std::unexpected(too_large("the value", t->size(), limits_.value_bytes));
    text = std::move(*t);
  }
  std::size_t size = file_text.size_with(route.name, text ? &*text : nullptr);
  if (size > limits_.file_bytes) return std::unexpected(too_large("the file", size, limits_.file_bytes));

  // The old text comes back when the write fails.
  auto previous = file_text.put(route.name, std::move(text));
  auto written = write_store_bytes(dir_ / route.file, file_text.bytes());
  if (!written) {
    file_text.put(route.name, std::move(previous));
    return written;
  }
  std::lock_guard l(f->mutex);
  if (value)
    f->content[route.name] = std::move(*value);
  else
    f->content.erase(route.name);
  return {};
}

StoreResult AppStore::drop_profile(const std::string& file) {
  // The entry stays locked while the files go, so a read arriving meanwhile cannot load the old
  // content again and keep it in memory after the file is gone.
  std::shared_ptr<File> entry;
  std::unique_lock<std::mutex> lock;
  for (;;) {
    {
      std::lock_guard l(files_mutex_);
      auto& slot = files_[file];
      if (!slot) slot = std::make_shared<File>();
      entry = slot;
    }
    lock = std::unique_lock(entry->mutex);
    if (!entry->dropped) break;
  }
  auto path = dir_ / file;
  std::optional<std::string> failure;
  for (auto p : {path, with_suffix(path, ".bak"), with_suffix(path, ".tmp")})
    if (auto err = remove_file(p); err && !failure) failure = std::move(err);
  entry->dropped = true;
  entry->content = json::object();
  entry->text.reset();
  {
    std::lock_guard l(files_mutex_);
    auto it = files_.find(file);
    if (it != files_.end() && it->second == entry) files_.erase(it);
  }
  lock.unlock();
  (void)fs::fsync_dir(path.parent_path());
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

namespace {
// Runs a job and hands its result on; nothing thrown leaves the lane.
void run_job(const std::function<StoreResult()>& job, const StoreDone& done) {
  StoreResult r;
  try {
    r = job();
  } catch (const std::exception& e) {
    r = std::unexpected(std::string("store: ") + e.what());
  }
  if (!done) return;
  try {
    done(std::move(r));
  } catch (const std::exception& e) {
    log::line(std::string("[appstore] resposta falhou: ") + e.what());
  }
}
}  // namespace

void AppStore::queue(Job job, StoreDone done) {
  {
    std::lock_guard l(lane_mutex_);
    // Each queued change keeps its store alive until it has run.
    lane_.push_back([self = weak_from_this().lock(), job = std::move(job), done = std::move(done)] {
      run_job(job, done);
    });
    if (lane_busy_) return;
    lane_busy_ = true;
  }
  drain_on_pool();
}

void AppStore::drain_on_pool() {
  boost::asio::post(runtime::blocking_pool(),
                    [this, self = weak_from_this().lock()] { drain([] { return false; }); });
}

void AppStore::drain(const std::function<bool()>& stop) {
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard l(lane_mutex_);
      if (lane_.empty()) {
        lane_busy_ = false;
        return;
      }
      if (stop()) break;
      next = std::move(lane_.front());
      lane_.pop_front();
    }
    next();
  }
  drain_on_pool();  // the waiting caller has its answer; the pool runs the rest
}

StoreResult AppStore::run_queued(Job job) {
  // Shared with the job, which may still be inside set_value when this caller wakes and returns.
  auto finished = std::make_shared<std::promise<StoreResult>>();
  auto answer = finished->get_future();
  bool run_here = false;
  {
    std::lock_guard l(lane_mutex_);
    lane_.push_back([job = std::move(job), finished] {
      run_job(job, [&](StoreResult r) { finished->set_value(std::move(r)); });
    });
    run_here = !lane_busy_;
    lane_busy_ = true;
  }
  if (run_here) drain([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return answer.get();
}

std::shared_ptr<AppStore> new_app_store(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir / "store" / "profiles", ec);  // a failure is ignored
  return std::make_shared<AppStore>(data_dir / "store");
}

std::optional<json> store_get(AppStore& store, std::string_view key) {
  auto route = route_store_key(key);
  auto held = store.acquire(route.file);
  const json& content = held.file->content;
  auto it = content.find(route.name);
  if (it == content.end()) return std::nullopt;
  return *it;
}

namespace {
// Completes an awaiting task on its own executor with the store's result.
template <class Start>
runtime::awaitable<StoreResult> await_store(Start start) {
  namespace asio = boost::asio;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(StoreResult)>(
      [](auto handler, Start start) {
        auto ex = asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        start([ex, h](StoreResult r) {
          asio::post(ex, [h, r = std::move(r)]() mutable { std::move(*h)(std::move(r)); });
        });
      },
      asio::use_awaitable, std::move(start));
}
}  // namespace

void store_set(AppStore& store, std::string_view key, json value, StoreDone done) {
  store.queue([&store, route = route_store_key(key), value = std::move(value)]() mutable {
    return store.change(route, std::move(value));
  }, std::move(done));
}

runtime::awaitable<StoreResult> store_set_async(AppStore& store, std::string key, json value) {
  return await_store([&store, key = std::move(key), value = std::move(value)](StoreDone done) mutable {
    store_set(store, key, std::move(value), std::move(done));
  });
}

StoreResult store_set(AppStore& store, std::string_view key, json value) {
  return store.run_queued([&store, route = route_store_key(key), value = std::move(value)]() mutable {
    return store.change(route, std::move(value));
  });
}

void store_delete(AppStore& store, std::string_view key, StoreDone done) {
  store.queue([&store, route = route_store_key(key)] { return store.change(route, std::nullopt); }, std::move(done));
}

StoreResult store_delete(AppStore& store, std::string_view key) {
  return store.run_queued([&store, route = route_store_key(key)] { return store.change(route, std::nullopt); });
}

void delete_profile_store(AppStore& store, std::string_view profile_id, StoreDone done) {
  if (!is_valid_profile_id(profile_id)) {
    if (done) done(std::unexpected(std::string(kInvalidProfileIdText)));
    return;
  }
  store.queue([&store, file = "profiles/" + std::string(profile_id) + ".json"] { return store.drop_profile(file); },
              std::move(done));
}

runtime::awaitable<StoreResult> delete_profile_store_async(AppStore& store, std::string profile_id) {
  return await_store([&store, id = std::move(profile_id)](StoreDone done) {
    delete_profile_store(store, id, std::move(done));
  });
}

StoreResult delete_profile_store(AppStore& store, std::string_view profile_id) {
  if (!is_valid_profile_id(profile_id)) return std::unexpected(std::string(kInvalidProfileIdText));
  return store.run_queued(
      [&store, file = "profiles/" + std::string(profile_id) + ".json"] { return store.drop_profile(file); });
}

std::optional<std::string> active_profile_game(AppStore& store) {
  auto profiles = store_get(store, "profiles");
  if (!profiles || !profiles->is_object()) return std::nullopt;
  auto list = profiles->find("list");
  if (list == profiles->end() || !list->is_array()) return std::nullopt;
  const json* chosen = nullptr;
  auto active = profiles->find("activeId");
  if (active != profiles->end() && active->is_string()) {
    for (const auto& p : *list) {
      if (!p.is_object()) continue;
      auto id = p.find("id");
      if (id != p.end() && id->is_string() && *id == *active) {
        chosen = &p;
        break;
      }
    }
  }
  if (!chosen && !list->empty()) chosen = &list->front();
  if (!chosen || !chosen->is_object()) return std::nullopt;
  auto game = chosen->find("game");
  if (game == chosen->end() || !game->is_string()) return std::nullopt;
  return game->get<std::string>();
}

bool migrate_legacy_store(AppStore& store, const std::filesystem::path& legacy_file) {
  std::error_code ec;
  if (std::filesystem::exists(store.dir_ / kGlobalFile, ec)) return false;
  auto legacy = read_store_file(legacy_file, store.limits_);
  if (!legacy) return false;

  std::map<std::string, json> groups;
  for (auto& [key, value] : legacy->items()) {
    auto route = route_store_key(key);
    auto& group = groups[route.file];
    if (group.is_null()) group = json::object();
    group[route.name] = std::move(value);
  }
  // "global.json" is always written, so the migration cannot run a second time.
  if (!groups.contains(std::string(kGlobalFile))) groups[std::string(kGlobalFile)] = json::object();

  for (auto& [file, content] : groups) {
    std::shared_ptr<AppStore::File> entry;
    {
      std::lock_guard l(store.files_mutex_);
      auto& slot = store.files_[file];
      if (!slot) slot = std::make_shared<AppStore::File>();
      entry = slot;
    }
    std::lock_guard lock(entry->mutex);
    auto bytes = bounded_file_bytes(content, store.limits_);
    if (bytes && write_store_bytes(store.dir_ / file, *bytes)) {
      entry->content = std::move(content);
      entry->loaded = true;
      entry->text.reset();
    }
  }
  std::filesystem::rename(legacy_file, with_suffix(legacy_file, ".migrated"), ec);  // a failure is ignored
  return true;
}

}  // namespace brimo
