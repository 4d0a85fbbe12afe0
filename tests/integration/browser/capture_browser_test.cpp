// The capture window with a real headless Chromium over the DevTools pipe: the stand-in live page
// opens a decoy socket and the webcast socket; only the webcast one is tracked, the cookies of the
// platform's address are read, the browser closes, and the host's relay connects with them and
// replays the page's frames.
#include "browser/capture_browser.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "browser/capture_record.hpp"
#include "browser/relay_queue.hpp"
#include "browser/webcast_relay.hpp"
#include "core/text.hpp"
#include "support/peer_process.hpp"
#include "support/stand_in.hpp"
#include "support/test_app.hpp"
#include "support/test_certificates.hpp"

namespace brimo::browser {
namespace {

using namespace std::chrono_literals;

struct Lines {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> v;
  void add(std::string_view s) {
    std::lock_guard l(m);
    v.emplace_back(s);
    cv.notify_all();
  }
  bool wait_for(const std::string& needle, std::chrono::milliseconds t) {
    std::unique_lock l(m);
    return cv.wait_for(l, t, [&] {
      for (const auto& x : v)
        if (x.find(needle) != std::string::npos) return true;
      return false;
    });
  }
  std::string all() {
    std::lock_guard l(m);
    std::string s;
    for (const auto& x : v) s += x + "\n";
    return s;
  }
};

TEST(CaptureBrowser, HandsTheWebcastSocketOverToTheHostRelay) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "no chromium";
  test::TempDir dir;
  auto ca = test::make_test_ca(dir.path(), "ca");
  ASSERT_TRUE(ca);
  auto cert = test::issue_test_certificate(dir.path(), "page", *ca, {"localhost", "127.0.0.1"});
  ASSERT_TRUE(cert);
  test::PeerProcess page(
      {"node", test::peer_script("webcast_server.mjs"), "--key", cert->key, "--cert", cert->cert});
  const auto l = page.wait_type("listening");
  ASSERT_TRUE(l.is_object());
  const std::string origin = "https://localhost:" + std::to_string(l["port"].get<int>());
  test::StandIn live("live");

  Lines log;
  auto env = std::make_shared<RelayEnv>();
  env->log = [&log](std::string_view s) { log.add(s); };
  env->access_token = [] { return std::optional<std::string>("tok"); };
  env->live_ws_url = [&live](std::string_view p) -> std::expected<std::string, std::string> {
    return "ws://127.0.0.1:" + std::to_string(live.port()) + std::string(p);
  };
  env->cookies = [] { return captured_cookies(); };
  env->tls = default_relay_tls();
  env->tls->load_verify_file(ca->cert);
  env->site_origin = origin;
  env->restart_delay = 300ms;

  relay_generation().fetch_add(1);
  reset_capture_record();
  std::mutex m;
  std::condition_variable cv;
  bool closed = false, normal = false;
  CaptureOptions o;
  o.chromium.profile = dir.path() / "profile";
  o.chromium.headless = true;
  // The page's test certificate: Chromium is told to accept it rather than given the CA.
  o.chromium.extra_args = {"--ignore-certificate-errors"};
  o.page_url = origin + "/live";
  o.ctx.session = "cap-test";
  o.ctx.user = "streamer";
  o.ctx.webcast_host = "localhost";
  o.ctx.log = env->log;
  o.cookie_urls = {origin};
  o.relay_env = env;
  o.on_closed = [&](bool n, std::optional<int>) {
    std::lock_guard g(m);
    closed = true;
    normal = n;
    cv.notify_all();
  };
  auto b = CaptureBrowser::open(o);
  ASSERT_TRUE(b) << b.error();

  // The relay's own connection is the one with the page-like user agent.
  json relay_conn;
  ASSERT_TRUE(page.wait_for(
      [&](const std::vector<json>& ls) {
        for (const auto& x : ls) {
          if (x.value("type", "") != "connected") continue;
          for (const auto& h : x["headers"])
            if (text::to_lower_ascii(h[0].get<std::string>()) == "user-agent" && h[1] == kWebcastUserAgent) {
              relay_conn = x;
              return true;
            }
        }
        return false;
      },
      30s))
      << log.all();
  {
    std::unique_lock g(m);
    ASSERT_TRUE(cv.wait_for(g, 10s, [&] { return closed; }));
    EXPECT_TRUE(normal);
  }
  EXPECT_EQ(relay_conn["url"], "/webcast/im/push/v2/?room_id=7312&signature=S1GN");
  std::string cookie;
  for (const auto& h : relay_conn["headers"])
    if (text::to_lower_ascii(h[0].get<std::string>()) == "cookie") cookie = h[1];
  EXPECT_EQ(cookie, "sessionid=SESSval; ttwid=TTWval;");

