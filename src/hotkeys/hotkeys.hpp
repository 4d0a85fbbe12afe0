#pragma once
// Global shortcuts: the bindings map the page fills, the channel from the capture thread to the
// dispatch thread, and the dispatch that turns a captured key press into page events.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/x11_hotkeys.hpp"
#include "shell/app.hpp"

namespace brimo {

// One thing a shortcut fires: kind "function", "profile" or "widget" and its target id or action.
struct HotkeyBinding {
  std::string kind;
  std::string target;
  bool operator==(const HotkeyBinding&) const = default;
};

using HotkeyMap = std::unordered_map<std::string, std::vector<HotkeyBinding>>;

// The one map shared by the commands and the dispatch thread. Shortcut texts are stored exactly as
// the page sends them; no list is ever empty and each (kind, target) pair appears once in the map.
struct HotkeyBindings {
  static constexpr shell::StateKey state_key = shell::StateKey::HotkeyBindings;
  std::mutex mutex;
  HotkeyMap map;

  // Moves (kind, target) to the end of `shortcut`'s list; an empty shortcut only unbinds.
  void bind(std::string_view kind, std::string_view target, std::string_view shortcut);
  // Removes (kind, target) wherever it is bound.
  void unbind(std::string_view kind, std::string_view target);
  // Removes the function and profile bindings of `shortcut`, keeping its widget bindings in order.
  void unbind_non_widget(std::string_view shortcut);
  // A copy of the bindings the event fires (its combination first, else its bare key).
  std::optional<std::vector<HotkeyBinding>> lookup(const HotkeyEvent& event);
  HotkeyMap snapshot();
};

// True exactly for the widget control actions a shortcut may carry.
bool is_hotkey_widget_action(std::string_view action);

// The list of the event's combination, else of its key, else nothing. The caller holds the lock.
const std::vector<HotkeyBinding>* find_hotkey_bindings(const HotkeyMap& map, const HotkeyEvent& event);

// One page event per binding, in list order; a failed emission does not stop the others.
void emit_hotkey_actions(shell::AppHandle& app, const std::vector<HotkeyBinding>& bindings);

// The unbounded first-in first-out channel from the capture thread to the dispatch thread.
class HotkeyChannel {
 public:
  // Never blocks; drops the event when the receiving end is gone.
  void send(HotkeyEvent event);
  // Waits for the next event; nothing once the sending end is gone and every event was taken.
  std::optional<HotkeyEvent> receive();
  void close_sender();
  void close_receiver();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<HotkeyEvent> queue_;
  bool sender_open_ = true;
  bool receiver_open_ = true;
};

// The two ends; each closes its side when it is destroyed.
class HotkeySender {
 public:
  explicit HotkeySender(std::shared_ptr<HotkeyChannel> ch) : ch_(std::move(ch)) {}
  HotkeySender(HotkeySender&&) = default;
  HotkeySender& operator=(HotkeySender&&) = default;
  ~HotkeySender() {
    if (ch_) ch_->close_sender();
  }
  void send(HotkeyEvent event) const { ch_->send(std::move(event)); }

 private:
  std::shared_ptr<HotkeyChannel> ch_;
};

class HotkeyReceiver {
 public:
  explicit HotkeyReceiver(std::shared_ptr<HotkeyChannel> ch) : ch_(std::move(ch)) {}
  HotkeyReceiver(HotkeyReceiver&&) = default;
  HotkeyReceiver& operator=(HotkeyReceiver&&) = default;
  ~HotkeyReceiver() {
    if (ch_) ch_->close_receiver();
  }
  std::optional<HotkeyEvent> receive() const { return ch_->receive(); }

 private:
  std::shared_ptr<HotkeyChannel> ch_;
};

std::pair<HotkeySender, HotkeyReceiver> make_hotkey_channel();

// Takes each captured press off the channel, looks its bindings up and emits them, until the
// channel has no sender left.
void hotkey_dispatch_thread(HotkeyReceiver receiver, shell::AppHandle& app, std::shared_ptr<HotkeyBindings> bindings);

// Sends through the process-wide sender; dropped silently when the threads were never started.
void send_hotkey_event(HotkeyEvent event);

// Starts the dispatch thread and then the capture thread, both detached, once per process; a later
// call starts nothing and the first channel stays in use.
void start_hotkey_threads(shell::AppHandle& app, std::shared_ptr<HotkeyBindings> bindings);

}  // namespace brimo
