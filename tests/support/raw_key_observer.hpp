#pragma once
// An independent observer of the key events that reach an X server: a client of its own, on a thread
// of its own, selecting XInput2 raw key events on the root window. Each event carries the server's
// time stamp (whole milliseconds) and the observer's own receipt time on the monotonic clock.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brimo::test {

struct RawKeyEvent {
  unsigned long keysym = 0;  // first keysym of the key code, looked up when the event arrived
  bool press = false;
  unsigned long server_ms = 0;                // the server's time stamp
  std::chrono::steady_clock::time_point received;  // when this observer read it
};

class RawKeyObserver {
 public:
  explicit RawKeyObserver(const std::string& display);
  ~RawKeyObserver();
  RawKeyObserver(const RawKeyObserver&) = delete;
  RawKeyObserver& operator=(const RawKeyObserver&) = delete;

  // False when the display could not be opened or has no XInput2.
  bool ready() const { return ready_; }
  std::vector<RawKeyEvent> events();
  // Waits until `n` events were seen or the time-out passed.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout);

 private:
  void loop();

  void* dpy_ = nullptr;  // Display*, kept opaque so that Xlib's macros stay out of the includers
  int opcode_ = 0;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<RawKeyEvent> events_;
};

}  // namespace brimo::test
