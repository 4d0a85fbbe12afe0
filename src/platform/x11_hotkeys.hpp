#pragma once
// Capture of global shortcuts on X11: a display connection of its own that receives the raw key
// events of every keyboard through XInput2 on the root window, so keys are seen whichever
// application has the focus, and only observed: nothing is grabbed.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brimo {

// One new key press as the capture side names it: the full shortcut text and the key name alone.
struct HotkeyEvent {
  std::string combination;
  std::string key;
  bool operator==(const HotkeyEvent&) const = default;
};

}  // namespace brimo

namespace brimo::platform {

// The key name of a key from the first two symbols of its keyboard mapping (the unshifted one
// first), or nothing for a key that never forms a shortcut. `num_lock` matters only for the keypad:
// with Num Lock on its digit keys have no name, with it off they name the keys they move by.
std::optional<std::string_view> hotkey_key_name(unsigned long level0, unsigned long level1, bool num_lock);

// Modifier words of a pressed set, in the fixed order, with the key name appended.
std::string hotkey_combination(bool ctrl, bool alt, bool shift, bool meta, std::string_view key);

class X11HotkeyCapture {
 public:
  using Sink = std::function<void(HotkeyEvent)>;

  // Opens `display_name` (nullptr: $DISPLAY) and selects the raw key events. The error is the
  // diagnostic line to write.
  static std::expected<std::unique_ptr<X11HotkeyCapture>, std::string> open(const char* display_name = nullptr);
  ~X11HotkeyCapture();
  X11HotkeyCapture(const X11HotkeyCapture&) = delete;
  X11HotkeyCapture& operator=(const X11HotkeyCapture&) = delete;

  // Handles key events until stop() or until the display connection is lost; the error is the
  // diagnostic line of a lost connection.
  std::expected<void, std::string> run(const Sink& sink);
  // From any thread: makes run() return.
  void stop();

 private:
  struct Impl;
  explicit X11HotkeyCapture(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Body of the capture thread: opens the default display and feeds `sink` for the rest of the run; on
// any failure it writes one line to standard error and ends.
void hotkey_raw_input_thread(const X11HotkeyCapture::Sink& sink);

}  // namespace brimo::platform
