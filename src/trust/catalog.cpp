#include "trust/catalog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/ui_message.hpp"

#ifndef BRIMO_TRUST_CATALOG_URL
#define BRIMO_TRUST_CATALOG_URL "https://raw.codehost.example/rivivovevo/RivivOvevoTrust/main/artifacts.json"
#endif

namespace brimo::trust {

namespace {

constexpr std::string_view kUnavailableCode = "rust.trust.catalogUnavailable";
constexpr std::string_view kUnavailableFallback =
    "The independent download security catalog is unavailable. Try again while connected to the internet.";

// A reader for exactly this document: one object of four keys whose "artifacts" holds objects of five.
// It builds the records as it reads, so an unknown or repeated key, a value of another type or any
// other nesting ends the parse at once, whatever follows.
class CatalogReader : public nlohmann::json_sax<json> {
 public:
  ArtifactCatalog catalog;
  std::string error;

  bool null() override {
    if (where_ == Where::ArtifactValue && key_ == Key::Version) return value_done();
    return type_error();
  }
  bool boolean(bool) override { return type_error(); }
  bool number_integer(number_integer_t v) override {
    if (v < 0) return type_error();
    return number_unsigned(static_cast<number_unsigned_t>(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (where_ == Where::RootValue && key_ == Key::SchemaVersion) {
      if (v > std::numeric_limits<std::uint32_t>::max()) return type_error();
      catalog.schema_version = static_cast<std::uint32_t>(v);
      return value_done();
    }
    if (where_ == Where::RootValue && key_ == Key::ManifestVersion) {
      catalog.manifest_version = v;
      return value_done();
    }
    if (where_ == Where::ArtifactValue && key_ == Key::Size) {
      catalog.artifacts.back().size = v;
      return value_done();
    }
    return type_error();
  }
  bool number_float(number_float_t, const string_t&) override { return type_error(); }
  bool string(string_t& v) override {
    if (where_ == Where::RootValue && key_ == Key::Algorithm) {
      catalog.algorithm = std::move(v);
      return value_done();
    }
    if (where_ != Where::ArtifactValue) return type_error();
    auto& a = catalog.artifacts.back();
    switch (key_) {
      case Key::Id:
        a.id = std::move(v);
        break;
      case Key::File:
        a.file = std::move(v);
        break;
      case Key::Sha256:
        a.sha256 = std::move(v);
        break;
      case Key::Version:
        a.version = std::move(v);
        break;
      default:
        return type_error();
    }
    return value_done();
  }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override {
    if (where_ == Where::Start) {
      where_ = Where::RootKey;
      return true;
    }
    if (where_ == Where::ArtifactsItem) {
      if (catalog.artifacts.size() >= kMaxArtifacts + 1) return fail("too many artifacts");
      catalog.artifacts.emplace_back();
      artifact_seen_ = 0;
      where_ = Where::ArtifactKey;
      return true;
    }
    return type_error();
  }
  bool end_object() override {
    if (where_ == Where::RootKey) {
      for (auto [bit, name] : std::array<std::pair<unsigned, const char*>, 4>{{{1u << 0, "schemaVersion"},
                                                                               {1u << 1, "manifestVersion"},
                                                                               {1u << 2, "algorithm"},
                                                                               {1u << 3, "artifacts"}}})
        if (!(root_seen_ & bit)) return fail(std::string("missing key \"") + name + "\"");
      where_ = Where::End;
      return true;
    }
    if (where_ == Where::ArtifactKey) {
      for (auto [bit, name] : std::array<std::pair<unsigned, const char*>, 4>{
               {{1u << 0, "id"}, {1u << 1, "file"}, {1u << 2, "size"}, {1u << 3, "sha256"}}})
        if (!(artifact_seen_ & bit)) return fail(std::string("artifact is missing key \"") + name + "\"");
      where_ = Where::ArtifactsItem;
      return true;
    }
    return fail("unexpected end of object");
  }
  bool start_array(std::size_t) override {
    if (where_ == Where::RootValue && key_ == Key::Artifacts) {
      where_ = Where::ArtifactsItem;
      return true;
    }
    return type_error();
  }
  bool end_array() override {
    if (where_ != Where::ArtifactsItem) return fail("unexpected end of array");
    where_ = Where::RootKey;
    return true;
  }

  bool key(string_t& k) override {
    if (where_ == Where::RootKey) {
      static constexpr std::array<std::pair<std::string_view, Key>, 4> keys{
          {{"schemaVersion", Key::SchemaVersion},
           {"manifestVersion", Key::ManifestVersion},
           {"algorithm", Key::Algorithm},
           {"artifacts", Key::Artifacts}}};
      return take_key(k, keys, root_seen_, Where::RootValue);
    }
    if (where_ == Where::ArtifactKey) {
      static constexpr std::array<std::pair<std::string_view, Key>, 5> keys{{{"id", Key::Id},
                                                                             {"file", Key::File},
                                                                             {"size", Key::Size},
                                                                             {"sha256", Key::Sha256},
                                                                             {"version", Key::Version}}};
      return take_key(k, keys, artifact_seen_, Where::ArtifactValue);
    }
    return fail("unexpected key");
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(ex.what());
  }

 private:
  enum class Where { Start, RootKey, RootValue, ArtifactsItem, ArtifactKey, ArtifactValue, End };
  enum class Key {
    None,
    SchemaVersion,
    ManifestVersion,
    Algorithm,
    Artifacts,
    Id,
    File,
    Size,
    Sha256,
    Version
  };

  template <std::size_t N>
  bool take_key(const std::string& k, const std::array<std::pair<std::string_view, Key>, N>& keys,
                unsigned& seen, Where next) {
    for (std::size_t i = 0; i < N; ++i) {
      if (keys[i].first != k) continue;
      if (seen & (1u << i)) return fail("key \"" + k + "\" given twice");
      seen |= 1u << i;
      key_ = keys[i].second;
      where_ = next;
      return true;
    }
    return fail("unknown key \"" + k.substr(0, 64) + "\"");
  }
  bool value_done() {
    where_ = where_ == Where::RootValue ? Where::RootKey : Where::ArtifactKey;
    return true;
  }
  bool type_error() {
    if (where_ == Where::Start) return fail("the catalog must be a JSON object");
    if (where_ == Where::ArtifactsItem) return fail("each artifact must be an object");
    return fail("a value has the wrong type");
  }
  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }

  Where where_ = Where::Start;
  Key key_ = Key::None;
  unsigned root_seen_ = 0;
  unsigned artifact_seen_ = 0;
};

bool ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(unsigned char c) { return ascii_alpha(c) || (c >= '0' && c <= '9'); }

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_';
  });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool valid_file(std::string_view f) {
  if (f.empty() || f.size() > 255) return false;
  if (f.find_first_of("/\\") != std::string_view::npos) return false;
  if (f.find("..") != std::string_view::npos) return false;
  if (f == ".") return false;
  if (f.size() >= 2 && ascii_alpha(static_cast<unsigned char>(f[0])) && f[1] == ':') return false;
  return f.find('\0') == std::string_view::npos;
}

bool valid_sha(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool valid_version(std::string_view v) {
  if (v.empty() || v.size() > 64) return false;
  return std::all_of(v.begin(), v.end(), [](unsigned char c) {
    return ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_';
  });
}

void log_line(const std::string& line) { std::cerr << line + "\n" << std::flush; }

std::mutex g_transport_mutex;
std::optional<trust_detail::TestTransport> g_transport;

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
std::optional<TestTransport> test_transport() {
  std::lock_guard l(g_transport_mutex);
  return g_transport;
}
}  // namespace trust_detail

std::expected<ArtifactCatalog, std::string> validate_trust_catalog(std::string_view text) {
  if (text.empty() || text.size() > kMaxCatalogBytes)
    return std::unexpected("catalog size is outside the accepted range");
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("invalid catalog JSON: byte-order mark");
  CatalogReader reader;
  bool ok = json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
  if (!ok || !reader.error.empty()) {
    return std::unexpected("invalid catalog JSON: " +
                           (reader.error.empty() ? std::string("parse failed") : reader.error));
  }
  ArtifactCatalog& c = reader.catalog;
  if (c.schema_version != 1)
    return std::unexpected("unsupported schemaVersion " + std::to_string(c.schema_version));
  if (c.manifest_version == 0) return std::unexpected("manifestVersion must be greater than zero");
  if (c.algorithm != "sha256") return std::unexpected("algorithm must be sha256");
  if (c.artifacts.empty() || c.artifacts.size() > kMaxArtifacts)
    return std::unexpected("artifact count is outside the accepted range");
  std::unordered_set<std::string_view> seen;
  seen.reserve(c.artifacts.size());
  for (const auto& a : c.artifacts) {
    if (!valid_id(a.id)) return std::unexpected("catalog contains an invalid artifact id");
    if (!seen.insert(a.id).second) return std::unexpected("duplicate artifact id: " + a.id);
    if (!valid_file(a.file)) return std::unexpected("invalid file name for " + a.id);
    if (a.size < 1 || a.size > kMaxArtifactSize) return std::unexpected("invalid size for " + a.id);
    if (!valid_sha(a.sha256)) return std::unexpected("invalid sha256 for " + a.id);
    if (a.version && !valid_version(*a.version)) return std::unexpected("invalid version for " + a.id);
  }
  return std::move(reader.catalog);
}

bool same_catalog_content(const ArtifactCatalog& a, const ArtifactCatalog& b) {
  return a.schema_version == b.schema_version && a.algorithm == b.algorithm && a.artifacts == b.artifacts;
}

std::expected<CatalogChoice, std::string> choose_trust_catalog(std::optional<ArtifactCatalog> remote,
                                                               std::optional<ArtifactCatalog> cached) {
  if (!remote && !cached) return std::unexpected("no valid remote or cached trust catalog");
  if (!remote) return CatalogChoice{std::move(*cached), false, false};
  if (!cached) return CatalogChoice{std::move(*remote), true, true};
  if (remote->manifest_version < cached->manifest_version) {
    log_line("[artifact-trust] rejected rollback from version " + std::to_string(cached->manifest_version) +
             " to " + std::to_string(remote->manifest_version));
    return CatalogChoice{std::move(*cached), false, false};
  }
  if (remote->manifest_version > cached->manifest_version)
    return CatalogChoice{std::move(*remote), true, true};
  if (same_catalog_content(*remote, *cached)) return CatalogChoice{std::move(*remote), true, true};
  log_line("[artifact-trust] rejected changed catalog reusing manifestVersion " +
           std::to_string(cached->manifest_version));
  return CatalogChoice{std::move(*cached), false, false};
}

std::expected<std::filesystem::path, std::string> trust_cache_path(const shell::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "artifact-trust" / "artifacts.json";
}

std::optional<ArtifactCatalog> read_trust_cache(const std::filesystem::path& path) {
  // Read at most one byte past the cap, without following a link at the cache's own name.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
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
  text.resize(got);
  auto c = validate_trust_catalog(text);
  if (!c) {
    log_line("[artifact-trust] ignoring invalid cache: " + c.error());
    return std::nullopt;
  }
  return std::move(*c);
}

std::expected<void, std::string> write_trust_cache(const std::filesystem::path& path,
                                                   std::string_view bytes) {
  if (!path.has_parent_path()) return std::unexpected("trust cache path has no parent");
  const auto dir = path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long ns = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  const auto tmp = dir / (".artifacts." + std::to_string(::getpid()) + "." + std::to_string(ns) + ".tmp");
  // Exclusive: two writers in the same nanosecond never share a temporary file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = n < 0 ? std::strerror(errno) : "write accepted no bytes";
      ::close(fd);
      return std::unexpected(why);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return std::unexpected(why);
  }
  ::close(fd);
  std::filesystem::rename(tmp, path, ec);
  if (!ec) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return {};
  }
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

