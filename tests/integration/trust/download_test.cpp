// Verified downloads from the content stand-in (and a local HTTPS host for the third-party names):
// the trusted size and digest enforced while streaming, the file removed on every failure, the
// token only for the content origin, the Referer only for the modding site, and the progress steps.
#include "trust/download.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <boost/url.hpp>
#include <fstream>
#include <future>

#include "core/ui_message.hpp"
#include "support/content_service.hpp"
#include "support/peer_process.hpp"
#include "support/stand_in.hpp"
#include "support/stderr_lines.hpp"
#include "support/test_app.hpp"
#include "support/test_certificates.hpp"

namespace brimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The awaitable can be run only once, so it is moved into co_spawn. The call blocks until the
// coroutine has ended, which lets tests pass references to their locals.
template <class T>
T run(runtime::awaitable<T> aw) {
  return boost::asio::co_spawn(runtime::executor(), std::move(aw), boost::asio::use_future).get();
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

test::StandIn& content() { return test::shared_content_service(); }

// Pairs the URL to fetch with the size and digest the downloader is told to trust. The two may
// disagree on purpose, which is how the failure rows are built.
struct Published {
  std::string url;
  trust::TrustedArtifact artifact;
};

Published publish(const std::string& name, json source, json mode = json::object(),
                  std::uint64_t trusted_size = 0) {
  source["name"] = name;
  source["mode"] = mode;
  auto r = content().control("integration-file", source);
  trust::TrustedArtifact a{"integration:" + name, name,
                           trusted_size ? trusted_size : r["size"].get<std::uint64_t>(),
                           r["sha256"].get<std::string>(), std::nullopt};
  return {content().origin() + r["path"].get<std::string>(), a};
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override { content().reset(); }
  std::expected<void, std::string> download(const Published& p, const fs::path& dest,
                                            const std::string& token = "tok") {
    return run(trust::download_integration_file(app, "mod", p.url, dest, "Mod", token, p.artifact));
  }
  test::TempDir tmp;
  // Must stay declared after `tmp`, whose path it takes while being constructed.
  test::FakeApp app{tmp.path()};
};

// An error that is no ui-message comes back marked and with its text, so a failed comparison shows
// what was really returned.
std::string code_of(const std::string& error) {
  auto m = parse_ui_message_text(error);
  return m ? (*m)["code"].get<std::string>() : "<plain> " + error;
}

TEST_F(Download, ReportsProgressAtItsBytePointsAndKeepsTheBytes) {
  auto p = publish("ten.bin", {{"fill", {7, 10'485'760}}});
  // Neither "new" nor "dir" exists yet, so the download has to create the parent directories.
  const auto dest = tmp.path() / "new" / "dir" / "ten.bin";
  ASSERT_TRUE(download(p, dest));
  EXPECT_EQ(slurp(dest), std::string(10'485'760, '\x07'));
  auto events = app.events();
  ASSERT_GE(events.size(), 2u);
  std::uint64_t last_pct = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e.event, "integration-progress");
    EXPECT_EQ(e.payload["gameId"], "mod");
    EXPECT_EQ(e.payload["phase"], "download");
    EXPECT_EQ(e.payload["messageKey"], "rust.integrations.downloading");
    EXPECT_EQ(e.payload["message"], "Downloading {name} — {progress}");
    EXPECT_TRUE(e.payload["debugId"].is_null());
    EXPECT_GE(e.payload["pct"].get<std::uint64_t>(), last_pct);
    last_pct = e.payload["pct"].get<std::uint64_t>();
  }
  // 10,485,760 bytes shown as 10.0 means that an MB here is 1,048,576 bytes; with decimal
  // megabytes it would read 10.5.
  EXPECT_EQ(events.back().payload["params"], (json{{"name", "Mod"}, {"progress", "10.0 / 10.0 MB"}}));
  EXPECT_EQ(events.back().payload["pct"], 100);
  // Steps are more than 2,000,000 bytes apart: at most five for 10 MiB, plus the end.
  EXPECT_LE(events.size(), 6u);
}

// A chunked answer announces no length. The trusted size is known all the same, but progress does
// not use it: the percentage stays 0 and the text gives only the amount received, without a total.
TEST_F(Download, WithoutALengthProgressHasNoPercent) {
  auto p = publish("chunked.bin", {{"fill", {1, 4'000'000}}}, {{"chunked", true}});
  ASSERT_TRUE(download(p, tmp.path() / "c.bin"));
  auto events = app.events();
  ASSERT_GE(events.size(), 1u);
  for (const auto& e : events) {
    EXPECT_EQ(e.payload["pct"], 0);
    auto text = e.payload["params"]["progress"].get<std::string>();
    EXPECT_TRUE(text.ends_with(" MB") && text.find('/') == std::string::npos) << text;
  }
}

