// Loading the trusted-artifact catalogue from a local HTTPS host that answers for the built-in address
// (certificates made for this run, verified for real): the choice rows with their log lines, the size
// edges of the published text, the cache, and loads running at once.
#include <gtest/gtest.h>

#include <boost/url.hpp>
#include <fstream>
#include <future>
#include <iostream>

#include "core/ui_message.hpp"
#include "support/peer_process.hpp"
#include "support/stderr_lines.hpp"
#include "support/test_app.hpp"
#include "support/test_certificates.hpp"
#include "trust/catalog.hpp"

namespace brimo {
namespace {

// Every line written so far has reached `err` once a marker line written after them has.
void settle(test::StderrLines& err) {
  // The marker goes through the same stream as the lines under test, so its arrival shows that the
  // earlier ones have arrived too. Use a fresh `err` for each call, since the wait is for the
  // first marker. A failed assertion here returns only from this helper, not from the calling
  // test.
  std::cerr << "[settled]\n" << std::flush;
  ASSERT_TRUE(err.wait_count("[settled]", 1));
}

namespace fs = std::filesystem;
// It has the length of a SHA-256 in hex, 64 digits. These tests load the catalogue without
// downloading its artifact, so no file has to match it.
const std::string kSha(64, 'a');

// Starts the coroutine on the runtime's executor and blocks the test thread until it ends. An
// exception thrown inside it comes out of get().
template <class T>
T run(runtime::awaitable<T> aw) {
  return boost::asio::co_spawn(runtime::executor(), std::move(aw), boost::asio::use_future).get();
}

// `space` lands between two JSON members, so it changes the bytes of the text but not its parsed
// content. catalog_text(5) and catalog_text(5, kSha, "\n  ") are therefore the same catalogue in
// two formats, while another `sha` makes the content differ.
std::string catalog_text(std::uint64_t version, const std::string& sha = kSha,
                         const std::string& space = "") {
  return R"({"schemaVersion":1,)" + space + R"("manifestVersion":)" + std::to_string(version) +
         R"(,"algorithm":"sha256","artifacts":[{"id":"a","file":"a.zip","size":10,"sha256":")" + sha +
         "\"}]}";
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The HTTPS host, its certificates and the routes file are shared by the whole suite, while `data`
// is new for each test. The host keeps answering with the last served route, so a test that needs
// an answer must serve its own first.
class CatalogLoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    auto url = boost::urls::parse_absolute_uri(BRIMO_TRUST_CATALOG_URL);
    ASSERT_TRUE(url);
    host_name = std::string(url->host());
    path = std::string(url->path());
    auto ca = test::make_test_ca(dir->path(), "trust-ca");
    ASSERT_TRUE(ca);
    auto cert = test::issue_test_certificate(dir->path(), "host", *ca, {host_name});
    ASSERT_TRUE(cert);
    routes = (dir->path() / "routes.json").string();
    json opts = {{"key", cert->key}, {"cert", cert->cert}, {"routes", routes}};
    // The host gets the path of the routes file before that file exists; the first serve() call
    // creates it.
    host = new test::PeerProcess(
        {"node", test::source_path("tests/integration/trust/https_host.mjs"), opts.dump()});
    auto port = host->wait_line("PORT ");
    ASSERT_TRUE(port);
    // The entry reads name:port:address:port. Connections for the built-in host on 443 go to the
    // local port, while the name stays the one the certificate was issued for, so verification
    // against the test CA can succeed.
    trust::trust_detail::set_test_transport(
        trust::trust_detail::TestTransport{ca->cert, {host_name + ":443:127.0.0.1:" + *port}});
  }
  // The transport override outlives any single test, so it is cleared for whatever runs next in
  // this process. The host goes before the directory that holds its key, certificate and routes.
  static void TearDownTestSuite() {
    trust::trust_detail::set_test_transport(std::nullopt);
    delete host;
    delete dir;
  }
  // If an assertion in SetUpTestSuite fails before the host is made, the pointer stays null, and
  // each test stops here instead of dereferencing it.
  void SetUp() override { ASSERT_NE(host, nullptr); }

