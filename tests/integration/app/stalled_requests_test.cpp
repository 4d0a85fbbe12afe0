// Requests to a service that accepts and never answers hold no thread while they wait: the blocking
// pool stays free for the work that needs it, and other requests are answered meanwhile.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "app/command_table.hpp"
#include "core/runtime.hpp"
#include "session/server_config.hpp"
#include "session/session.hpp"
#include "support/raw_http_server.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;

// Counts up and lets a test wait for a count.
class Counter {
 public:
  void add() {
    {
      std::lock_guard l(m_);
      ++n_;
    }
    cv_.notify_all();
  }
  bool wait_for(int n, std::chrono::milliseconds timeout) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, timeout, [&] { return n_ >= n; });
  }
  int value() {
    std::lock_guard l(m_);
    return n_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};

// Whether every thread of the blocking pool can run a job at once: each job waits for all the others.
bool whole_pool_is_free() {
  const std::size_t n = runtime::blocking_pool_threads();
  auto met = std::make_shared<Counter>();
  auto done = std::make_shared<Counter>();
  for (std::size_t i = 0; i < n; ++i)
    boost::asio::post(runtime::blocking_pool(), [met, done, n] {
      met->add();
      if (met->wait_for(static_cast<int>(n), 20s)) done->add();
    });
  return done->wait_for(static_cast<int>(n), 30s);
}

TEST(StalledRequests, HoldNoThreadOfTheBlockingPool) {
  Counter stalled;
  // One server behind every service origin: the widget control is answered, everything else stalls.
  auto server =
      std::make_unique<test::RawHttpServer>([&](const test::RawRequest& req, test::RawConnection& c) {
        if (req.target == "/api/widgets/control") {
          c.write(test::RawConnection::response(200, "{}"));
          return;
        }
        stalled.add();
        c.sleep(300s);  // until the server stops
      });
  const std::string origin = server->url("");
  for (const char* name : {"BRIMO_LIVE_SERVER_URL", "BRIMO_CONTENT_SERVER_URL", "BRIMO_SITE_API_URL"})
    setenv(name, origin.c_str(), 1);
  auto cfg = current_server_config();
  ASSERT_TRUE(cfg) << cfg.error();
  // the service configuration is read once per process; this test runs in a process of its own under ctest
  if (cfg->live_http_base.find(":" + std::to_string(server->port())) == std::string::npos)
    GTEST_SKIP() << "service configuration was read before this test; run it on its own";

  test::TempDir dir;
  test::FakeApp app(dir.path());
  auto auth = std::make_shared<AuthState>();
  auth->session = Session{"tok-1", "ref-1", UserInfo{"u1", "a@b.c", std::nullopt}};
  app.states().manage(auth);

  // The live, gift, translation and sign-in requests, 16 of each.
  const std::pair<const char*, json> calls[] = {
      {"live_status", json::object()},
      {"fetch_gifts", json::object()},
      {"i18n_catalog", {{"locale", "pt-BR"}}},
      {"auth_login", {{"email", "a@b.c"}, {"password", "pw"}}},
  };
  constexpr int kStalled = 64;
  Counter answered;
  for (int i = 0; i < kStalled; ++i) {
    shell::Request req;
    req.name = calls[i % 4].first;
    req.args = calls[i % 4].second;
    req.respond = [&answered](shell::CommandResult) { answered.add(); };
    ASSERT_TRUE(shell::invoke_handler(commands::command_table(), app, std::move(req)));
  }
  EXPECT_TRUE(stalled.wait_for(kStalled, 30s))
      << stalled.value() << " of " << kStalled << " requests reached the server";
  EXPECT_EQ(answered.value(), 0);

  EXPECT_TRUE(whole_pool_is_free());
  auto widget = test::invoke_and_wait(commands::command_table(), app, "control_widget",
                                      {{"action", "win-increment"}}, 30s);
  ASSERT_TRUE(widget.result) << "no answer while the others stall";
  EXPECT_TRUE(widget.result->has_value()) << widget.result->error();

  // The server going away ends the stalled requests; their commands answer before the app goes.
  server.reset();
  EXPECT_TRUE(answered.wait_for(kStalled, 60s)) << answered.value() << " of " << kStalled << " answered";
}

}  // namespace
}  // namespace brimo
