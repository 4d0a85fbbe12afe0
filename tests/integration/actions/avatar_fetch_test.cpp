// Downloads of viewers' pictures: redirects re-checked, the 2 MiB cap, the cache, and the fitted PNG.
// The trusted https names are mapped onto a loopback test host after every check ran on them.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>

#include "core/image_codec.hpp"
#include "integration/actions/peer_process.hpp"
#include "profile_images.hpp"
#include "support/test_app.hpp"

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

class AvatarFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    image::Image img;
    img.width = 300;
    img.height = 200;
    img.channels = 4;
    img.data.assign(300 * 200 * 4, 120);
    png_path = (dir.path() / "p.png").string();
    std::ofstream(png_path, std::ios::binary) << *image::encode_png(img);
    const std::string cdn = "https://p16-sign.tiktokcdn.com";
    json routes = {
        {"/ok.png", {{"file", png_path}}},
        {"/r1", {{"location", cdn + "/r2"}}},
        {"/r2", {{"location", "/ok.png"}}},
        {"/s1", {{"location", cdn + "/s2"}}},
        {"/s2", {{"location", cdn + "/s3"}}},
        {"/s3", {{"location", cdn + "/ok.png"}}},
        {"/away", {{"location", "https://evil.example/ok.png"}}},
        {"/plain", {{"location", "http://p16-sign.tiktokcdn.com/ok.png"}, {"status", 301}}},
        {"/exact", {{"bytes", 2097152}}},
        {"/over", {{"bytes", 2097153}}},
        {"/declared", {{"declared", 2097153}}},
    };
    host = std::make_unique<test::PeerProcess>(
        std::vector<std::string>{"node", std::string(BRIMO_SOURCE_DIR) + "/tests/integration/actions/picture_host.mjs",
                                 json{{"routes", routes}}.dump()});
    auto port = host->wait_line("PORT ");
    ASSERT_TRUE(port);
    std::string local = "http://127.0.0.1:" + *port;
    profile_images_detail::set_transport_rewrite([local](const std::string& u) {
      auto p = u.find('/', std::string("https://").size());
      return local + (p == std::string::npos ? "/" : u.substr(p));
    });
  }
  void TearDown() override { profile_images_detail::set_transport_rewrite(nullptr); }

  std::expected<std::string, std::string> fetch(const std::string& path, std::uint32_t side = 128) {
    auto u = url::parse_web_url("https://p16-sign.tiktokcdn.com" + path);
    return run(fetch_avatar_base64(*u, side));
  }
  std::size_t gets(const std::string& path) {
    std::size_t n = 0;
    for (auto& l : host->lines_with("GET "))
      if (l == path) ++n;
    return n;
  }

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

TEST_F(AvatarFetch, RedirectsAreCheckedAtEveryStep) {
  auto two = fetch("/r1");
  ASSERT_TRUE(two) << two.error() << " after " << json(host->lines_with("GET ")).dump();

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
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(gets("/ok.png"), 1u);  // only through the two-step chain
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

}  // namespace
}  // namespace brimo