std::shared_ptr<http::Client> catalog_client() {
  // Its own client: the catalogue host never shares connections with the services it vouches for.
  static std::shared_ptr<http::Client> client = [] {
    auto c = http::Client::create(http::Client::Options{
        .idle_timeout = std::chrono::seconds(30), .max_idle_handles = 2, .keep_connections = true});
    return c ? *c : nullptr;
  }();
  return client;
}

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
    for (const auto& [k, v] : headers) {
      if (!iequals(k, "content-length")) continue;
      std::uint64_t n = 0;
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
  if (!state->failure.empty()) co_return std::unexpected(state->failure);
  if (!res) co_return std::unexpected(res.error().message);
  if (!res->ok()) co_return std::unexpected("trust catalog returned HTTP " + http::status_text(res->status));
  auto catalog = validate_trust_catalog(state->body);
  if (!catalog) co_return std::unexpected(catalog.error());
  co_return RemoteCatalog{std::move(*catalog), std::move(state->body)};
}

runtime::awaitable<std::expected<ArtifactCatalog, std::string>> load_trust_catalog(
    const shell::AppHandle& app) {
  auto path = trust_cache_path(app);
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
    if (!w) log_line("[artifact-trust] could not update cache: " + w.error());
  }
  co_return std::move(choice->catalog);
}

}  // namespace brimo::trust