  const std::string all = log.all();
  EXPECT_NE(all.find("url=wss://127.0.0.1:"), std::string::npos);  // the decoy, logged and not tracked
  EXPECT_NE(all.find("[cookies] capturados: sessionid=sim, ttwid=sim"), std::string::npos) << all;
  EXPECT_NE(all.find("[relay] navegador de captura fechado"), std::string::npos);
  for (const char* secret : {"SESSval", "TTWval", "S1GN"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;

  // The page's two frames, then the relay's replay of them, byte for byte.
  ASSERT_TRUE(log.wait_for("=> handshake[1] enviado", 5s)) << all;
  relay_generation().fetch_add(1);
  ASSERT_TRUE(log.wait_for("encerrou", 3s));
}

TEST(CaptureBrowser, AnEndNotAskedForIsReportedAsAbnormal) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "no chromium";
  test::TempDir dir;
  Lines log;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<bool, std::optional<int>>> ends;
  auto open = [&](bool ask) {
    CaptureOptions o;
    o.chromium.profile = dir.path() / "profile";
    o.chromium.headless = true;
    o.page_url = "about:blank";
    o.watch_sockets = false;
    o.ctx.log = [&log](std::string_view s) { log.add(s); };
    o.on_closed = [&](bool normal, std::optional<int> st) {
      std::lock_guard g(m);
      ends.emplace_back(normal, st);
      cv.notify_all();
    };
    auto b = CaptureBrowser::open(o);
    EXPECT_TRUE(b);
    if (!b) return;
    ASSERT_TRUE(log.wait_for("navegando para about:blank", 20s));
    if (ask) {
      (*b)->close();
    } else {
      ::kill((*b)->pid(), SIGKILL);
    }
    std::unique_lock g(m);
    ASSERT_TRUE(cv.wait_for(g, 20s, [&] { return !ends.empty(); }));
  };
  open(false);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_FALSE(ends[0].first);
  EXPECT_EQ(ends[0].second, -SIGKILL);
  ends.clear();
  open(true);  // the same profile again: closing on request is a normal end
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_TRUE(ends[0].first);
}

// The capture page's diagnostics reach "browser-capture.log" through the payload rules and the one
// process limiter (8 in 10 s); a text over the binding's bounds never reaches the parser or the
// limiter, and a cross-site frame (another target) has no binding at all.
TEST(CaptureBrowser, ForwardsTheCapturePageDiagnosticsWithinTheRulesAndTheLimit) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "no chromium";
  test::TempDir dir;
  auto ca = test::make_test_ca(dir.path(), "ca");
  ASSERT_TRUE(ca);
  auto cert = test::issue_test_certificate(dir.path(), "page", *ca, {"localhost", "127.0.0.1"});
  ASSERT_TRUE(cert);
  test::PeerProcess page(
      {"node", test::peer_script("webcast_server.mjs"), "--key", cert->key, "--cert", cert->cert});
  const auto l = page.wait_type("listening");
  ASSERT_TRUE(l.is_object());
  test::FakeApp app(dir.path() / "data");
  std::filesystem::create_directories(dir.path() / "data");

  std::mutex m;
  std::condition_variable cv;
  int asked = 0;
  bool closed = false;
  Lines log;
  CaptureOptions o;
  o.chromium.profile = dir.path() / "profile";
  o.chromium.headless = true;
  o.chromium.extra_args = {"--ignore-certificate-errors"};
  o.page_url = "https://localhost:" + std::to_string(l["port"].get<int>()) + "/diag";
  o.watch_sockets = false;
  o.ctx.log = [&log](std::string_view s) { log.add(s); };
  o.diagnostics_app = &app;
  o.on_closed = [&](bool, std::optional<int>) {
    std::lock_guard g(m);
    closed = true;
    cv.notify_all();
  };
  o.allow_diagnostic = [&] {
    const bool allowed = allow_capture_diagnostic();
    std::lock_guard g(m);
    ++asked;
    cv.notify_all();
    return allowed;
  };
  auto b = CaptureBrowser::open(o);
  ASSERT_TRUE(b) << b.error();

  const auto seen = page.wait_type("seen", 30s);
  ASSERT_TRUE(seen.is_object()) << log.all();
  EXPECT_EQ(seen["binding"], "undefined");
  {
    std::unique_lock g(m);
    ASSERT_TRUE(cv.wait_for(g, 20s, [&] { return asked >= 10; })) << log.all();
    // The oversized, too deep and unknown-kind calls were refused before the limiter.
    EXPECT_EQ(asked, 10);
  }
  (*b)->close();
  {
    std::unique_lock g(m);  // the browser holds the application until it has gone
    ASSERT_TRUE(cv.wait_for(g, 20s, [&] { return closed; }));
  }

  std::ifstream in(dir.path() / "data" / "browser-capture.log");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string file = ss.str();
  for (int i = 0; i < 10; ++i) {
    const std::string line = "[webview-js] diag-boot n=" + std::to_string(i) + "\n";
    EXPECT_EQ(file.find(line) != std::string::npos, i < 8) << line << file;
  }
  for (const char* refused : {"OVERSIZE", "DEEP", "BADKIND", "FRAME"})
    EXPECT_EQ(file.find(refused), std::string::npos) << refused;
}

}  // namespace
}  // namespace brimo::browser
