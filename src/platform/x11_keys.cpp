#include "platform/x11_keys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "core/text.hpp"
#include "platform/x11_letter_keys.hpp"

namespace brimo {

unsigned long keysym_for(VirtualKey code) {
  if (code >= 'A' && code <= 'Z') return XK_a + (code - 'A');
  if (code >= '0' && code <= '9') return XK_0 + (code - '0');
  if (code >= 0x70 && code <= 0x7B) return XK_F1 + (code - 0x70);
  switch (code) {
    case 0x1B: return XK_Escape;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x20: return XK_space;
    case 0x08: return XK_BackSpace;
    case 0x2E: return XK_Delete;
    case 0x2D: return XK_Insert;
    case 0x24: return XK_Home;
    case 0x23: return XK_End;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x26: return XK_Up;
    case 0x28: return XK_Down;
    case 0x25: return XK_Left;
    case 0x27: return XK_Right;
    case 0x14: return XK_Caps_Lock;
    case 0xA2: return XK_Control_L;
    case 0xA0: return XK_Shift_L;
    case 0xA4: return XK_Alt_L;
    case 0x5B: return XK_Super_L;
    default: return 0;
  }
}

namespace {

using Nanos = std::chrono::nanoseconds;

// The clock clock_nanosleep waits on, so a deadline read from it is met exactly.
Nanos monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + Nanos(ts.tv_nsec);
}

// A sleep wakes a little after its deadline (timer slack, scheduler); the last stretch is spun.
constexpr Nanos kSpinBeforeDeadline = std::chrono::microseconds(200);

void wait_until(Nanos deadline) {
  Nanos wake = deadline - kSpinBeforeDeadline;
  if (monotonic_now() < wake) {
    timespec ts{static_cast<time_t>(wake.count() / 1'000'000'000), static_cast<long>(wake.count() % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
  while (monotonic_now() < deadline) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace

std::expected<std::chrono::steady_clock::time_point, std::string> play_key_events(
    const std::vector<KeyEvent>& events, std::chrono::steady_clock::time_point first_at) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::unexpected(std::string("nenhum display X disponivel"));
  struct Closer {
    Display* d;
    ~Closer() { XCloseDisplay(d); }
  } closer{dpy};
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  Nanos asked = monotonic_now();
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor))
    return std::unexpected(std::string("extensao XTest indisponivel"));
  Nanos quickest = monotonic_now() - asked;  // the quickest round trip to the server seen so far

  // Every key is looked up before the first event, so a missing key never leaves modifiers held.
  // Letters are pressed on their own keys whatever the active layout types there; the keymap is
  // read only for a press that has one. Without XKB a letter is looked up by its symbol alone.
  std::optional<platform::LetterKeys> letters;
  std::vector<unsigned> keycodes;
  keycodes.reserve(events.size());
  for (const KeyEvent& e : events) {
    unsigned kc = 0;
    if (e.code >= 'A' && e.code <= 'Z') {
      if (!letters) letters = platform::letter_keys(platform::read_keymap(dpy).value_or(platform::Keymap{}));
      kc = letters->keycode[e.code - 'A'];
    }
    unsigned long sym = keysym_for(e.code);
    if (kc == 0 && sym) kc = XKeysymToKeycode(dpy, sym);
    if (kc == 0) return std::unexpected("tecla ausente do mapa do teclado: 0x" + text::to_hex(e.code));
    keycodes.push_back(kc);
  }

  asked = monotonic_now();
  XSync(dpy, False);
  quickest = std::min(quickest, monotonic_now() - asked);

  // Each event is played at a deadline on the monotonic clock. A spacing counts from the moment the
  // server took the event: when it was sent, or later when the server was slow to answer, estimated
  // as the answer's arrival minus the quickest round trip seen. So neither the time spent sending
  // nor a busy server shortens or stretches the next spacing, and a late wake-up stretches only one.
  Nanos due = monotonic_now();
  due = std::max(due, due + (first_at - std::chrono::steady_clock::now()));
  for (std::size_t i = 0; i < events.size(); ++i) {
    wait_until(due);
    Nanos sent = monotonic_now();
    XTestFakeKeyEvent(dpy, keycodes[i], events[i].down ? True : False, CurrentTime);
    XSync(dpy, False);
    Nanos answered = monotonic_now();
    quickest = std::min(quickest, answered - sent);
    due = std::max(sent, answered - quickest) + events[i].after;
  }
  wait_until(due);
  return std::chrono::steady_clock::now();
}

}  // namespace brimo
