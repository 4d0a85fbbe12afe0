/*
 * Finds, downloads and installs a newer version of the program. A check asks the configured
 * endpoints in turn and files a newer offer under a fresh rid; download and install take that rid
 * to find the offer again. The package goes to a private folder while it is hashed, must match the
 * configured key's signature, and is later copied beside the executable, verified again and
 * renamed over it. The busy_ flag admits one download or install at a time, and m_ guards the
 * pending offers. The last part binds these steps to the page's commands.
 */
#include "shell/updater.hpp"
// g++ 12 misreads the coroutine frames of Asio awaitables as a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/minisign.hpp"
#include "core/strict_json.hpp"
#include "core/url.hpp"
#include "shell/bridge.hpp"

namespace brimo::shell {

namespace {

constexpr std::size_t kMaxVersionText = 64;
constexpr std::size_t kMaxNotes = 16u << 10;
constexpr std::size_t kMaxUrl = 8u << 10;
constexpr std::size_t kKeptChecks = 4;
// Progress events are gathered to about this many bytes, so a fast download does not flood the page.
constexpr std::uint64_t kProgressStep = 256u << 10;

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // empty: a release, which is later than any of its pre-releases
};

// Takes the leading digits off s and leaves s as it was on failure. No digit, a sign or a number
// beyond 64 bits fails.
bool read_number(std::string_view& s, std::uint64_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p == s.data()) return false;
  s.remove_prefix(static_cast<std::size_t>(p - s.data()));
  return true;
}

// All three numbers are required. "v1.4.0-beta.2+77" gives 1, 4, 0 and the pre-release "beta.2";
// "1.4" and "1.4.0-" are refused.
std::optional<Version> parse_version(std::string_view s) {
  if (s.size() > kMaxVersionText) return std::nullopt;
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  Version v;
  if (!read_number(s, v.major) || s.empty() || s.front() != '.') return std::nullopt;
  s.remove_prefix(1);
  if (!read_number(s, v.minor) || s.empty() || s.front() != '.') return std::nullopt;
  s.remove_prefix(1);
  if (!read_number(s, v.patch)) return std::nullopt;
  // Cut before looking for the dash, so a dash inside the build data, as in "1.0.0+a-b", does not
  // start a pre-release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);  // build data is ignored
  if (!s.empty()) {
    if (s.front() != '-' || s.size() == 1) return std::nullopt;
    v.pre = std::string(s.substr(1));
  }
  return v;
}

// Pre-release order: identifiers compared in turn, numbers by value and before words.
int compare_pre(std::string_view a, std::string_view b) {
  // For "beta.2" and "beta.10" the first identifiers are equal, then 2 < 10 gives -1, where a text
  // comparison would put "10" first.
  while (!a.empty() && !b.empty()) {
    auto da = a.find('.'), db = b.find('.');
    std::string_view ia = a.substr(0, da), ib = b.substr(0, db);
    std::uint64_t na = 0, nb = 0;
    // Counts as a number only when the digits reach the identifier's end, so "2a" is compared as a
    // word.
    bool num_a = !ia.empty() && std::from_chars(ia.data(), ia.data() + ia.size(), na).ptr == ia.data() + ia.size();
    bool num_b = !ib.empty() && std::from_chars(ib.data(), ib.data() + ib.size(), nb).ptr == ib.data() + ib.size();
    int c = 0;
    if (num_a && num_b) c = na < nb ? -1 : (na > nb ? 1 : 0);
    else if (num_a) c = -1;
    else if (num_b) c = 1;
    else c = ia.compare(ib) < 0 ? -1 : (ia.compare(ib) > 0 ? 1 : 0);
    if (c != 0) return c;
    a = da == std::string_view::npos ? std::string_view() : a.substr(da + 1);
    b = db == std::string_view::npos ? std::string_view() : b.substr(db + 1);
  }
  if (a.empty() && b.empty()) return 0;
  // All shared identifiers were equal, so the shorter text is earlier: "beta" comes before
  // "beta.1".
  return a.empty() ? -1 : 1;
}

std::string replace_all(std::string s, std::string_view what, std::string_view with) {
  // The search goes on behind the inserted text, so a replacement that contains the pattern is not
  // expanded again and the loop ends.
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
  return s;
}

