/*
 * Tests the queue between threads that push events and the page that receives them. A push keeps
 * the event only if it is listened to, and returns true when the caller has to schedule a flush;
 * taking the batch empties the queue and lets the next push ask for one again. The last test
 * covers the script that carries a batch to the page.
 */
#include "shell/event_queue.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace brimo::shell {
namespace {

json batch(EventQueue& q) {
  // Turns "nothing pending" into an empty array, so loops over a batch need no special case.
  auto t = q.take_batch();
  return t ? json::parse(*t) : json::array();
}

TEST(EventQueue, DeliversOnlyListenedEventsInOneBatchPerFlush) {
  EventQueue q;
  q.listen("live-event");
  EXPECT_TRUE(q.push("live-event", {{"n", 1}}));   // first: schedule a flush
  EXPECT_FALSE(q.push("other", 1));                // not listened
  EXPECT_FALSE(q.push("live-event", {{"n", 2}}));  // flush already scheduled
  EXPECT_EQ(batch(q), json::parse(R"([{"event":"live-event","payload":{"n":1}},
                                      {"event":"live-event","payload":{"n":2}}])"));
  EXPECT_FALSE(q.take_batch());
  EXPECT_TRUE(q.push("live-event", nullptr));  // after a take, the next push schedules again
}

TEST(EventQueue, ANewPageStartsWithoutSubscriptionsOrPendingEvents) {
  EventQueue q;
  q.listen("a");
  q.push("a", 1);
  q.reset();
  EXPECT_FALSE(q.take_batch());
  EXPECT_FALSE(q.push("a", 2));
  q.listen("a");
  q.unlisten("a");
  EXPECT_FALSE(q.push("a", 3));
}

TEST(EventQueue, EventsFromManyThreadsKeepEachThreadsOrder) {
  EventQueue q;
  q.listen("e");
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&q, t] {
      for (int i = 0; i < kEach; ++i) q.push("e", {{"t", t}, {"i", i}});
    });
  // The next number expected from each thread, starting at 0. Threads may interleave freely, but a
  // lost, repeated or reordered event breaks the sequence.
  std::map<int, int> next;
  auto consume = [&] {
    for (const auto& item : batch(q)) {
      int t = item["payload"]["t"], i = item["payload"]["i"];
      EXPECT_EQ(i, next[t]) << "thread " << t;
      next[t] = i + 1;
    }
  };
  for (int k = 0; k < 50; ++k) consume();  // flushes racing the producers
  for (auto& th : threads) th.join();
  // With the producers finished, this last take collects what the racing ones left.
  consume();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
}

TEST(EventQueue, BatchScriptCarriesTheBatchTextUnchanged) {
  std::string text = R"([{"event":"x","payload":"quote \" backslash \\ line
 </script> \u2028"}])";
  std::string script = event_batch_script(text);
  const std::string head = "document.dispatchEvent(new CustomEvent(\"brimo:events\",{detail:";
  const std::string tail = "}));";
  ASSERT_TRUE(script.starts_with(head) && script.ends_with(tail));
  // The script must hold the batch as one quoted string that decodes to the same text, line break
  // and quotes included.
  json literal = json::parse(script.substr(head.size(), script.size() - head.size() - tail.size()));
  EXPECT_EQ(literal.get<std::string>(), text);
}

}  // namespace
}  // namespace brimo::shell
