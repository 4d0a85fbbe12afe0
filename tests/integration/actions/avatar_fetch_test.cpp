// Downloads of viewers' pictures from a local HTTPS host with certificates made for this run: the
// client connects the trusted picture host names to it and verifies its certificates for real.
// Redirects re-checked, the 2 MiB cap, the cache, every picture format, and the fitted PNG.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <future>

#include "core/image_codec.hpp"
#include "support/peer_process.hpp"
#include "actions/profile_images.hpp"
#include "support/test_app.hpp"
#include "support/test_certificates.hpp"
#include "support/test_pictures.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;

template <class T>
T run(runtime::awaitable<T> aw) {
  return boost::asio::co_spawn(runtime::executor(), std::move(aw), boost::asio::use_future).get();
}

std::string decode_b64(const std::string& b64) {
  std::string out(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(b64.data()),
                          static_cast<int>(b64.size()));
  out.resize(static_cast<std::size_t>(n) - (b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0));
  return out;
}

// Names under the trusted domains, all connected to the local host.
constexpr const char* kSign = "p16-sign.tiktokcdn.com";       // in the host's certificate
constexpr const char* kUs = "p19-va.tiktokcdn-us.com";        // in the host's certificate too
constexpr const char* kRogue = "p16-rogue.tiktokcdn.com";     // served a certificate of another CA
constexpr const char* kNameless = "p16-other.tiktokcdn.com";  // not named by the certificate it gets

class AvatarFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs = new test::TempDir();
    const auto& d = certs->path();
    auto ca = test::make_test_ca(d, "picture-ca");
    auto other_ca = test::make_test_ca(d, "other-ca");
    ASSERT_TRUE(ca && other_ca) << "the openssl command could not make the test CAs";
    ca_file = ca->cert;
    auto host_cert = test::issue_test_certificate(d, "host", *ca, {kSign, kUs});
    auto rogue_cert = test::issue_test_certificate(d, "rogue", *other_ca, {kRogue});
    ASSERT_TRUE(host_cert && rogue_cert);
    host_tls = {{"key", host_cert->key}, {"cert", host_cert->cert}};
    rogue_tls = {{"key", rogue_cert->key}, {"cert", rogue_cert->cert}};
  }
  static void TearDownTestSuite() {
    delete certs;
    certs = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(host_tls.is_null());
    image::Image img;
    img.width = 300;
    img.height = 200;
    img.channels = 4;
    img.data.assign(300 * 200 * 4, 120);
    png_path = (dir.path() / "p.png").string();
    std::ofstream(png_path, std::ios::binary) << *image::encode_png(img);
    std::ofstream(dir.path() / "p.jpg", std::ios::binary) << test::jpeg_of(300, 200);
    std::ofstream(dir.path() / "p.webp", std::ios::binary) << test::webp_of(300, 200);
    const std::string cdn = std::string("https://") + kSign;
    json routes = {
        {"/ok.png", {{"file", png_path}}},
        {"/ok.jpg", {{"file", (dir.path() / "p.jpg").string()}}},
        {"/ok.webp", {{"file", (dir.path() / "p.webp").string()}}},
        {"/r1", {{"location", cdn + "/r2"}}},
        {"/r2", {{"location", "/ok.png"}}},
        {"/cross", {{"location", std::string("https://") + kUs + "/ok.png?via=cross"}}},
        {"/s1", {{"location", cdn + "/s2"}}},
        {"/s2", {{"location", cdn + "/s3"}}},
        {"/s3", {{"location", cdn + "/ok.png"}}},
        {"/away", {{"location", "https://evil.example/ok.png"}}},
        {"/plain", {{"location", std::string("http://") + kSign + "/ok.png"}, {"status", 301}}},
        {"/to-rogue", {{"location", std::string("https://") + kRogue + "/ok.png"}}},
        {"/exact", {{"bytes", 2097152}}},
        {"/over", {{"bytes", 2097153}}},
        {"/declared", {{"declared", 2097153}}},
        {"/hang", {{"hang", true}}},
        {"/slow-r1", {{"location", cdn + "/slow-r2"}, {"delay", 3000}}},
        {"/slow-r2", {{"file", png_path}, {"delay", 3000}}},
        {"/slow.png", {{"file", png_path}, {"delay", 1500}}},
    };
    json opts = host_tls;
    opts["routes"] = routes;
    opts["sni"] = {{kRogue, rogue_tls}};
    host = std::make_unique<test::PeerProcess>(std::vector<std::string>{
        "node", std::string(BRIMO_SOURCE_DIR) + "/tests/integration/actions/picture_host.mjs", opts.dump()});
    auto port = host->wait_line("PORT ");
    ASSERT_TRUE(port);
    profile_images_detail::TestTransport transport{ca_file, {}};
    for (const char* name : {kSign, kUs, kRogue, kNameless, "evil.example"})
      transport.connect_to.push_back(std::string(name) + ":443:127.0.0.1:" + *port);
    profile_images_detail::set_test_transport(std::move(transport));
  }
  void TearDown() override { profile_images_detail::set_test_transport(std::nullopt); }

  std::expected<std::string, std::string> fetch_from(const std::string& host_name, const std::string& path,
                                                     std::uint32_t side = 128) {
    auto u = url::parse_web_url("https://" + host_name + path);
    return run(fetch_avatar_base64(*u, side));
  }
  std::expected<std::string, std::string> fetch(const std::string& path, std::uint32_t side = 128) {
    return fetch_from(kSign, path, side);
  }
  struct TimedFetch {
    std::expected<std::string, std::string> result;
    std::chrono::steady_clock::duration took;
  };
  // Fetches of those paths, all at once.
  std::vector<TimedFetch> fetch_together(const std::vector<std::string>& paths) {
    auto start = std::chrono::steady_clock::now();
    std::vector<std::future<TimedFetch>> running;
    for (const auto& p : paths)
      running.push_back(std::async(std::launch::async, [this, p, start] {
        auto r = fetch(p);
        return TimedFetch{std::move(r), std::chrono::steady_clock::now() - start};
      }));
    std::vector<TimedFetch> out;
    for (auto& f : running) out.push_back(f.get());
    return out;
  }
  // Requests the host answered for that TLS name and path (query included).
  std::size_t gets(const std::string& path, const std::string& host_name = kSign) {
    std::size_t n = 0;
    for (auto& l : host->lines_with("GET "))
      if (l == host_name + " " + path) ++n;
    return n;
  }
  std::size_t gets_for(const std::string& host_name) {
    std::size_t n = 0;
    for (auto& l : host->lines_with("GET "))
      if (l.starts_with(host_name + " ")) ++n;
    return n;
  }

  static inline test::TempDir* certs = nullptr;
  static inline std::string ca_file;
  static inline json host_tls;
  static inline json rogue_tls;

  test::TempDir dir;
  std::string png_path;
  std::unique_ptr<test::PeerProcess> host;
};

TEST_F(AvatarFetch, DownloadsFitsAndCaches) {
  auto first = fetch("/ok.png?v=first");
  ASSERT_TRUE(first) << first.error();
  auto img = image::decode(decode_b64(*first));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->width, 128u);
  EXPECT_EQ(img->height, 85u);
  EXPECT_EQ(img->channels, 4);

  auto once = fetch("/ok.png?cache=1");
  auto again = fetch("/ok.png?cache=1");
  ASSERT_TRUE(once && again);
  EXPECT_EQ(*once, *again);
  auto bigger = fetch("/ok.png?cache=1", 64);
  ASSERT_TRUE(bigger);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(gets("/ok.png?cache=1"), 2u);  // one per size
}

TEST_F(AvatarFetch, EveryFormatArrivesFitted) {
  struct Case {
    std::string path;
    int channels;
    int value;  // the flat colour of the picture, kept by the box filter
  };
  const std::vector<Case> cases = {{"/ok.png?f=1", 4, 120}, {"/ok.jpg", 3, 200}, {"/ok.webp", 4, 90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto b64 = fetch(c.path);
    ASSERT_TRUE(b64) << b64.error();
    auto img = image::decode(decode_b64(*b64));
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width, 128u);
    EXPECT_EQ(img->height, 85u);
    EXPECT_EQ(img->channels, c.channels);
    int off = 0;
    for (auto v : img->data) off = std::max(off, std::abs(int(v) - c.value));
    EXPECT_LE(off, 2);  // JPEG may move a flat colour by a step or two
  }
}

