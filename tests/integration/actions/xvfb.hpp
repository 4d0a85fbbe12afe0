/*
 * Runs a private Xvfb for a test and records the raw key events it reports. The server is a forked
 * child, and its display string is what an observer connects to. The observer selects raw key
 * events on the root window, then a background thread reads the connection and appends to a list
 * under a mutex. The test reads that list through events() and wait_for(). Check ready() first:
 * while it is false no thread runs and the list stays empty.
 */
#pragma once
// An Xvfb of the test's own (display number chosen by the server through -displayfd), and an
// independent observer of the key events that reach it: an XInput2 client recording raw key events.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brimo::test {

class Xvfb {
 public:
  // The display number comes back through a pipe: "99" and a newline become ":99". If the pipe,
  // the fork or the exec fails, display_ stays empty.
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int devnull = open("/dev/null", 0);
      dup2(devnull, 2);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
             static_cast<char*>(nullptr));
      // _exit skips the exit handlers and unflushed stdio buffers that fork copied from the test
      // process.
      _exit(127);
    }
    // With the parent's write end closed, a child that dies early gives end of file at once
    // instead of a 20-second wait.
    close(fds[1]);
    std::string num;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') num.push_back(c);
    close(fds[0]);
    if (!num.empty()) display_ = ":" + num;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct RawKeyEvent {
  unsigned long keysym;
  bool press;
  unsigned long time_ms;  // server time
};

class RawKeyObserver {
 public:
  explicit RawKeyObserver(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    int op, ev, err;
    if (!XQueryExtension(dpy_, "XInputExtension", &op, &ev, &err)) return;
    opcode_ = op;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(dpy_, DefaultRootWindow(dpy_), &mask, 1);
    // The round trip puts the selection in force before ready_ is set, so keys pressed after
    // construction are not missed.
    XSync(dpy_, False);
    ready_ = true;
    thread_ = std::thread([this] { loop(); });
  }
  ~RawKeyObserver() {
    stop_ = true;
    // Join before closing: the loop uses dpy_ until it sees stop_, which an idle loop checks about
    // every 20 ms.
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ready() const { return ready_; }
  std::vector<RawKeyEvent> events() {
    std::lock_guard l(m_);
    return events_;
  }
  // Waits until `n` events were seen or the time-out passed.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (events().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return events().size() >= n;
  }

 private:
  void loop() {
    pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
    while (!stop_) {
      // Events may already sit in Xlib's own queue, where polling the socket would not show them,
      // so poll runs only when that queue is empty.
      if (XPending(dpy_) == 0) {
        poll(&p, 1, 20);
        continue;
      }
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode_) continue;
      if (!XGetEventData(dpy_, &e.xcookie)) continue;
      if (e.xcookie.evtype == XI_RawKeyPress || e.xcookie.evtype == XI_RawKeyRelease) {
        auto* raw = static_cast<XIRawEvent*>(e.xcookie.data);
        unsigned long sym = XkbKeycodeToKeysymCompat(raw->detail);
        std::lock_guard l(m_);
        events_.push_back({sym, e.xcookie.evtype == XI_RawKeyPress, raw->time});
      }
      XFreeEventData(dpy_, &e.xcookie);
    }
  }
  // Gives the first symbol of the key whatever modifiers are held, so A with Shift down reads as
  // XK_a on a US layout. It asks the server on each call and gives 0 when there is no mapping.
  unsigned long XkbKeycodeToKeysymCompat(int keycode) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<::KeyCode>(keycode), 1, &per);
    unsigned long s = syms && per > 0 ? syms[0] : 0;
    if (syms) XFree(syms);
    return s;
  }

  Display* dpy_ = nullptr;
  int opcode_ = 0;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<RawKeyEvent> events_;
};

}  // namespace brimo::test
