/*
 * Collects events for one page under a mutex and hands them over in batches. A push that returns
 * true obliges the caller to schedule one take_batch; later pushes join that batch and return
 * false until the take clears the flag.
 */
#include "shell/event_queue.hpp"

namespace brimo::shell {

void EventQueue::listen(std::string event) {
  std::lock_guard l(m_);
  listened_.insert(std::move(event));
}

void EventQueue::unlisten(const std::string& event) {
  std::lock_guard l(m_);
  listened_.erase(event);
}

void EventQueue::reset() {
  std::lock_guard l(m_);
  listened_.clear();
  pending_ = json::array();
}

bool EventQueue::push(std::string_view event, const json& payload) {
  json item = json::object();
  item["event"] = std::string(event);
  item["payload"] = payload;
  std::lock_guard l(m_);
  if (listened_.find(event) == listened_.end()) return false;
  pending_.push_back(std::move(item));
  if (scheduled_) return false;
  scheduled_ = true;
  return true;
}

std::optional<std::string> EventQueue::take_batch() {
  json batch;
  {
    std::lock_guard l(m_);
    // Cleared even when nothing is pending, as after a reset; otherwise no later push would ask
    // for a flush.
    scheduled_ = false;
    if (pending_.empty()) return std::nullopt;
    batch.swap(pending_);
    pending_ = json::array();
  }
  // Invalid UTF-8 is replaced, since the default handler would throw.
  return batch.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string event_batch_script(const std::string& batch_json) {
  // The batch travels as one JSON string literal, which is also a valid script string literal.
  json text = batch_json;
  return "document.dispatchEvent(new CustomEvent(\"brimo:events\",{detail:" +
         text.dump(-1, ' ', false, json::error_handler_t::replace) + "}));";
}

}  // namespace brimo::shell