// A missing member, one of another type and one longer than max bytes look the same to the caller.
std::optional<std::string> text_member(const ordered_json& o, const char* key, std::size_t max) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  auto s = it->get<std::string>();
  if (s.size() > max) return std::nullopt;
  return s;
}

// A package address: https anywhere, plain http only to this device.
std::expected<std::string, std::string> package_url(std::string_view text) {
  auto u = url::parse_web_url(text);
  if (!u) return std::unexpected("the update's package address is not valid: " + u.error());
  if (u->has_credentials) return std::unexpected(std::string("the update's package address carries credentials"));
  if (u->scheme != "https" && !(u->scheme == "http" && url::is_loopback_host(u->host)))
    return std::unexpected(std::string("the update's package address must be https"));
  // Hands on the parsed address in serialized form, so the request uses the address as it was
  // understood here.
  return u->serialized();
}

// Reads errno, so it has to be called before anything else can change it.
std::string errno_text(const std::string& what, const std::filesystem::path& p) {
  return what + " " + p.string() + ": " + std::strerror(errno);
}

// Creates the private folder packages wait in.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // Only the parents are made here. The folder itself comes from mkdir, so that it gets mode 0700.
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("could not create", dir));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link standing in the folder's place fails the
  // directory test.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text("could not open", dir));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected("the update folder " + dir.string() + " is not a folder of this user");
  return {};
}

// A fresh file of a unique name in `dir`, opened for writing; its path and descriptor.
std::expected<std::pair<std::filesystem::path, int>, std::string> unique_file(const std::filesystem::path& dir,
                                                                             const std::string& prefix) {
  std::string templ = (dir / (prefix + "XXXXXX")).string();
  // mkostemp puts the final name into templ itself and creates the file with mode 0600. The caller
  // has to close the descriptor and remove the file.
  int fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("could not create a file in", dir));
  return std::pair{std::filesystem::path(templ), fd};
}

// write may take only part of the bytes, so the loop goes on with the rest. A result of zero
// counts as failure, since repeating it might never end.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Verification {
  minisign::PublicKey key;
  minisign::Signature sig;
};

// Runs before a download starts, so an unreadable key or signature costs no transfer, and again
// before an install.
std::expected<Verification, std::string> verification_of(const UpdaterSettings& s, const std::string& signature) {
  if (s.pubkey.empty()) return std::unexpected(std::string("updates are off: no update signature key is configured"));
  auto key = minisign::parse_public_key_base64(s.pubkey);
  if (!key) return std::unexpected("the configured update key cannot be read: " + key.error());
  auto sig = minisign::parse_signature_base64(signature);
  if (!sig) return std::unexpected("the update's signature cannot be read: " + sig.error());
  return Verification{*key, *sig};
}

}  // namespace

// Nothing when either text is not a version. With equal numbers a release beats a pre-release, so
// "1.2.0" is newer than "1.2.0-rc.1"; equal versions give false.
std::optional<bool> version_newer(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  if (va->major != vb->major) return va->major > vb->major;
  if (va->minor != vb->minor) return va->minor > vb->minor;
  if (va->patch != vb->patch) return va->patch > vb->patch;
  if (va->pre.empty() != vb->pre.empty()) return va->pre.empty();
  return compare_pre(va->pre, vb->pre) > 0;
}

ordered_json UpdateInfo::to_json() const {
  ordered_json j = ordered_json::object();
  // The page sends this number back to name the update it wants downloaded or installed.
  j["rid"] = rid;
  j["currentVersion"] = current_version;
  j["version"] = version;
  j["date"] = date.empty() ? ordered_json(nullptr) : ordered_json(date);
  j["body"] = body.empty() ? ordered_json(nullptr) : ordered_json(body);
  j["rawJson"] = raw;
  return j;
}

