#include "platform/x11_hotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/log.hpp"
#include "platform/x11_letter_keys.hpp"

namespace brimo::platform {

namespace {

bool is_keypad_digit(unsigned long sym) {
  return (sym >= XK_KP_0 && sym <= XK_KP_9) || sym == XK_KP_Decimal || sym == XK_KP_Separator;
}

std::optional<std::string_view> keypad_name(unsigned long level0, unsigned long level1, bool num_lock) {
  // The keypad's Enter is Enter in every state.
  if (level0 == XK_KP_Enter) return "Enter";
  // A key that types a digit with Num Lock on is a digit key then, and digit keys have no name.
  if (num_lock && is_keypad_digit(level1)) return std::nullopt;
  switch (level0) {
    case XK_KP_Home: return "Home";
    case XK_KP_End: return "End";
    case XK_KP_Prior: return "PgUp";
    case XK_KP_Next: return "PgDn";
    case XK_KP_Left: return "\u2190";
    case XK_KP_Up: return "\u2191";
    case XK_KP_Right: return "\u2192";
    case XK_KP_Down: return "\u2193";
    case XK_KP_Insert: return "Ins";
    case XK_KP_Delete: return "Del";
    default: return std::nullopt;  // digits, operators and the centre key
  }
}

constexpr std::array<std::string_view, 26> kLetters = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                                       "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                                       "S", "T", "U", "V", "W", "X", "Y", "Z"};
constexpr std::array<std::string_view, 10> kDigits = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
constexpr std::array<std::string_view, 12> kFunctionKeys = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                            "F7", "F8", "F9", "F10", "F11", "F12"};

std::optional<std::string_view> main_name(unsigned long sym) {
  if (sym >= XK_a && sym <= XK_z) return kLetters[sym - XK_a];
  if (sym >= XK_A && sym <= XK_Z) return kLetters[sym - XK_A];
  if (sym >= XK_0 && sym <= XK_9) return kDigits[sym - XK_0];
  if (sym >= XK_F1 && sym <= XK_F12) return kFunctionKeys[sym - XK_F1];
  switch (sym) {
    case XK_BackSpace: return "\u232B";
    case XK_Tab: return "Tab";
    case XK_Return: return "Enter";
    case XK_Caps_Lock: return "CapsLock";
    case XK_Escape: return "Esc";
    case XK_space: return "Space";
    case XK_Prior: return "PgUp";
    case XK_Next: return "PgDn";
    case XK_End: return "End";
    case XK_Home: return "Home";
    case XK_Left: return "\u2190";
    case XK_Up: return "\u2191";
    case XK_Right: return "\u2192";
    case XK_Down: return "\u2193";
    case XK_Insert: return "Ins";
    case XK_Delete: return "Del";
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::string_view> hotkey_key_name(unsigned long level0, unsigned long level1, bool num_lock) {
  if (IsKeypadKey(level0)) return keypad_name(level0, level1, num_lock);
  if (auto name = main_name(level0)) return name;
  // Layouts that put the digits on the shifted level of the number row (AZERTY) still name the
  // key by its digit, so the name never depends on the layout or on Shift.
  if (level1 >= XK_0 && level1 <= XK_9) return kDigits[level1 - XK_0];
  return std::nullopt;
}

std::string hotkey_combination(bool ctrl, bool alt, bool shift, bool meta, std::string_view key) {
  std::string out;
  if (ctrl) out += "Ctrl+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  if (meta) out += "Meta+";
  out += key;
  return out;
}

namespace {

using KeySet = std::bitset<256>;

// What each keycode means to the capture, rebuilt whenever the keyboard mapping changes.
struct KeyTable {
  std::array<unsigned long, 256> level0{};
  std::array<unsigned long, 256> level1{};
  KeySet ctrl, alt, shift, meta;
  KeySet keypad;  // keys whose name depends on Num Lock
};

KeyTable read_key_table(Display* dpy) {
  KeyTable t;
  int min_kc = 0, max_kc = 0;
  XDisplayKeycodes(dpy, &min_kc, &max_kc);
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
  if (!syms) return t;
  for (int kc = min_kc; kc <= max_kc && kc < 256; ++kc) {
    const KeySym* row = syms + static_cast<std::size_t>(kc - min_kc) * per;
    unsigned long s0 = per > 0 ? row[0] : NoSymbol;
    unsigned long s1 = per > 1 ? row[1] : NoSymbol;
    t.level0[kc] = s0;
    t.level1[kc] = s1;
    switch (s0) {
      case XK_Control_L:
      case XK_Control_R: t.ctrl.set(kc); break;
      case XK_Alt_L:
      case XK_Alt_R:
      case XK_ISO_Level3_Shift: t.alt.set(kc); break;  // the right Alt key is AltGr on many layouts
      case XK_Shift_L:
      case XK_Shift_R: t.shift.set(kc); break;
      case XK_Super_L:
      case XK_Super_R:
      case XK_Meta_L:
      case XK_Meta_R: t.meta.set(kc); break;
      default: break;
    }
    if (IsKeypadKey(s0) && is_keypad_digit(s1)) t.keypad.set(kc);
  }
  XFree(syms);
  // A letter key is named by its Latin letter, not by what the active layout types on it.
  auto keymap = read_keymap(dpy);
  if (!keymap) return t;
  LetterKeys letters = letter_keys(*keymap);
  for (std::size_t kc = 0; kc < t.level0.size(); ++kc) {
    if (letters.letter[kc] != 0) {
      t.level0[kc] = XK_a + static_cast<unsigned long>(letters.letter[kc] - 'a');
    } else if ((t.level0[kc] >= XK_a && t.level0[kc] <= XK_z) ||
               (t.level0[kc] >= XK_A && t.level0[kc] <= XK_Z)) {
      t.level0[kc] = NoSymbol;  // that letter belongs to another key
    }
  }
  return t;
}

std::string errno_text(int err) { return std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")"; }

}  // namespace

struct X11HotkeyCapture::Impl {
  Display* dpy = nullptr;
  int xi_opcode = 0;
  int xkb_event = -1;
  int stop_fd = -1;
  KeyTable keys;
  unsigned num_lock_mask = 0;
  // Every key held at present, named or not, modifiers included: a press of a key already in it is
  // the keyboard's auto-repeat and fires nothing.
  KeySet pressed_keys;
  // After a loss Xlib must not touch the connection again (it would end the process): it is left.
  bool lost = false;

  ~Impl() {
    if (dpy && !lost) XCloseDisplay(dpy);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  void refresh_keys() {
    keys = read_key_table(dpy);
    num_lock_mask = XkbKeysymToModifiers(dpy, XK_Num_Lock);
    if (num_lock_mask == 0) num_lock_mask = Mod2Mask;
  }

  bool num_lock_on() {
    XkbStateRec st{};
    if (XkbGetState(dpy, XkbUseCoreKbd, &st) != Success) return false;
    return (st.locked_mods & num_lock_mask) != 0;
  }

  void handle_key(int keycode, bool pressed, const Sink& sink) {
    if (keycode < 0 || keycode >= 256) return;
    if (!pressed) {
      pressed_keys.reset(keycode);
      return;
    }
    if (pressed_keys.test(keycode)) return;
    pressed_keys.set(keycode);
    bool num_lock = keys.keypad.test(keycode) && num_lock_on();
    auto name = hotkey_key_name(keys.level0[keycode], keys.level1[keycode], num_lock);
    if (!name) return;
    // The modifiers are the ones held when this press happened, in the order the server saw them.
    std::string combination = hotkey_combination((pressed_keys & keys.ctrl).any(), (pressed_keys & keys.alt).any(),
                                                 (pressed_keys & keys.shift).any(),
                                                 (pressed_keys & keys.meta).any(), *name);
    sink(HotkeyEvent{std::move(combination), std::string(*name)});
  }

  void handle_event(XEvent& ev, const Sink& sink) {
    if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
      refresh_keys();
      return;
    }
    if (xkb_event >= 0 && ev.type == xkb_event) {
      auto* xkb = reinterpret_cast<XkbAnyEvent*>(&ev);
      if (xkb->xkb_type == XkbNewKeyboardNotify || xkb->xkb_type == XkbMapNotify) refresh_keys();
      return;
    }
    if (ev.type != GenericEvent || ev.xcookie.extension != xi_opcode) return;
    if (!XGetEventData(dpy, &ev.xcookie)) return;
    if (ev.xcookie.evtype == XI_RawKeyPress || ev.xcookie.evtype == XI_RawKeyRelease) {
      const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
      handle_key(raw->detail, ev.xcookie.evtype == XI_RawKeyPress, sink);
    }
    XFreeEventData(dpy, &ev.xcookie);
  }
};

X11HotkeyCapture::X11HotkeyCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11HotkeyCapture::~X11HotkeyCapture() = default;

std::expected<std::unique_ptr<X11HotkeyCapture>, std::string> X11HotkeyCapture::open(const char* display_name) {
  static std::once_flag threads_once;
  std::call_once(threads_once, [] { XInitThreads(); });

  auto impl = std::make_unique<Impl>();
  const char* name = display_name ? display_name : std::getenv("DISPLAY");
  if (!name || !*name)
    return std::unexpected(std::string("hotkeys: XOpenDisplay falhou: DISPLAY nao definido (sem servidor X ou XWayland)"));
  impl->dpy = XOpenDisplay(name);
  if (!impl->dpy) return std::unexpected("hotkeys: XOpenDisplay falhou: nao foi possivel abrir " + std::string(name));

  int event = 0, error = 0;
  if (!XQueryExtension(impl->dpy, "XInputExtension", &impl->xi_opcode, &event, &error))
    return std::unexpected(std::string("hotkeys: XInput2 indisponivel no servidor X"));
  int major = 2, minor = 1;  // raw events reach every client, whatever grab is active, from 2.1 on
  if (XIQueryVersion(impl->dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
    return std::unexpected("hotkeys: XInput2 indisponivel no servidor X (versao " + std::to_string(major) + "." +
                           std::to_string(minor) + ")");

  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->stop_fd < 0) return std::unexpected("hotkeys: eventfd falhou: " + errno_text(errno));

  int xkb_opcode = 0, xkb_error = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
  if (XkbQueryExtension(impl->dpy, &xkb_opcode, &impl->xkb_event, &xkb_error, &xkb_major, &xkb_minor)) {
    XkbSelectEvents(impl->dpy, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
  } else {
    impl->xkb_event = -1;
  }
  impl->refresh_keys();

  // Master devices only: every physical keyboard reports through its master, once.
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  if (XISelectEvents(impl->dpy, DefaultRootWindow(impl->dpy), &mask, 1) != Success)
    return std::unexpected(std::string("hotkeys: nao foi possivel registrar o Raw Input do teclado"));
  XSync(impl->dpy, False);
  return std::unique_ptr<X11HotkeyCapture>(new X11HotkeyCapture(std::move(impl)));
}

std::expected<void, std::string> X11HotkeyCapture::run(const Sink& sink) {
  Impl& s = *impl_;
  const int xfd = ConnectionNumber(s.dpy);
  for (;;) {
    while (XPending(s.dpy) > 0) {
      XEvent ev;
      XNextEvent(s.dpy, &ev);
      s.handle_event(ev, sink);
    }
    pollfd fds[2] = {{xfd, POLLIN, 0}, {s.stop_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("hotkeys: poll falhou: " + errno_text(errno));
    }
    if (fds[1].revents & POLLIN) return {};
    // A closed connection is found here, before Xlib reads from it: Xlib would end the process.
    bool closed = (fds[0].revents & (POLLHUP | POLLERR)) != 0;
    if (!closed && (fds[0].revents & POLLIN)) {
      char c;
      closed = ::recv(xfd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }
    if (closed) {
      s.lost = true;
      return std::unexpected(std::string("hotkeys: conexao com o servidor X perdida"));
    }
  }
}

void X11HotkeyCapture::stop() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto r = ::write(impl_->stop_fd, &one, sizeof one);
}

void hotkey_raw_input_thread(const X11HotkeyCapture::Sink& sink) {
  auto capture = X11HotkeyCapture::open();
  if (!capture) {
    log::line(capture.error());
    return;
  }
  auto done = (*capture)->run(sink);
  if (!done) log::line(done.error());
}

}  // namespace brimo::platform
