/*
 * Gets the catalogue for an install from the network and from a local cache file, and keeps that
 * cache up to date. load_trust_catalog drives it: read the cache, fetch the published copy, let
 * choose_trust_catalog decide, then write the cache only if the published copy won. Both copies
 * pass validate_trust_catalog before they can be chosen. A failed fetch, an unusable cache or a
 * failed cache write does not end the load while one valid catalogue is left. Shared between calls
 * are the HTTP client, built once, and the test transport, kept under a mutex.
 */
#include "trust/catalog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/ui_message.hpp"

#ifndef BRIMO_TRUST_CATALOG_URL
// The default, taken only when the build defines no address of its own.
#define BRIMO_TRUST_CATALOG_URL "https://raw.codehost.example/rivivovevo/RivivOvevoTrust/main/artifacts.json"
#endif

namespace brimo::trust {

namespace {

constexpr std::string_view kUnavailableCode = "rust.trust.catalogUnavailable";
constexpr std::string_view kUnavailableFallback =
    "The independent download security catalog is unavailable. Try again while connected to the internet.";

// For header names, which HTTP compares without regard to case. The sizes are compared first
// because std::equal with three iterators would otherwise read past a shorter b. The casts keep
// negative char values away from tolower, where they are undefined.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Text and line break go out as one string, so lines from two threads are less likely to mix.
void log_line(const std::string& line) { std::cerr << line + "\n" << std::flush; }

std::mutex g_transport_mutex;
std::optional<trust_detail::TestTransport> g_transport;

// Gives all failures of a load the same code and page text; only the cause differs.
std::string unavailable(std::string_view cause) {
  return ui_error(std::string(kUnavailableCode), std::string(kUnavailableFallback), json::object(),
                  std::string(cause));
}

}  // namespace

namespace trust_detail {
void set_test_transport(std::optional<TestTransport> transport) {
  std::lock_guard l(g_transport_mutex);
  g_transport = std::move(transport);
}
// Returns a copy made under the lock, so the caller can use it while another thread sets a new
// one.
std::optional<TestTransport> test_transport() {
  std::lock_guard l(g_transport_mutex);
#if BRIMO_TEST_HOOKS
  // Whole-app test runs point the catalogue fetch at a local HTTPS host through the environment.
  if (!g_transport) {
    // Consulted only when no transport was set in code. Both variables must be present and not
    // empty, otherwise the normal connection is used.
    const char* ca = std::getenv("BRIMO_TEST_TRUST_CA");
    const char* to = std::getenv("BRIMO_TEST_TRUST_CONNECT_TO");
    if (ca && *ca && to && *to) return TestTransport{ca, {to}};
  }
#endif
  return g_transport;
}
}  // namespace trust_detail

std::expected<std::filesystem::path, std::string> trust_cache_path(const shell::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "artifact-trust" / "artifacts.json";
}

// A missing file, a read error and invalid content all come back as no cache. Only invalid content
// is logged.
std::optional<ArtifactCatalog> read_trust_cache(const std::filesystem::path& path) {
  // Read at most one byte past the cap, without following a link at the cache's own name.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  // The extra byte makes an oversized file visible: 2,097,152 bytes pass the size check of
  // validate_trust_catalog, while a longer file yields 2,097,153 and is refused there.
  text.resize(kMaxCatalogBytes + 1);
  std::size_t got = 0;
  bool failed = false;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) return std::nullopt;
  // Cuts off the unread rest, whose zero bytes would otherwise make the JSON invalid.
  text.resize(got);
  auto c = validate_trust_catalog(text);
  if (!c) {
    log_line("[artifact-trust] ignoring invalid cache: " + c.error());
    return std::nullopt;
  }
  return std::move(*c);
}