TEST_F(AvatarFetch, RedirectsAreCheckedAtEveryStep) {
  auto two = fetch("/r1");
  ASSERT_TRUE(two) << two.error() << " after " << json(host->lines_with("GET ")).dump();
  auto cross = fetch("/cross");  // to another trusted host, whose name the certificate also holds
  ASSERT_TRUE(cross) << cross.error() << " after " << json(host->lines_with("GET ")).dump();
  EXPECT_EQ(gets("/ok.png?via=cross", kUs), 1u);

  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/s1", "avatar download returned HTTP 302"},     // a third redirect is not followed
      {"/away", "avatar download returned HTTP 302"},   // untrusted host
      {"/plain", "avatar download returned HTTP 301"},  // back to http
      {"/missing", "avatar download returned HTTP 404"},
  };
  for (const auto& c : cases) {
    auto r = fetch(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
  auto rogue = fetch("/to-rogue");  // a trusted name whose server shows a certificate of another CA
  ASSERT_FALSE(rogue);
  EXPECT_TRUE(rogue.error().starts_with("avatar download failed: ")) << rogue.error();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(gets("/ok.png"), 1u);  // only through the two-step chain
  EXPECT_EQ(gets_for(kRogue), 0u);
  EXPECT_EQ(gets_for("evil.example"), 0u);
}

TEST_F(AvatarFetch, OnlyACertificateOfTheTrustedCaForThatNameIsAccepted) {
  struct Case {
    const char* host_name;
    const char* why;
  };
  for (auto c : {Case{kRogue, "signed by another CA"}, Case{kNameless, "names other hosts"}}) {
    SCOPED_TRACE(c.why);
    auto r = fetch_from(c.host_name, "/ok.png");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("avatar download failed: ")) << r.error();
    EXPECT_EQ(gets_for(c.host_name), 0u);  // refused during the handshake, before any request
  }
  // The same host and CA for a name the certificate holds.
  auto ok = fetch_from(kUs, "/ok.png?tls=1");
  ASSERT_TRUE(ok) << ok.error();
}

TEST_F(AvatarFetch, TwoMegabyteCap) {
  auto exact = fetch("/exact");
  ASSERT_FALSE(exact);
  EXPECT_TRUE(exact.error().starts_with("avatar image could not be decoded: ")) << exact.error();
  for (const char* path : {"/over", "/declared"}) {
    auto r = fetch(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "avatar download exceeded the 2 MiB limit") << path;
  }
}

// Five seconds for the whole fetch, redirects included: a host that never answers, and two steps that
// take three seconds each.
TEST_F(AvatarFetch, FiveSecondsForTheWholeFetch) {
  auto done = fetch_together({"/hang", "/slow-r1"});
  for (const auto& d : done) {
    ASSERT_FALSE(d.result) << "a fetch that outlasts its limit succeeded";
    EXPECT_TRUE(d.result.error().starts_with("avatar download failed: ")) << d.result.error();
    EXPECT_NE(d.result.error().find("timed out"), std::string::npos) << d.result.error();
    EXPECT_GE(d.took, 4900ms);
    EXPECT_LT(d.took, 8s);  // the limit, and some slack for a loaded machine
  }
  EXPECT_EQ(gets("/slow-r2"), 1u);  // the second step was asked for, with what was left of the five seconds
}

// At most two downloads at a time; a third waits for one of them and then gets its own five seconds.
TEST_F(AvatarFetch, TwoDownloadsAtATime) {
  auto done = fetch_together({"/slow.png?n=1", "/slow.png?n=2", "/slow.png?n=3"});
  for (const auto& d : done) ASSERT_TRUE(d.result) << d.result.error();
  std::size_t most = 0;
  for (const auto& l : host->lines_with("OPEN ")) most = std::max<std::size_t>(most, std::stoul(l));
  EXPECT_EQ(most, 2u);
  EXPECT_EQ(host->lines_with("OPEN ").size(), 3u);
}

}  // namespace
}  // namespace brimo