TEST_F(Download, FailuresRemoveTheFileAndNameTheirCause) {
  const std::string body(100'000, 'b');
  struct Case {
    const char* what;
    json mode;
    // With the body of 100,000 bytes, a delta of 10 makes the trusted size 100,010, so the stream
    // ends too early.
    std::int64_t trusted_delta;  // trusted size = body size + delta
    std::string code;
    std::string cause;  // part of the stderr cause line
    // False where the headers alone decide, by length or status, before anything touches the disk.
    // True where the failure shows up in the body, after the directory was made; that directory
    // stays although the file is removed.
    bool dir_created;
  } cases[] = {
      {"announced past the trusted size",
       {{"length", 100'001}},
       0,
       "rust.trust.integrityCheckFailed",
       "HTTP Content-Length exceeded the accepted download size",
       false},
      {"one byte too many, no length",
       {{"chunked", true}, {"extra", 1}},
       0,
       "rust.trust.integrityCheckFailed",
       "download exceeded the trusted size",
       true},
      {"short body", json::object(), 10, "rust.trust.integrityCheckFailed",
       "download size did not match the trusted size", true},
      {"flipped byte",
       {{"flip", 500}},
       0,
       "rust.trust.integrityCheckFailed",
       "download SHA-256 did not match the trusted hash",
       true},
      {"status 404",
       {{"status", 404}},
       0,
       "rust.integrations.downloadHttpFailed",
       "HTTP 404 Not Found",
       false},
  };
  for (const auto& c : cases) {
    auto p = publish("f.bin", {{"text", body}}, c.mode, body.size() + c.trusted_delta);
    // Each row gets a directory of its own, otherwise one made by an earlier row would spoil the
    // `dir_created` check.
    const auto dest = tmp.path() / c.what / "f.bin";
    test::StderrLines err;
    auto r = download(p, dest);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(code_of(r.error()), c.code) << c.what;
    // The returned error carries the code, while the detailed cause is looked for on stderr, which
    // may arrive a little later.
    ASSERT_TRUE(err.wait_count("[ui-i18n:", 1)) << c.what;
    EXPECT_NE(err.lines_with("[ui-i18n:")[0].find(c.cause), std::string::npos)
        << c.what << ": " << err.lines_with("[ui-i18n:")[0];
    EXPECT_FALSE(fs::exists(dest)) << c.what;
    EXPECT_EQ(fs::exists(dest.parent_path()), c.dir_created) << c.what;
  }
}

// The server stops after 1,000 of 200,000 bytes. download_verified is called directly because the
// wrapper has no parameter for the low-speed time, here cut to two seconds to keep the test short.
// Its error has a kind instead of a ui-message code, and the partial file must still be removed.
TEST_F(Download, AStalledServerFailsTheDownload) {
  auto p = publish("stall.bin", {{"fill", {3, 200'000}}}, {{"stallAfter", 1000}});
  trust::VerifiedDownload d;
  d.url = p.url;
  d.destination = tmp.path() / "stall.bin";
  d.artifact = p.artifact;
  d.low_speed_time = 2s;
  auto r = run(trust::download_verified(std::move(d)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, trust::DownloadErrorKind::Stream);
  EXPECT_FALSE(fs::exists(tmp.path() / "stall.bin"));
}

TEST_F(Download, UnreachableHostIsATransportFailure) {
  // Written by hand because nothing is ever received: the connection fails before size or digest
  // matter.
  trust::TrustedArtifact a{"integration:x", "x", 1, std::string(64, 'a'), std::nullopt};
  auto r = run(
      trust::download_integration_file(app, "mod", "http://127.0.0.1:1/x", tmp.path() / "x", "Mod", "", a));
  ASSERT_FALSE(r);
  EXPECT_EQ(code_of(r.error()), "rust.integrations.downloadFailed");
  EXPECT_FALSE(fs::exists(tmp.path() / "x"));
}

TEST_F(Download, TokenGoesOnlyToTheContentOrigin) {
  test::StandIn other("content");
  const std::string path = "/integrations/files/a.bin";
  struct Case {
    std::string url;
    test::StandIn* server;  // the one that serves the file
    bool auth;
  } cases[] = {
      {content().origin() + path, &content(), true},
      {"http://localhost:" + std::to_string(content().port()) + path, &content(), false},
      {other.origin() + path, &other, false},
      // A redirect from the content origin to another origin drops the token on the way.
      {content().origin() + "/hop", &other, false},
  };
  for (const auto& c : cases) {
    // Both request logs start empty in each round, which makes the exact count of one below
    // meaningful.
    content().reset();
    other.reset();
    auto p = publish("a.bin", {{"text", "abc"}});
    // Both servers offer the same three bytes under the same path, so the one trusted artifact
    // fits whichever of them answers.
    other.control("integration-file", {{"name", "a.bin"}, {"text", "abc"}});
    content().control("integration-file",
                      {{"path", "/hop"}, {"mode", {{"location", other.origin() + path}}}});
    auto r = run(
        trust::download_integration_file(app, "mod", c.url, tmp.path() / "a.bin", "Mod", "tok", p.artifact));
    ASSERT_TRUE(r) << c.url << ": " << r.error();
    auto reqs = c.server->requests_to(path);
    ASSERT_EQ(reqs.size(), 1u) << c.url;
    EXPECT_EQ(reqs[0]["headers"].contains("authorization"), c.auth) << c.url;
    if (c.auth) {
      EXPECT_EQ(reqs[0]["headers"]["authorization"], "Bearer tok");
    }
  }
}

TEST(DownloadReferer, OnlyTheModdingSiteGetsIt) {
  content();
  test::TempDir dir;
  auto ca = test::make_test_ca(dir.path(), "ca");
  ASSERT_TRUE(ca);
  // The order matters: the loop below expects the Referer for the first two names and none for the
  // third.
  const std::vector<std::string> hosts = {BRIMO_MODDING_SITE_HOST,
                                          std::string("www.") + BRIMO_MODDING_SITE_HOST, "cdn.other.example"};
  auto cert = test::issue_test_certificate(dir.path(), "host", *ca, hosts);
  ASSERT_TRUE(cert);
  const auto routes = dir.path() / "routes.json";
  std::ofstream(routes) << json{{"/f.bin", {{"text", "abc"}}}}.dump();
  test::PeerProcess host(
      {"node", test::source_path("tests/integration/trust/https_host.mjs"),
       json{{"key", cert->key}, {"cert", cert->cert}, {"routes", routes.string()}}.dump()});
  auto port = host.wait_line("PORT ");
  ASSERT_TRUE(port);
  std::vector<std::string> map;
  // All names lead to the same local port, so the host can tell them apart only by the name in the
  // request.
  for (const auto& h : hosts) map.push_back(h + ":443:127.0.0.1:" + *port);
  trust::trust_detail::set_test_transport(trust::trust_detail::TestTransport{ca->cert, map});
  test::FakeApp app(dir.path());
  // SHA-256 of "abc".
  trust::TrustedArtifact a{
      "dependency:x", "f.bin", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", {}};
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    auto r = run(trust::download_integration_file(app, "mod", "https://" + hosts[i] + "/f.bin",
                                                  dir.path() / "f.bin", "X", "", a));
    ASSERT_TRUE(r) << hosts[i] << ": " << r.error();
    // The host's output arrives asynchronously. Each download makes one request, so once i + 1
    // lines are in, line i is the one of this round.
    ASSERT_TRUE(host.wait_count("REQ ", i + 1));
    auto req = json::parse(host.lines_with("REQ ")[i]);
    EXPECT_EQ(req["host"], hosts[i]);
    if (i < 2) {
      EXPECT_EQ(req["headers"]["referer"], BRIMO_MODDING_SITE_REFERER) << hosts[i];
    } else {
      EXPECT_FALSE(req["headers"].contains("referer")) << hosts[i];
    }
    EXPECT_FALSE(req["headers"].contains("authorization"));
  }
  trust::trust_detail::set_test_transport(std::nullopt);
}

TEST(DownloadJobDir, PrivateAndUniquePerJob) {
  test::TempDir dir;
  test::FakeApp app(dir.path());
  auto a = trust::create_download_job_dir(app);
  auto b = trust::create_download_job_dir(app);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // The mask drops the set-id and sticky bits. What remains must be exactly 0700, for the job
  // directory and for its parent, so other users can neither list nor enter them.
  EXPECT_EQ(fs::status(*a).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(a->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace brimo