std::expected<UpdateInfo, std::string> read_update_answer(std::string_view body, std::string_view platform_key) {
  strict_json::Options opts;
  opts.max_depth = 8;
  auto doc = strict_json::parse(body, opts);
  if (!doc) return std::unexpected("the update answer is not valid JSON: " + doc.error());
  if (!doc->is_object()) return std::unexpected(std::string("the update answer is not an object"));
  UpdateInfo info;
  auto version = text_member(*doc, "version", kMaxVersionText);
  if (!version || !parse_version(*version)) return std::unexpected(std::string("the update answer has no valid version"));
  info.version = *version;
  // Notes may be missing or null, but notes of another type or too long refuse the whole answer.
  // An unusable date below is merely left out.
  if (auto it = doc->find("notes"); it != doc->end() && !it->is_null()) {
    auto notes = text_member(*doc, "notes", kMaxNotes);
    if (!notes) return std::unexpected(std::string("the update's notes are not a text of at most 16 KiB"));
    info.body = *notes;
  }
  if (auto date = text_member(*doc, "pub_date", 64)) info.date = *date;
  // The address and signature stand either at the top level or, when "platforms" exists, in the
  // entry for this platform; then there is no falling back to the top level. Target "linux" and
  // arch "x86_64" look for "linux-x86_64".
  const ordered_json* where = &*doc;
  if (auto p = doc->find("platforms"); p != doc->end()) {
    if (!p->is_object()) return std::unexpected(std::string("the update's platforms are not an object"));
    auto entry = p->find(std::string(platform_key));
    if (entry == p->end() || !entry->is_object())
      return std::unexpected("the update offers no package for " + std::string(platform_key));
    where = &*entry;
  }
  auto address = text_member(*where, "url", kMaxUrl);
  auto signature = text_member(*where, "signature", 4096);
  if (!address || !signature) return std::unexpected(std::string("the update answer has no package address or signature"));
  auto u = package_url(*address);
  if (!u) return std::unexpected(u.error());
  info.url = *u;
  info.signature = *signature;
  // Moved last, because where points into the document until the address and signature are read.
  info.raw = std::move(*doc);
  return info;
}

// The values are percent-encoded, so their characters cannot change the structure of the address
// they are put into.
std::string Updater::endpoint_url(const std::string& endpoint) const {
  std::string u = replace_all(endpoint, "{{target}}", url::percent_encode(settings_.target));
  u = replace_all(std::move(u), "{{arch}}", url::percent_encode(settings_.arch));
  return replace_all(std::move(u), "{{current_version}}", url::percent_encode(settings_.current_version));
}

// Returns a copy, because the entry can be dropped by a later check while a download is suspended
// and m_ is not held.
std::optional<Updater::Pending> Updater::pending(std::int64_t rid) {
  std::lock_guard l(m_);
  auto it = pending_.find(rid);
  if (it == pending_.end()) return std::nullopt;
  return it->second;
}

// The caller holds m_. Rids are handed out in rising order and begin() is taken as the oldest, so
// the fifth pending offer pushes out the first.
void Updater::keep_latest_checks() {
  // Older checks (and their downloaded packages) go; the page only ever acts on its latest.
  while (pending_.size() > kKeptChecks) {
    auto oldest = pending_.begin();
    if (oldest->second.package) ::unlink(oldest->second.package->c_str());
    pending_.erase(oldest);
  }
}

// An unreachable endpoint, or one that answers with a status other than 200 or 204, passes the
// turn to the next. The first 200 or 204 settles the matter, even if its body then proves
// unusable. When all endpoints fail, the last error is reported.
runtime::awaitable<std::expected<std::optional<UpdateInfo>, std::string>> Updater::check() {
  using Answer = std::expected<std::optional<UpdateInfo>, std::string>;
  if (settings_.pubkey.empty()) co_return Answer(std::unexpect, "updates are off: no update signature key is configured");
  std::string last_error = "no update endpoint is configured";
  for (const auto& endpoint : settings_.endpoints) {
    http::HttpRequest req;
    req.url = endpoint_url(endpoint);
    req.headers.emplace_back("Accept", "application/json");
    req.timeout = std::chrono::seconds(30);
    req.max_bytes = settings_.max_answer_bytes;
    req.ca_file = settings_.ca_file;
    req.connect_to = settings_.connect_to;
    auto res = co_await client_->send(std::move(req));
    if (!res) {
      last_error = "the update server could not be reached: " + res.error().message;
      continue;
    }
    // No content is the server's way of saying that there is no update.
    if (res->status == 204) co_return Answer(std::nullopt);
    if (res->status != 200) {
      last_error = "the update server answered " + http::status_text(res->status);
      continue;
    }
    auto info = read_update_answer(res->body, settings_.target + "-" + settings_.arch);
    if (!info) co_return Answer(std::unexpect, info.error());
    auto newer = version_newer(info->version, settings_.current_version);
    // The same or an older version ends as "no update", and so does a running version that cannot
    // be parsed.
    if (!newer || !*newer) co_return Answer(std::nullopt);
    info->current_version = settings_.current_version;
    {
      std::lock_guard l(m_);
      // Set before the offer is copied into pending_, so the stored copy and the one returned
      // carry the same rid.
      info->rid = next_rid_++;
      pending_[info->rid] = Pending{*info, std::nullopt};
      keep_latest_checks();
    }
    co_return Answer(std::move(*info));
  }
  co_return Answer(std::unexpect, last_error);
}

