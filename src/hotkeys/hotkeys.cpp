/*
 * Turns captured key presses into page events. send_hotkey_event puts a press into one
 * process-wide channel, and the dispatch thread takes it off, looks it up in the shared bindings
 * and emits one event per binding of a known kind. The bindings map and the queue each have their
 * own mutex, and neither is held while events are emitted. The sender has to be stored before the
 * threads start, because a press that finds no sender is dropped.
 */
#include "hotkeys/hotkeys.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>

#include "core/log.hpp"
#include "platform/x11_hotkeys.hpp"

namespace brimo {

namespace {

// An empty list left under a combination would count as a hit in find_hotkey_bindings and hide the
// bare key's bindings. The caller holds the lock.
void erase_empty(HotkeyMap& map) { std::erase_if(map, [](const auto& entry) { return entry.second.empty(); }); }

}  // namespace

// The pair is taken out of the whole map before it is added, which keeps it unique: a target on
// "F1" that is bound to "F2" no longer fires on "F1".
void HotkeyBindings::bind(std::string_view kind, std::string_view target, std::string_view shortcut) {
  std::lock_guard lock(mutex);
  for (auto& [_, list] : map)
    std::erase_if(list, [&](const HotkeyBinding& b) { return b.kind == kind && b.target == target; });
  erase_empty(map);
  // A shortcut of spaces is a text like any other; only the empty one means "unbind".
  if (!shortcut.empty()) map[std::string(shortcut)].push_back({std::string(kind), std::string(target)});
}

void HotkeyBindings::unbind(std::string_view kind, std::string_view target) {
  std::lock_guard lock(mutex);
  for (auto& [_, list] : map)
    std::erase_if(list, [&](const HotkeyBinding& b) { return b.kind == kind && b.target == target; });
  erase_empty(map);
}

void HotkeyBindings::unbind_non_widget(std::string_view shortcut) {
  std::lock_guard lock(mutex);
  auto it = map.find(std::string(shortcut));
  if (it == map.end()) return;
  std::erase_if(it->second, [](const HotkeyBinding& b) { return b.kind != "widget"; });
  // Only this one list can have become empty, so no sweep over the map is needed.
  if (it->second.empty()) map.erase(it);
}

// Returns a copy because the pointer into the map is valid only while the lock is held.
std::optional<std::vector<HotkeyBinding>> HotkeyBindings::lookup(const HotkeyEvent& event) {
  std::lock_guard lock(mutex);
  if (const auto* list = find_hotkey_bindings(map, event)) return *list;
  return std::nullopt;
}

HotkeyMap HotkeyBindings::snapshot() {
  std::lock_guard lock(mutex);
  return map;
}

bool is_hotkey_widget_action(std::string_view action) {
  static constexpr std::array<std::string_view, 10> kActions = {
      "win-increment",        "win-decrement",         "top-gift-reset",         "top-combo-reset",
      "gift-battle-reset",    "coin-podium-reset",     "gift-challenge-reset",   "team-elimination-next",
      "team-elimination-reset", "team-elimination-eliminate"};
  return std::find(kActions.begin(), kActions.end(), action) != kActions.end();
}

// The two lists are never merged: when both the combination and the bare key are bound, only the
// combination's list fires.
const std::vector<HotkeyBinding>* find_hotkey_bindings(const HotkeyMap& map, const HotkeyEvent& event) {
  if (auto it = map.find(event.combination); it != map.end()) return &it->second;
  if (auto it = map.find(event.key); it != map.end()) return &it->second;
  return nullptr;
}

void emit_hotkey_actions(shell::AppHandle& app, const std::vector<HotkeyBinding>& bindings) {
  for (const HotkeyBinding& b : bindings) {
    try {
      if (b.kind == "widget") {
        json payload = json::object();
        payload["action"] = b.target;
        app.emit("widget-control", payload);
      } else if (b.kind == "profile") {
        // The payload is the bare id string here, while the other two kinds send an object. A kind
        // outside the three emits nothing.
        app.emit("profile-switch", json(b.target));
      } else if (b.kind == "function") {
        json payload = json::object();
        payload["function_id"] = b.target;
        app.emit("function-trigger", payload);
      }
    } catch (const std::exception& e) {
      // One window failing to take an event must not cost the other bindings theirs.
      log::line(std::string("[hotkey] emit falhou: ") + e.what());
    } catch (...) {
      log::line("[hotkey] emit falhou");
    }
  }
}

void HotkeyChannel::send(HotkeyEvent event) {
  {
    std::lock_guard l(m_);
    if (!receiver_open_) return;
    queue_.push_back(std::move(event));
  }
  // Notified after the unlock, so the woken receiver does not run straight into a held mutex.
  cv_.notify_one();
}

std::optional<HotkeyEvent> HotkeyChannel::receive() {
  std::unique_lock l(m_);
  // The predicate also covers spurious wake-ups. Closing the sender does not discard what is
  // queued: with two events waiting, two more calls return them and the third returns nothing.
  cv_.wait(l, [this] { return !queue_.empty() || !sender_open_; });
  if (queue_.empty()) return std::nullopt;
  HotkeyEvent e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

void HotkeyChannel::close_sender() {
  {
    std::lock_guard l(m_);
    sender_open_ = false;
  }
  // Without this wake-up a receiver already waiting on an empty queue would never notice the
  // close.
  cv_.notify_all();
}

void HotkeyChannel::close_receiver() {
  std::lock_guard l(m_);
  receiver_open_ = false;
  queue_.clear();
}

std::pair<HotkeySender, HotkeyReceiver> make_hotkey_channel() {
  auto ch = std::make_shared<HotkeyChannel>();
  return {HotkeySender(ch), HotkeyReceiver(ch)};
}

void hotkey_dispatch_thread(HotkeyReceiver receiver, shell::AppHandle& app,
                            std::shared_ptr<HotkeyBindings> bindings) {
  while (auto event = receiver.receive()) {
    // The copy is emitted after the lock is released, so a slow page never holds up a command.
    if (auto found = bindings->lookup(*event)) emit_hotkey_actions(app, *found);
  }
}

namespace {

// Written once, before either thread starts, and never cleared.
std::once_flag g_sender_once;
// The sender it points to is never deleted, so its destructor never closes the channel under the
// detached threads.
std::atomic<HotkeySender*> g_hotkey_event_sender{nullptr};

[[noreturn]] void thread_start_failed(const std::exception& e) {
  log::line(std::string("hotkeys: nao foi possivel iniciar a thread: ") + e.what());
  std::abort();
}

}  // namespace

void send_hotkey_event(HotkeyEvent event) {
  if (HotkeySender* sender = g_hotkey_event_sender.load(std::memory_order_acquire)) sender->send(std::move(event));
}

void start_hotkey_threads(shell::AppHandle& app, std::shared_ptr<HotkeyBindings> bindings) {
  auto [sender, receiver] = make_hotkey_channel();
  bool first = false;
  std::call_once(g_sender_once, [&] {
    // The release store pairs with the acquire load in send_hotkey_event, so a thread that sees
    // the pointer also sees a fully built sender.
    g_hotkey_event_sender.store(new HotkeySender(std::move(sender)), std::memory_order_release);
    first = true;
  });
  if (!first) return;  // the first channel and its threads stay in use
  try {
    // `app` is passed by reference to a detached thread and must outlive it. The dispatcher starts
    // first, so a consumer exists before capture begins.
    std::thread(hotkey_dispatch_thread, std::move(receiver), std::ref(app), std::move(bindings)).detach();
    std::thread(platform::hotkey_raw_input_thread, [](HotkeyEvent e) { send_hotkey_event(std::move(e)); }).detach();
  } catch (const std::exception& e) {
    thread_start_failed(e);
  }
}

}  // namespace brimo
