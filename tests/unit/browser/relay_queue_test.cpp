/*
 * Checks the limits and the bookkeeping of RelayQueue. push either accepts a frame and adds it to
 * the shared counters or returns an error and leaves them alone, and a frame is subtracted only
 * when it is destroyed. Either end can finish: close_consumer makes later pushes fail, and
 * destroying the RelayQueueSender marks the producer as gone.
 */
#include "browser/relay_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace brimo::browser {
namespace {

struct RelayQueueTest : testing::Test {
  // Declared before the queue so that it is destroyed after it, since the queue is built on its
  // executor. No test runs it; the calls checked here take effect at once.
  boost::asio::io_context io;
  std::shared_ptr<RelayQueue> q = std::make_shared<RelayQueue>(io.get_executor());
  std::uint64_t frames() const { return q->counters()->frames.load(); }
  std::uint64_t bytes() const { return q->counters()->bytes.load(); }
  std::string text(const std::optional<RelayQueueError>& e) {
    return e ? relay_queue_error_text(*e) : "accepted";
  }
};

TEST_F(RelayQueueTest, FrameSizeLimit) {
  EXPECT_EQ(q->push(std::string(kMaxRelayFrame, 'a')), std::nullopt);
  EXPECT_EQ(text(q->push(std::string(kMaxRelayFrame + 1, 'a'))),
            "frame de 1048577 bytes excede o limite de 1048576 bytes");
  EXPECT_EQ(frames(), 1u);
  EXPECT_EQ(bytes(), kMaxRelayFrame);
}

// Two bytes per frame keep the total at 512, far below the byte limit, so it is the frame count
// that refuses.
TEST_F(RelayQueueTest, FrameCountLimit) {
  for (int i = 0; i < 256; ++i) ASSERT_EQ(q->push("ab"), std::nullopt);
  EXPECT_EQ(text(q->push("xyz")), "fila cheia (256/256 frames, 512/8388608 bytes; novo frame 3 bytes)");
  EXPECT_EQ(frames(), 256u);
  EXPECT_EQ(bytes(), 512u);
}

// Eight frames leave 8,388,608 - 8,388,000 = 608 bytes free. 609 is refused and 608 fits exactly,
// which it could not do if the refused frame had been counted.
TEST_F(RelayQueueTest, ByteLimitCountsOnlyAccepted) {
  for (int i = 0; i < 8; ++i) ASSERT_EQ(q->push(std::string(1'048'500, 'a')), std::nullopt);  // 8,388,000
  EXPECT_TRUE(std::holds_alternative<QueueFull>(*q->push(std::string(609, 'b'))));
  EXPECT_EQ(frames(), 8u);
  EXPECT_EQ(bytes(), 8'388'000u);
  EXPECT_EQ(q->push(std::string(608, 'c')), std::nullopt);
  EXPECT_EQ(frames(), 9u);
  EXPECT_EQ(bytes(), kMaxRelayBytes);
}

TEST_F(RelayQueueTest, FrameLeavesCountersWhenDoneWith) {
  ASSERT_EQ(q->push("hello"), std::nullopt);
  ASSERT_EQ(q->push("xy"), std::nullopt);
  {
    auto f = q->try_pop();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->bytes(), "hello");
    EXPECT_EQ(frames(), 2u);  // the frame in hand still counts until it is sent
    // Moving hands over the frame's place in the counters. Both objects die at the end of this
    // block, yet the count may fall by only one.
    auto moved = std::move(*f);
    EXPECT_EQ(frames(), 2u);
  }
  EXPECT_EQ(frames(), 1u);
  EXPECT_EQ(bytes(), 2u);
}

TEST_F(RelayQueueTest, PushAfterForwarderEnded) {
  ASSERT_EQ(q->push("a"), std::nullopt);
  q->close_consumer();  // drops what was left
  EXPECT_EQ(frames(), 0u);
  EXPECT_EQ(text(q->push("bb")), "encaminhador para o servidor foi encerrado");
  EXPECT_EQ(frames(), 0u);
  EXPECT_EQ(bytes(), 0u);
}

TEST_F(RelayQueueTest, DroppingTheSenderEndsTheProducer) {
  {
    RelayQueueSender s(q);
    EXPECT_FALSE(q->producer_gone());
  }
  EXPECT_TRUE(q->producer_gone());
}

}  // namespace
}  // namespace brimo::browser
