/*
 * Bounds the hand-over queue by reserving a frame slot and then its bytes in shared counters
 * before a frame is listed; the reservation travels with the entry through the pop and ends when
 * the entry is destroyed.
 */
#include "browser/relay_queue.hpp"

namespace brimo::browser {

std::atomic<std::uint64_t>& relay_generation() {
  static std::atomic<std::uint64_t> g{0};
  return g;
}

std::string relay_queue_error_text(const RelayQueueError& e) {
  if (auto* t = std::get_if<FrameTooLarge>(&e))
    return "frame de " + std::to_string(t->size) + " bytes excede o limite de " +
           std::to_string(kMaxRelayFrame) + " bytes";
  if (auto* f = std::get_if<QueueFull>(&e))
    return "fila cheia (" + std::to_string(f->frames) + "/" + std::to_string(kMaxRelayFrames) + " frames, " +
           std::to_string(f->bytes) + "/" + std::to_string(kMaxRelayBytes) + " bytes; novo frame " +
           std::to_string(f->size) + " bytes)";
  return "encaminhador para o servidor foi encerrado";
}

void QueuedFrame::release() {
  // A moved-from entry has a null pointer, so a reservation is given back once, by its last
  // holder.
  if (!c_) return;
  c_->frames.fetch_sub(1);
  c_->bytes.fetch_sub(bytes_.size());
  c_.reset();
}

std::optional<RelayQueueError> RelayQueue::push(std::string frame) {
  const std::size_t n = frame.size();
  if (n > kMaxRelayFrame) return FrameTooLarge{n};
  auto& c = *counters_;
  std::uint64_t frames = c.frames.load();
  do {
    if (frames >= kMaxRelayFrames) return QueueFull{frames, c.bytes.load(), n};
  } while (!c.frames.compare_exchange_weak(frames, frames + 1));
  std::uint64_t bytes = c.bytes.load();
  do {
    // Exactly full is allowed: with 8388600 bytes held, 8 more fit and 9 are refused. The second
    // test catches wrap-around.
    if (bytes + n > kMaxRelayBytes || bytes + n < bytes) {
      c.frames.fetch_sub(1);
      // `frames` still holds the count before this push took its slot.
      return QueueFull{frames, bytes, n};
    }
  } while (!c.bytes.compare_exchange_weak(bytes, bytes + n));
  // From here the entry owns its reservation: dropping it gives both back.
  QueuedFrame entry(std::move(frame), counters_);
  if (consumer_gone_) return ForwarderClosed{};
  frames_.push_back(std::move(entry));
  wake();
  return std::nullopt;
}

std::optional<QueuedFrame> RelayQueue::try_pop() {
  if (frames_.empty()) return std::nullopt;
  QueuedFrame f = std::move(frames_.front());
  frames_.pop_front();
  // Still counted after leaving the list, so a frame being sent keeps using up the limits.
  return f;
}

}  // namespace brimo::browser
