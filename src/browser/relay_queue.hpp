#pragma once
// The relay generation counter and the bounded hand-over queue from the webcast socket to the live
// service's relay socket. Both tasks of one generation run on the generation's own executor, so the
// queue's list is touched from one thread; the counters are atomic for readers elsewhere (tests,
// log lines) and so that a refusal never leaves them holding a frame that was not accepted.
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace brimo::browser {

// Process-wide; every relay task carries the value it was started for and stops once it differs.
std::atomic<std::uint64_t>& relay_generation();
inline bool generation_current(std::uint64_t g) { return relay_generation().load() == g; }

inline constexpr std::size_t kMaxRelayFrame = 1'048'576;
inline constexpr std::uint64_t kMaxRelayFrames = 256;
inline constexpr std::uint64_t kMaxRelayBytes = 8'388'608;

struct RelayCounters {
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> bytes{0};
};

struct FrameTooLarge {
  std::size_t size;
};
struct QueueFull {
  std::uint64_t frames;
  std::uint64_t bytes;
  std::size_t size;
};
struct ForwarderClosed {};
using RelayQueueError = std::variant<FrameTooLarge, QueueFull, ForwarderClosed>;
std::string relay_queue_error_text(const RelayQueueError& e);

// A frame that counts against the counters until it is destroyed (sent, or dropped with the queue).
class QueuedFrame {
 public:
  QueuedFrame(std::string bytes, std::shared_ptr<RelayCounters> c)
      : bytes_(std::move(bytes)), c_(std::move(c)) {}
  QueuedFrame(QueuedFrame&&) noexcept = default;
  QueuedFrame& operator=(QueuedFrame&& o) noexcept {
    release();
    bytes_ = std::move(o.bytes_);
    c_ = std::move(o.c_);
    return *this;
  }
  ~QueuedFrame() { release(); }
  const std::string& bytes() const { return bytes_; }

 private:
  void release();
  std::string bytes_;
  std::shared_ptr<RelayCounters> c_;
};

class RelayQueue {
 public:
  explicit RelayQueue(boost::asio::any_io_executor ex) : wake_(ex) {}

  // Never waits: accepts the frame or tells why not, the counters back where they were.
  std::optional<RelayQueueError> push(std::string frame);
  // The oldest frame, if any.
  std::optional<QueuedFrame> try_pop();
  bool empty() const { return frames_.empty(); }

  // The producer (webcast side) has ended; the consumer (forwarder) has ended.
  void close_producer() {
    producer_gone_ = true;
    wake();
  }
  bool producer_gone() const { return producer_gone_; }
  void close_consumer() {
    consumer_gone_ = true;
    frames_.clear();
  }
  bool consumer_gone() const { return consumer_gone_; }

  // The consumer's wait for the next frame or any other event; `wake` ends it at once.
  boost::asio::steady_timer& wakeup() { return wake_; }
  void wake() { wake_.cancel(); }

  const std::shared_ptr<RelayCounters>& counters() const { return counters_; }

 private:
  std::shared_ptr<RelayCounters> counters_ = std::make_shared<RelayCounters>();
  std::deque<QueuedFrame> frames_;
  boost::asio::steady_timer wake_;
  bool producer_gone_ = false;
  bool consumer_gone_ = false;
};

// The producer's handle: dropping it tells the consumer that no frame will follow.
class RelayQueueSender {
 public:
  explicit RelayQueueSender(std::shared_ptr<RelayQueue> q) : q_(std::move(q)) {}
  RelayQueueSender(RelayQueueSender&&) noexcept = default;
  RelayQueueSender& operator=(RelayQueueSender&&) = delete;
  ~RelayQueueSender() {
    if (q_) q_->close_producer();
  }
  std::optional<RelayQueueError> push(std::string frame) { return q_->push(std::move(frame)); }
  const std::shared_ptr<RelayCounters>& counters() const { return q_->counters(); }

 private:
  std::shared_ptr<RelayQueue> q_;
};

}  // namespace brimo::browser
