// Each message of the event stream becomes at most one page event, and live events reach the relay.
#include <gtest/gtest.h>

#include "live/game_relay.hpp"
#include "support/test_app.hpp"
#include "live/ws_listener.hpp"

namespace brimo {
namespace {

struct Case {
  std::string name;
  std::string message;  // a text frame's JSON
  std::string event;    // expected page event, empty for none
  std::string payload;  // expected payload, compact
  std::string relayed;  // expected relay text while a game listens, empty for none
};

TEST(DispatchLiveMessage, MapsKindsToPageEventsAndLiveEventsToTheRelay) {
  const std::vector<Case> cases = {
      {"live event to page and relay", R"({"kind":"event","data":{"receivedAt":"t","event":{"type":"like","b":1,"a":2}}})",
       "live-event", R"({"event":{"a":2,"b":1,"type":"like"},"receivedAt":"t"})", R"({"a":2,"b":1,"type":"like"})"},
      {"live event without data", R"({"kind":"event"})", "live-event", "null", ""},
      {"live event without inner event", R"({"kind":"event","data":{"receivedAt":"t"}})", "live-event",
       R"({"receivedAt":"t"})", ""},
      {"live event with array data", R"({"kind":"event","data":[1]})", "live-event", "[1]", ""},
      {"panel", R"({"kind":"panel","data":{"stats":{"gifts":3,"events":9}}})", "live-panel",
       R"({"stats":{"events":9,"gifts":3}})", ""},
      {"status", R"({"kind":"status","data":{"connected":true}})", "live-status", R"({"connected":true})", ""},
      {"action fire", R"({"kind":"action-fire","data":{"functionId":"f1","repeat":2}})", "live-action-fire",
       R"({"functionId":"f1","repeat":2})", ""},
      {"client count", R"({"kind":"client-count","data":{"count":2}})", "live-client-count", R"({"count":2})", ""},
      {"recent events", R"({"kind":"recentEvents","data":[]})", "live-recent-events", "[]", ""},
      {"other members ignored", R"({"kind":"status","data":1,"extra":true})", "live-status", "1", ""},
      {"kind differs in case", R"({"kind":"Event","data":{}})", "", "", ""},
      {"hyphenated recent events", R"({"kind":"recent-events","data":[]})", "", "", ""},
      {"kind not a string", R"({"kind":1,"data":{}})", "", "", ""},
      {"no kind", R"({"data":{}})", "", "", ""},
      {"an array", R"([{"kind":"event"}])", "", "", ""},
      {"a number", "7", "", "", ""},
  };
  for (bool game_listening : {false, true}) {
    for (const auto& c : cases) {
      test::FakeApp app;
      auto relay = new_game_relay_state();
      app.states().manage(relay);
      boost::asio::io_context io;
      std::unique_ptr<RelayChannel::Subscription> game;
      if (game_listening) game = relay->channel->subscribe(io.get_executor());

      dispatch_live_message(app, json::parse(c.message));

      auto events = app.events();
      if (c.event.empty()) {
        EXPECT_TRUE(events.empty()) << c.name;
      } else {
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].event, c.event) << c.name;
        EXPECT_EQ(events[0].payload.dump(), c.payload) << c.name;
      }
      if (game) {
        auto item = game->take();
        if (c.relayed.empty()) {
          EXPECT_FALSE(item) << c.name;
        } else {
          ASSERT_TRUE(item && item->text) << c.name;
          EXPECT_EQ(*item->text, c.relayed) << c.name;
          EXPECT_FALSE(game->take()) << c.name;
        }
      }
    }
  }
}

TEST(RelayChannelRing, ASubscriberFarBehindSkipsToTheOldestHeld) {
  boost::asio::io_context io;
  auto ch = std::make_shared<RelayChannel>(4);
  EXPECT_FALSE(ch->send("before anyone listens"));
  auto a = ch->subscribe(io.get_executor());
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(ch->send(std::to_string(i)));
  auto b = ch->subscribe(io.get_executor());  // sees only what comes after it
  EXPECT_TRUE(ch->send("6"));

  auto first = a->take();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->lagged);
  std::vector<std::string> got;
  while (auto it = a->take()) got.push_back(*it->text);
  EXPECT_EQ(got, (std::vector<std::string>{"3", "4", "5", "6"}));
  auto only = b->take();
  ASSERT_TRUE(only && only->text);
  EXPECT_EQ(*only->text, "6");
  EXPECT_FALSE(b->take());
  b.reset();
  EXPECT_EQ(ch->subscriber_count(), 1u);
}

}  // namespace
}  // namespace brimo
