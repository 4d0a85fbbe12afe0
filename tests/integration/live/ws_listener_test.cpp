// The event-stream listener against the live service stand-in: sign-in wait, reconnects on a 3 s
// cadence, refused tokens, close frames, a stalled service, and sign-out.
#include "live/ws_listener.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "session/session.hpp"
#include "live/game_relay.hpp"
#include "support/stand_in.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One stand-in per test process: the service origin is read once per process.
test::StandIn& stand_in() {
  static test::StandIn* s = [] {
    auto* p = new test::StandIn("live");
    setenv("BRIMO_LIVE_SERVER_URL", p->origin().c_str(), 1);
    setenv("BRIMO_LIVE_STREAM_IDLE_MS", "1500", 1);
    return p;
  }();
  return *s;
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s) {
  auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

class LiveListener : public ::testing::Test {
 protected:
  void SetUp() override {
    stand_in().reset();
    app_->states().manage(auth_);
    app_->states().manage(relay_);
  }
  void TearDown() override {
    sign_out();  // a listener of an earlier test in this process lets go of the stand-in
    stand_in().reset();
  }
  void start() { runtime::spawn(live_events_listener(*app_), "listener under test"); }
  void sign_in(const std::string& user, const std::string& token) {
    std::lock_guard l(auth_->mutex);
    Session s;
    s.access_token = token;
    s.refresh_token = "refresh-" + token;
    s.user.id = user;
    s.user.email = user + "@example.com";
    auth_->session = s;
  }
  void sign_out() {
    std::lock_guard l(auth_->mutex);
    auth_->session.reset();
  }
  // The "live-server" values so far, with the time each was seen.
  std::vector<bool> online_values() {
    std::vector<bool> out;
    for (auto& e : app_->events())
      if (e.event == "live-server") out.push_back(e.payload["online"].get<bool>());
    return out;
  }
  bool wait_online_count(std::size_t n, std::chrono::milliseconds t = 20s) {
    return wait_until([&] { return online_values().size() >= n; }, t);
  }
  std::vector<json> upgrades() { return stand_in().requests_under("/events"); }
  std::size_t open_streams() { return stand_in().get("/__control/streams").size(); }
  void push(const json& body) { stand_in().post("/__control/push", body); }

  test::FakeApp* app_ = new test::FakeApp();  // the listener never ends: it keeps the handle
  std::shared_ptr<AuthState> auth_ = std::make_shared<AuthState>();
  std::shared_ptr<GameRelayState> relay_ = new_game_relay_state();
};

TEST_F(LiveListener, WaitsForSignInThenOpensWithOnlyTheProtocolHeaders) {
  stand_in();
  start();
  std::this_thread::sleep_for(3500ms);
  EXPECT_TRUE(online_values().empty()) << "nothing is emitted while nobody is signed in";
  EXPECT_TRUE(upgrades().empty());

  sign_in("u1", "tok-A.b_c~d");
  const auto signed_in_at = Clock::now();
  ASSERT_TRUE(wait_online_count(1, 10s));
  EXPECT_LT(Clock::now() - signed_in_at, 4500ms);
  EXPECT_EQ(online_values(), std::vector<bool>{true});
  auto ups = upgrades();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0]["url"], "/events?token=tok-A.b_c~d");
  const auto& h = ups[0]["headers"];
  for (const char* absent : {"authorization", "origin", "cookie", "user-agent", "sec-websocket-protocol",
                             "sec-websocket-extensions"})
    EXPECT_FALSE(h.contains(absent)) << absent;
  EXPECT_EQ(h["upgrade"], "websocket");
}