// Writes a temporary file in the same folder and renames it over the cache. Being in one folder
// keeps the rename within one file system, so a reader finds either the old or the new content,
// not half of it.
std::expected<void, std::string> write_trust_cache(const std::filesystem::path& path,
                                                   std::string_view bytes) {
  if (!path.has_parent_path()) return std::unexpected("trust cache path has no parent");
  const auto dir = path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long ns = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // Process 42 at 1000 ns gives .artifacts.42.1000.tmp.
  const auto tmp = dir / (".artifacts." + std::to_string(::getpid()) + "." + std::to_string(ns) + ".tmp");
  // Exclusive: two writers in the same nanosecond never share a temporary file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, or the loop could spin without progress.
    if (n <= 0) {
      std::string why = n < 0 ? std::strerror(errno) : "write accepted no bytes";
      ::close(fd);
      return std::unexpected(why);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return std::unexpected(why);
  }
  ::close(fd);
  std::filesystem::rename(tmp, path, ec);
  if (!ec) {
    // Syncing the folder makes the rename itself last through a crash. It is best effort: the new
    // cache is already in place, so a failure here is not reported.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return {};
  }
  // With nothing at the path, an existing entry was not what stopped the rename, so a second try
  // is pointless. symlink_status looks at a link itself, so a dangling link still counts as
  // existing.
  std::error_code st;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, st))) {
    std::error_code ignore;
    std::filesystem::remove(tmp, ignore);
    return std::unexpected(ec.message());
  }
  std::error_code rm;
  std::filesystem::remove(path, rm);
  if (rm) return std::unexpected(rm.message());
  std::filesystem::rename(tmp, path, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

namespace {

// The outcome is kept for the life of the process, a null one included, so the caller has to test
// it.
std::shared_ptr<http::Client> catalog_client() {
  // Its own client: the catalogue host never shares connections with the services it vouches for.
  static std::shared_ptr<http::Client> client = [] {
    auto c = http::Client::create(http::Client::Options{
        .idle_timeout = std::chrono::seconds(30), .max_idle_handles = 2, .keep_connections = true});
    return c ? *c : nullptr;
  }();
  return client;
}

// Held by the coroutine and both callbacks through a shared_ptr, so it lives as long as the last
// of them.
struct FetchState {
  std::string body;
  std::string failure;  // set when a check of ours stopped the transfer
  long status = 0;
};

}  // namespace

runtime::awaitable<std::expected<RemoteCatalog, std::string>> fetch_remote_catalog() {
  auto client = catalog_client();
  if (!client) co_return std::unexpected(std::string("could not build the trust catalog HTTP client"));
  auto state = std::make_shared<FetchState>();
  http::HttpRequest req;
  req.method = "GET";
  req.url = BRIMO_TRUST_CATALOG_URL;
  req.user_agent = std::string(kCatalogUserAgent);
  req.timeout = std::chrono::seconds(30);
  req.connect_timeout = std::chrono::seconds(30);
  // Our own checks below give the texts; the client's cap only stands behind them.
  req.max_bytes = std::numeric_limits<std::uint32_t>::max();
  // A redirect therefore reaches on_response as a 3xx status and is refused there.
  req.follow_redirects = false;
  if (auto t = trust_detail::test_transport()) {
    req.ca_file = t->ca_file;
    req.connect_to = t->connect_to;
  }
  req.on_response = [state](long status, const http::Headers& headers) {
    state->status = status;
    if (status < 200 || status > 299) {
      state->failure = "trust catalog returned HTTP " + http::status_text(status);
      return false;
    }
    // Without a Content-Length the loop finds nothing and the transfer goes on; on_chunk then
    // enforces the size alone.
    for (const auto& [k, v] : headers) {
      if (!iequals(k, "content-length")) continue;
      std::uint64_t n = 0;
      // Nineteen digits at most, so stoull cannot overflow: 9,999,999,999,999,999,999 still fits
      // in 64 bits. Signs, spaces and an empty value are refused as well.
      bool digits = !v.empty() && v.size() <= 19 &&
                    std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (digits) n = std::stoull(v);
      if (!digits || n < 1 || n > kMaxCatalogBytes) {
        state->failure = "trust catalog Content-Length is invalid";
        return false;
      }
      break;
    }
    return true;
  };
  req.on_chunk = [state](std::string_view chunk) {
    std::uint64_t len = state->body.size();
    // The sum sticks at the maximum instead of wrapping to a small number. With 2,097,000 bytes
    // held, a chunk of 152 is accepted and one of 153 is refused before it is appended.
    std::uint64_t sum =
        len + chunk.size() < len ? std::numeric_limits<std::uint64_t>::max() : len + chunk.size();
    if (sum >= kMaxCatalogBytes + 1) {
      state->failure = "trust catalog exceeded the maximum size";
      return false;
    }
    state->body.append(chunk);
    return true;
  };
  auto res = co_await client->send(std::move(req));
  // Our own reason comes first, since a transfer stopped by a callback may also leave a less exact
  // error in res.
  if (!state->failure.empty()) co_return std::unexpected(state->failure);
  if (!res) co_return std::unexpected(res.error().message);
  if (!res->ok()) co_return std::unexpected("trust catalog returned HTTP " + http::status_text(res->status));
  auto catalog = validate_trust_catalog(state->body);
  if (!catalog) co_return std::unexpected(catalog.error());
  // The records own their strings, so the body can be moved out beside them. Its exact bytes are
  // what the cache will hold.
  co_return RemoteCatalog{std::move(*catalog), std::move(state->body)};
}

runtime::awaitable<std::expected<ArtifactCatalog, std::string>> load_trust_catalog(
    const shell::AppHandle& app) {
  auto path = trust_cache_path(app);
  // Without a data directory the load ends here, before any network access.
  if (!path) co_return std::unexpected(unavailable(path.error()));
  std::optional<ArtifactCatalog> cached = read_trust_cache(*path);
  std::optional<RemoteCatalog> remote;
  auto fetched = co_await fetch_remote_catalog();
  if (fetched) {
    remote = std::move(*fetched);
  } else {
    log_line("[artifact-trust] remote catalog unavailable: " + fetched.error());
  }
  std::string remote_bytes = remote ? std::move(remote->bytes) : std::string();
  std::optional<ArtifactCatalog> remote_catalog;
  if (remote) remote_catalog = std::move(remote->catalog);
  auto choice = choose_trust_catalog(std::move(remote_catalog), std::move(cached));
  if (!choice) co_return std::unexpected(unavailable(choice.error()));
  if (choice->from_remote && choice->rewrite_cache) {
    auto w = write_trust_cache(*path, remote_bytes);
    // Only logged: the chosen catalogue is valid for this install whether or not it could be
    // stored.
    if (!w) log_line("[artifact-trust] could not update cache: " + w.error());
  }
  co_return std::move(choice->catalog);
}

}  // namespace brimo::trust