  // Replaces the whole route table with one answer for the catalogue path. The temporary stream
  // closes at the end of its statement, so the rename puts a complete file in place and a reader
  // never sees half of one.
  static void serve(const json& answer) {
    json r = {{path, answer}};
    std::ofstream(routes + ".tmp") << r.dump();
    fs::rename(routes + ".tmp", routes);
  }
  static void serve_text(const std::string& text) { serve({{"base64", base64(text)}}); }
  // Turns three bytes into four characters: "abc" becomes "YWJj". The casts to unsigned char keep
  // bytes from 0x80 up from being sign-extended into the neighbouring bits, and `i + 2 < s.size()`
  // also holds up for strings shorter than two bytes, where a subtraction would wrap.
  static std::string base64(const std::string& s) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < s.size(); i += 3) {
      unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8 | (unsigned char)s[i + 2];
      out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    // One or two bytes may be left over. They are shifted to the same places as in a full group,
    // so the same table lookups apply: "a" gives "YQ==" and "ab" gives "YWI=".
    if (i + 1 == s.size()) {
      unsigned v = (unsigned char)s[i] << 16;
      out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == s.size()) {
      unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8;
      out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
  }
  fs::path cache() const { return data.path() / "artifact-trust" / "artifacts.json"; }
  void put_cache(const std::string& text) {
    fs::create_directories(cache().parent_path());
    std::ofstream(cache(), std::ios::binary) << text;
  }
  // Each call makes a new app on the same data directory, so only what is on disk carries over
  // from one load to the next.
  std::expected<trust::ArtifactCatalog, std::string> load() {
    test::FakeApp app(data.path());
    return run(trust::load_trust_catalog(app));
  }

  static inline test::TempDir* dir = nullptr;
  static inline test::PeerProcess* host = nullptr;
  static inline std::string host_name, path, routes;
  test::TempDir data;
};

TEST_F(CatalogLoad, ChoiceRowsWithTheirLinesAndCache) {
  struct Case {
    const char* what;
    std::optional<std::string> cached;
    std::optional<std::string> remote;  // nothing: the host answers 404
    std::optional<std::uint64_t> chosen;
    std::string cache_after;  // empty: no cache file
    std::vector<std::string> lines;
  } cases[] = {
      {"neither",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       "",
       {"[artifact-trust] remote catalog unavailable: trust catalog returned HTTP 404 Not Found"}},
      {"cached only",
       catalog_text(4),
       std::nullopt,
       4,
       catalog_text(4),
       {"[artifact-trust] remote catalog unavailable: trust catalog returned HTTP 404 Not Found"}},
      {"remote only", std::nullopt, catalog_text(4), 4, catalog_text(4), {}},
      {"rollback",
       catalog_text(7),
       catalog_text(6),
       7,
       catalog_text(7),
       {"[artifact-trust] rejected rollback from version 7 to 6"}},
      {"newer", catalog_text(7), catalog_text(8), 8, catalog_text(8), {}},
      {"same content, other format",
       catalog_text(5),
       catalog_text(5, kSha, "\n  "),
       5,
       catalog_text(5, kSha, "\n  "),
       {}},
      {"changed content",
       catalog_text(5),
       catalog_text(5, std::string(64, 'b')),
       5,
       catalog_text(5),
       {"[artifact-trust] rejected changed catalog reusing manifestVersion 5"}},
      {"invalid cache",
       "{}",
       catalog_text(2),
       2,
       catalog_text(2),
       {"[artifact-trust] ignoring invalid cache: invalid catalog JSON: missing key \"schemaVersion\""}},
  };
  for (const auto& c : cases) {
    // The rows share one data directory, so the cache of the row before must go first.
    fs::remove_all(data.path() / "artifact-trust");
    if (c.cached) put_cache(*c.cached);
    if (c.remote) {
      serve_text(*c.remote);
    } else {
      serve({{"status", 404}});
    }
    test::StderrLines err;
    auto r = load();
    // Some rows expect no line at all, and that can only be checked once everything written has
    // arrived.
    settle(err);
    // Comparing the whole list also catches an extra line or a changed order.
    EXPECT_EQ(err.lines_with("[artifact-trust]"), c.lines) << c.what;
    ASSERT_EQ(r.has_value(), c.chosen.has_value()) << c.what;
    if (r) {
      EXPECT_EQ(r->manifest_version, *c.chosen) << c.what;
    } else {
      auto m = parse_ui_message_text(r.error());
      ASSERT_TRUE(m);
      EXPECT_EQ((*m)["code"], "rust.trust.catalogUnavailable");
      EXPECT_EQ(err.lines_with("[ui-i18n:").size(), 1u);
    }
    if (c.cache_after.empty()) {
      EXPECT_FALSE(fs::exists(cache())) << c.what;
    } else {
      EXPECT_EQ(slurp(cache()), c.cache_after) << c.what;
    }
    // The data directory may hold the cache folder and nothing else. When no cache was written,
    // not even an empty folder may remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(data.path()), {}), fs::exists(cache()) ? 1 : 0) << c.what;
  }
}