namespace {

// One download's file, hash and progress, shared by the transfer's callbacks.
struct DownloadSink {
  int fd = -1;
  std::filesystem::path path;
  minisign::Blake2b512 hash;
  UpdateEvent on_event;
  // Bytes written since the last Progress event.
  std::uint64_t unreported = 0;
  bool write_failed = false;
  // Stays 0 until a response arrives, which tells a failed connection from a refused request.
  long status = 0;

  void progress(bool flush) {
    // With chunks of 100 KiB the third brings the sum to 300 KiB, past the step of 256 KiB, and
    // one event reports 307200 bytes. The page has to add the events up; flush sends a remainder
    // below the step.
    if (unreported == 0 || (!flush && unreported < kProgressStep)) return;
    ordered_json data = ordered_json::object();
    data["chunkLength"] = unreported;
    unreported = 0;
    if (on_event) on_event("Progress", data);
  }
};

struct BusyGuard {
  std::atomic<bool>& flag;
  ~BusyGuard() { flag = false; }
};

}  // namespace

// Settles what can fail cheaply first, then streams the package into a new file, and records that
// file in the pending offer only once its signature holds.
runtime::awaitable<std::expected<void, std::string>> Updater::download(std::int64_t rid, UpdateEvent on_event) {
  using Result = std::expected<void, std::string>;
  auto p = pending(rid);
  if (!p) co_return Result(std::unexpect, "no such update: check for updates again");
  auto verification = verification_of(settings_, p->info.signature);
  if (!verification) co_return Result(std::unexpect, verification.error());
  // exchange sets the flag and returns its old value in one step. The guard is made only after
  // this succeeds; otherwise a refused call would clear the flag of the one still running. It then
  // resets the flag at whichever co_return is taken.
  if (busy_.exchange(true)) co_return Result(std::unexpect, "an update is already being downloaded or installed");
  BusyGuard guard{busy_};
  if (auto made = make_private_dir(settings_.work_dir); !made) co_return Result(std::unexpect, made.error());
  auto file = unique_file(settings_.work_dir, "package-");
  if (!file) co_return Result(std::unexpect, file.error());

  auto sink = std::make_shared<DownloadSink>();
  sink->path = file->first;
  // The sink does not close the descriptor itself; that happens right after the transfer.
  sink->fd = file->second;
  sink->on_event = on_event;
  http::HttpRequest req;
  req.url = p->info.url;
  req.follow_redirects = true;
  req.timeout = std::chrono::minutes(30);
  req.max_bytes = settings_.max_package_bytes;
  req.ca_file = settings_.ca_file;
  req.connect_to = settings_.connect_to;
  req.on_response = [sink](long status, const http::Headers& headers) {
    sink->status = status;
    if (status != 200) return false;
    // Stays 0 when the server names no length, so the page must take 0 as unknown.
    std::uint64_t length = 0;
    for (const auto& [name, value] : headers)
      if (strcasecmp(name.c_str(), "Content-Length") == 0) std::from_chars(value.data(), value.data() + value.size(), length);
    ordered_json data = ordered_json::object();
    data["contentLength"] = length;
    if (sink->on_event) sink->on_event("Started", data);
    return true;
  };
  req.on_chunk = [sink](std::string_view chunk) {
    if (!write_all(sink->fd, chunk)) {
      sink->write_failed = true;
      return false;
    }
    // Only bytes that reached the file are hashed, so the digest stands for what was written.
    sink->hash.update(chunk);
    sink->unreported += chunk.size();
    sink->progress(false);
    return true;
  };
  auto res = co_await client_->send(std::move(req));
  sink->progress(true);
  // Flushed before the close, but judged later, so that a more telling failure is reported first.
  bool synced = ::fsync(sink->fd) == 0;
  ::close(sink->fd);
  auto fail = [&](std::string why) {
    ::unlink(sink->path.c_str());
    return Result(std::unexpect, std::move(why));
  };
  // The failures noted by the callbacks are tested before res, so the message names the cause and
  // not just a transfer that broke off.
  if (sink->write_failed) co_return fail("could not write the update package: " + std::string(std::strerror(errno)));
  if (sink->status != 0 && sink->status != 200)
    co_return fail("the update server answered " + http::status_text(sink->status) + " for the package");
  if (!res) {
    if (res.error().kind == http::ErrorKind::TooLarge)
      co_return fail("the update package is larger than " + std::to_string(settings_.max_package_bytes >> 20) + " MiB");
    co_return fail("the update package could not be downloaded: " + res.error().message);
  }
  if (!synced) co_return fail("could not write the update package: " + std::string(std::strerror(errno)));
  // Uses the digest gathered during the transfer, so the package is not read a second time.
  if (auto ok = minisign::verify_digest(verification->key, verification->sig, sink->hash.finish()); !ok)
    co_return fail("the update package failed its signature check: " + ok.error());
  if (on_event) on_event("Finished", ordered_json::object());
  {
    std::lock_guard l(m_);
    // Looked up again, because newer checks may have dropped the offer during the transfer; the
    // new file is then removed. A repeated download replaces the earlier package.
    auto it = pending_.find(rid);
    if (it == pending_.end()) co_return fail("no such update: check for updates again");
    if (it->second.package) ::unlink(it->second.package->c_str());
    it->second.package = sink->path;
  }
  co_return Result();
}