TEST_F(LiveListener, PassesTextFramesOnAndIgnoresTheRest) {
  stand_in();
  sign_in("u1", "tok-A");
  start();
  ASSERT_TRUE(wait_online_count(1));
  ASSERT_TRUE(wait_until([&] { return open_streams() == 1; }));
  boost::asio::io_context io;
  auto game = relay_->channel->subscribe(io.get_executor());

  json ev = json::parse(R"({"kind":"event","data":{"event":{"type":"like","b":1,"a":2},"receivedAt":"now"}})");
  push({{"binary", R"({"kind":"panel","data":{"from":"binary"}})"}});
  push({{"raw", "{not json"}});
  push({{"raw", "[1,2]"}});
  push({{"message", ev}});
  push({{"message", json::parse(R"({"kind":"status","data":{"z":1,"a":{"y":2,"b":3}}})")}});
  ASSERT_TRUE(wait_until([&] { return app_->events().size() >= 3; }));
  std::this_thread::sleep_for(200ms);
  auto events = app_->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].event, "live-event");
  EXPECT_EQ(events[1].payload.dump(), R"({"event":{"a":2,"b":1,"type":"like"},"receivedAt":"now"})");
  EXPECT_EQ(events[2].event, "live-status");
  EXPECT_EQ(events[2].payload.dump(), R"({"a":{"b":3,"y":2},"z":1})");
  auto relayed = game->take();
  ASSERT_TRUE(relayed && relayed->text);
  EXPECT_EQ(*relayed->text, R"({"a":2,"b":1,"type":"like"})");
  EXPECT_EQ(online_values(), std::vector<bool>{true});
}

TEST_F(LiveListener, ReconnectsEveryThreeSecondsAfterADropOrARefusal) {
  stand_in();
  sign_in("u1", "tok-A");
  start();
  ASSERT_TRUE(wait_online_count(1));
  stand_in().post("/__control/upgrade", {{"refuse", 401}});
  push({{"drop", true}});
  ASSERT_TRUE(wait_online_count(2));
  auto t0 = Clock::now();
  ASSERT_TRUE(wait_online_count(4, 15s)) << "the refused attempts report offline each time";
  auto elapsed = Clock::now() - t0;
  EXPECT_GE(elapsed, 5500ms);  // two attempts, 3 s apart from the failure each
  EXPECT_EQ(online_values(), (std::vector<bool>{true, false, false, false}));
  stand_in().post("/__control/upgrade", json{{"refuse", nullptr}});
  ASSERT_TRUE(wait_until([&] { auto v = online_values(); return !v.empty() && v.back(); }, 10s));
  EXPECT_GE(upgrades().size(), 4u);
}

TEST_F(LiveListener, AServiceCloseFrameEndsTheConnectionAndItReopens) {
  stand_in();
  sign_in("u1", "tok-A");
  start();
  ASSERT_TRUE(wait_online_count(1));
  push({{"close", true}});
  ASSERT_TRUE(wait_online_count(2));
  auto t0 = Clock::now();
  ASSERT_TRUE(wait_online_count(3, 10s));
  EXPECT_GE(Clock::now() - t0, 2500ms);
  EXPECT_EQ(online_values(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(upgrades().size(), 2u);
}

TEST_F(LiveListener, AStalledServiceIsDetectedAndReplaced) {
  stand_in();
  sign_in("u1", "tok-A");
  start();
  ASSERT_TRUE(wait_online_count(1));
  ASSERT_TRUE(wait_until([&] { return open_streams() == 1; }));
  push({{"hold", true}});  // the socket stays open but nothing is read or answered
  ASSERT_TRUE(wait_online_count(2, 15s)) << "the silent connection was never noticed";
  ASSERT_TRUE(wait_online_count(3, 10s));
  EXPECT_EQ(online_values(), (std::vector<bool>{true, false, true}));
}

TEST_F(LiveListener, SigningOutClosesTheStreamAndTheNextSessionReopensIt) {
  stand_in();
  testing::internal::CaptureStderr();
  sign_in("u1", "tok-first-secret");
  start();
  ASSERT_TRUE(wait_online_count(1));
  sign_out();
  ASSERT_TRUE(wait_online_count(2, 5s));
  ASSERT_TRUE(wait_until([&] { return open_streams() == 0; }, 5s));
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(online_values(), (std::vector<bool>{true, false})) << "nothing while nobody is signed in";

  sign_in("u2", "tok-second-secret");
  ASSERT_TRUE(wait_online_count(3, 10s));
  auto ups = upgrades();
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_EQ(ups[1]["url"], "/events?token=tok-second-secret");
  // Another user signing in over an open stream replaces it too.
  sign_in("u3", "tok-third-secret");
  ASSERT_TRUE(wait_online_count(5, 10s));
  EXPECT_EQ(upgrades().back()["url"], "/events?token=tok-third-secret");
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("secret"), std::string::npos) << err;
}

}  // namespace
}  // namespace brimo