TEST_F(CatalogLoad, SizeEdgesOfThePublishedText) {
  const std::string base = catalog_text(3);
  // JSON allows trailing spaces, so the padding brings a valid catalogue to exactly 2 MiB (2 *
  // 1024 * 1024 bytes), and one more space puts it over the limit.
  const std::string exact = base + std::string(2'097'152 - base.size(), ' ');
  struct Case {
    const char* what;
    json answer;
    std::string reason;  // empty: accepted
  } cases[] = {
      {"2 MiB without length", {{"base64", base64(exact)}, {"length", "none"}}, ""},
      {"2 MiB + 1 without length",
       {{"base64", base64(exact + " ")}, {"length", "none"}},
       "trust catalog exceeded the maximum size"},
      {"announced 0", {{"base64", base64(base)}, {"length", 0}}, "trust catalog Content-Length is invalid"},
      {"announced 2 MiB + 1",
       {{"base64", base64(base)}, {"length", 2'097'153}},
       "trust catalog Content-Length is invalid"},
      {"empty without length",
       {{"text", ""}, {"length", "none"}},
       "catalog size is outside the accepted range"},
      {"status 500",
       {{"status", 500}, {"text", base}},
       "trust catalog returned HTTP 500 Internal Server Error"},
  };
  // Calls the fetch directly, so no cache takes part and the error is the plain reason. The status
  // 500 row carries a valid catalogue as its body, so only the status can reject it.
  for (const auto& c : cases) {
    serve(c.answer);
    auto r = run(trust::fetch_remote_catalog());
    if (c.reason.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      // The only accepted row is the one that serves `exact`; another accepted row would need its
      // own expected bytes.
      EXPECT_EQ(r->bytes, exact);
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.reason) << c.what;
    }
  }
}

TEST_F(CatalogLoad, NoDataFolderFailsWithoutARequest) {
  // The host's request log spans the suite, so only the difference counts.
  const auto before = host->lines_with("REQ ").size();
  test::FakeApp app;  // no data directory
  auto r = run(trust::load_trust_catalog(app));
  ASSERT_FALSE(r);
  EXPECT_EQ((*parse_ui_message_text(r.error()))["code"], "rust.trust.catalogUnavailable");
  EXPECT_EQ(host->lines_with("REQ ").size(), before);
}

TEST_F(CatalogLoad, SendsOnlyItsUserAgent) {
  serve_text(catalog_text(1));
  const auto before = host->lines_with("REQ ").size();
  ASSERT_TRUE(load());
  auto reqs = host->lines_with("REQ ");
  // The growth shows that the last logged request belongs to this load and not to an earlier test.
  ASSERT_GT(reqs.size(), before);
  auto req = json::parse(reqs.back());
  EXPECT_EQ(req["host"], host_name);
  EXPECT_EQ(req["headers"]["user-agent"], "RivivOvevo-Artifact-Trust/1.0");
  EXPECT_FALSE(req["headers"].contains("authorization"));
  EXPECT_FALSE(req["headers"].contains("cookie"));
}

TEST_F(CatalogLoad, ConcurrentLoadsLeaveAValidCache) {
  serve_text(catalog_text(9));
  test::FakeApp app(data.path());
  std::vector<std::future<std::expected<trust::ArtifactCatalog, std::string>>> loads;
  // All four loads are started before the first result is awaited, so they can overlap. They refer
  // to the one `app`, which must live until every future is done.
  for (int i = 0; i < 4; ++i)
    loads.push_back(
        boost::asio::co_spawn(runtime::executor(), trust::load_trust_catalog(app), boost::asio::use_future));
  for (auto& f : loads) EXPECT_TRUE(f.get());
  EXPECT_EQ(slurp(cache()), catalog_text(9));
  // The cache must be the only entry, so no load may leave a temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache().parent_path()), {}), 1);
}

TEST(CatalogLoadOffline, NoCacheAndNoNetwork) {
  test::TempDir data;
  // The built-in host connected to a port where nothing listens.
  auto url = boost::urls::parse_absolute_uri(BRIMO_TRUST_CATALOG_URL);
  trust::trust_detail::set_test_transport(
      trust::trust_detail::TestTransport{"", {std::string(url->host()) + ":443:127.0.0.1:1"}});
  test::StderrLines err;
  test::FakeApp app(data.path());
  auto r = run(trust::load_trust_catalog(app));
  // Cleared before the assertions, because a failing ASSERT returns at once and would leave the
  // override in place for later tests.
  trust::trust_detail::set_test_transport(std::nullopt);
  settle(err);
  ASSERT_FALSE(r);
  EXPECT_EQ((*parse_ui_message_text(r.error()))["code"], "rust.trust.catalogUnavailable");
  ASSERT_EQ(err.lines_with("[artifact-trust]").size(), 1u);
  // The rest of the line is the transport's own wording, so only the prefix is fixed.
  EXPECT_TRUE(
      err.lines_with("[artifact-trust]")[0].starts_with("[artifact-trust] remote catalog unavailable: "));
  // A missing cache is an ordinary state and must not be reported as an invalid one.
  EXPECT_TRUE(err.lines_with("[artifact-trust] ignoring").empty());
}

}  // namespace
}  // namespace brimo