// Does blocking file work, so install runs it through runtime::blocking and holds busy_ meanwhile.
// Until the rename the old program is untouched, and a failure up to then leaves the offer pending
// for another try.
std::expected<std::filesystem::path, std::string> Updater::install_now(std::int64_t rid) {
  auto p = pending(rid);
  if (!p) return std::unexpected(std::string("no such update: check for updates again"));
  if (!p->package) return std::unexpected(std::string("the update has not been downloaded"));
  auto verification = verification_of(settings_, p->info.signature);
  if (!verification) return std::unexpected(verification.error());
  const auto& target = settings_.executable;
  if (hooks_.managed_reason)
    if (auto why = hooks_.managed_reason(target)) return std::unexpected(*why);
  auto dir = target.parent_path();
  // Replacing a file by rename needs write permission on its folder, not on the file.
  if (::access(dir.c_str(), W_OK) != 0)
    return std::unexpected("Brimo cannot replace its own program: " + errno_text("no right to write", dir));

  // The package is copied beside the executable, checked again there (what is renamed into place is
  // exactly what was verified), and renamed over it in one step.
  int in = ::open(p->package->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return std::unexpected(errno_text("could not open", *p->package));
  // Created in the target's own folder because rename cannot cross file systems. For a program
  // called "app" the name is ".app.update-" and six more characters.
  auto out = unique_file(dir, "." + target.filename().string() + ".update-");
  if (!out) {
    ::close(in);
    return std::unexpected(out.error());
  }
  auto [copy, fd] = *out;
  // The failures after the copy loop go through here, so no partial copy stays beside the program.
  auto abandon = [&, copy = copy](std::string why) {
    ::unlink(copy.c_str());
    return std::unexpected(std::move(why));
  };
  std::vector<char> buf(1 << 20);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!write_all(fd, std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  // mkostemp gave the copy mode 0600, so it needs the execute bits. Its contents are flushed
  // before the rename, so a crash cannot leave the program's name on an incomplete file.
  if (ok) ok = ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
  // Saved because close may change errno before the message is built.
  int copy_errno = errno;
  ::close(fd);
  if (!ok) return abandon("could not copy the update into " + dir.string() + ": " + std::strerror(copy_errno));
  if (auto v = minisign::verify_file(verification->key, verification->sig, copy); !v)
    return abandon("the update package failed its signature check: " + v.error());
  // The running process keeps using the old file, which lives on without a name. errno_text is
  // evaluated before abandon removes the copy, so it still sees the rename's error.
  if (::rename(copy.c_str(), target.c_str()) != 0) return abandon(errno_text("could not replace", target));
  // The new program is already in place, so a failed flush of the folder is logged and the install
  // still counts as done.
  if (auto synced = fs::fsync_dir(dir); !synced) log::line("[update] " + synced.error());
  ::unlink(p->package->c_str());
  {
    std::lock_guard l(m_);
    // The rid is spent: installing it again answers "no such update".
    pending_.erase(rid);
  }
  log::line("[update] installed version " + p->info.version + " into " + target.string());
  return target;
}

runtime::awaitable<std::expected<std::filesystem::path, std::string>> Updater::install(std::int64_t rid) {
  using Result = std::expected<std::filesystem::path, std::string>;
  if (busy_.exchange(true)) co_return Result(std::unexpect, "an update is already being downloaded or installed");
  BusyGuard guard{busy_};
  // Shared ownership keeps the updater alive for as long as the blocking work runs.
  auto self = shared_from_this();
  auto installed = co_await runtime::blocking([self, rid] { return self->install_now(rid); });
  co_return installed;
}

// Leaves busy_ to download and install, which each claim it; holding it here would make both
// refuse.
runtime::awaitable<std::expected<std::filesystem::path, std::string>> Updater::download_and_install(
    std::int64_t rid, UpdateEvent on_event) {
  using Result = std::expected<std::filesystem::path, std::string>;
  auto downloaded = co_await download(rid, std::move(on_event));
  if (!downloaded) co_return Result(std::unexpect, downloaded.error());
  co_return co_await install(rid);
}

void Updater::restart(const std::filesystem::path& installed) {
  if (hooks_.restart) hooks_.restart(installed);
}

namespace {

// Accepts only a JSON integer: 3 passes, while 3.0 and "3" count as missing.
std::optional<std::int64_t> rid_arg(const json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

CommandResult void_result(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return ordered_json(nullptr);
}

// Answers with an error text, null when there is no update, or the offer as an object. The
// parameters are taken by value because the coroutine outlives the handler that spawns it.
runtime::awaitable<void> run_check(std::shared_ptr<Updater> updater, Responder done) {
  auto r = co_await updater->check();
  if (!r) {
    done(std::unexpected(r.error()));
    co_return;
  }
  done(*r ? (*r)->to_json() : ordered_json(nullptr));
}

enum class Step { Download, Install, Both };

runtime::awaitable<void> run_step(std::shared_ptr<Updater> updater, Step step, std::int64_t rid,
                                  std::shared_ptr<WebViewWindow> window, Responder done) {
  // Holds the window by shared pointer, so it stays alive while events may still come. Each event
  // carries the rid, so the page can tell which update it belongs to.
  UpdateEvent events = [window, rid](std::string_view event, const ordered_json& data) {
    json payload = json::object();
    payload["rid"] = rid;
    payload["event"] = std::string(event);
    // Written out and parsed again to turn ordered_json into json.
    payload["data"] = json::parse(data.dump());
    if (window) window->emit("updater-progress", payload);
  };
  if (step == Step::Download) {
    auto r = co_await updater->download(rid, events);
    done(void_result(r));
    co_return;
  }
  auto installed = step == Step::Install ? co_await updater->install(rid)
                                         : co_await updater->download_and_install(rid, events);
  if (!installed) {
    done(std::unexpected(installed.error()));
    co_return;
  }
  // The page hears that the install is handed over before this process makes way for the new one.
  done(ordered_json(nullptr));
  updater->restart(*installed);
}

}  // namespace

// The handlers share ownership of the updater. Each spawns its work and returns at once; the
// answer comes later through done.
void register_updater_component(ComponentRegistry& r, std::shared_ptr<Updater> updater) {
  r.add("plugin:updater|check", [updater](AppHandle&, const std::shared_ptr<WebViewWindow>&, const json&, Responder done) {
    runtime::spawn(run_check(updater, std::move(done)), "updater check");
  });
  const std::pair<const char*, Step> steps[] = {
      {"download", Step::Download}, {"install", Step::Install}, {"download_and_install", Step::Both}};
  for (const auto& [name, step] : steps) {
    std::string key = std::string("plugin:updater|") + name;
    // key is captured by copy because the loop's string is gone by the time a command arrives.
    r.add(key, [updater, step, key](AppHandle&, const std::shared_ptr<WebViewWindow>& w, const json& a, Responder done) {
      auto rid = rid_arg(a);
      if (!rid) return done(std::unexpected("invalid args `rid` for command `" + key + "`: missing required key rid"));
      runtime::spawn(run_step(updater, step, *rid, w, std::move(done)), "updater step");
    });
  }
}

}  // namespace brimo::shell
