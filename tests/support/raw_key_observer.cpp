#include "support/raw_key_observer.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

namespace brimo::test {

namespace {
Display* as_display(void* p) { return static_cast<Display*>(p); }
}  // namespace

RawKeyObserver::RawKeyObserver(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  dpy_ = dpy;
  if (!dpy) return;
  int op = 0, ev = 0, err = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &op, &ev, &err)) return;
  int major = 2, minor = 0;
  if (XIQueryVersion(dpy, &major, &minor) != Success) return;
  opcode_ = op;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
  XSync(dpy, False);
  ready_ = true;
  thread_ = std::thread([this] { loop(); });
}

RawKeyObserver::~RawKeyObserver() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (dpy_) XCloseDisplay(as_display(dpy_));
}

std::vector<RawKeyEvent> RawKeyObserver::events() {
  std::lock_guard l(m_);
  return events_;
}

bool RawKeyObserver::wait_for(std::size_t n, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (events().size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return events().size() >= n;
}

void RawKeyObserver::loop() {
  Display* dpy = as_display(dpy_);
  pollfd p{ConnectionNumber(dpy), POLLIN, 0};
  while (!stop_) {
    // Blocks in poll until the server writes, so an event is stamped as soon as it arrives; the
    // time-out only bounds how long stopping takes.
    if (XPending(dpy) == 0) {
      poll(&p, 1, 20);
      continue;
    }
    XEvent e;
    XNextEvent(dpy, &e);
    auto received = std::chrono::steady_clock::now();
    if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode_) continue;
    if (!XGetEventData(dpy, &e.xcookie)) continue;
    if (e.xcookie.evtype == XI_RawKeyPress || e.xcookie.evtype == XI_RawKeyRelease) {
      auto* raw = static_cast<XIRawEvent*>(e.xcookie.data);
      int per = 0;
      KeySym* syms = XGetKeyboardMapping(dpy, static_cast<::KeyCode>(raw->detail), 1, &per);
      unsigned long sym = syms && per > 0 ? syms[0] : 0;
      if (syms) XFree(syms);
      std::lock_guard l(m_);
      events_.push_back({sym, e.xcookie.evtype == XI_RawKeyPress, raw->time, received});
    }
    XFreeEventData(dpy, &e.xcookie);
  }
}

}  // namespace brimo::test
