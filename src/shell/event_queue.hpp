#pragma once
// Events on their way to one page: a locked queue fed from any thread, emptied by one dispatch per
// main-loop turn as a single batch. Only events the page listens to are queued.
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace brimo::shell {

class EventQueue {
 public:
  void listen(std::string event);
  void unlisten(const std::string& event);
  // A new page: no subscriptions, nothing pending.
  void reset();
  // Queues the event when the page listens to it. True when the caller must schedule a flush (the first
  // event since the last take).
  bool push(std::string_view event, const json& payload);
  // The pending batch as a JSON array text [{"event", "payload"}, …] in push order; nothing when empty.
  std::optional<std::string> take_batch();

 private:
  std::mutex m_;
  std::set<std::string, std::less<>> listened_;
  json pending_ = json::array();
  bool scheduled_ = false;
};

// The script that hands one batch to the page's bridge listener.
std::string event_batch_script(const std::string& batch_json);

}  // namespace brimo::shell
