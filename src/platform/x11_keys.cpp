#include "platform/x11_keys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// X names its key event type KeyPress; here the name is the parsed press record.
#undef KeyPress

#include <thread>

#include "core/text.hpp"

namespace brimo {

unsigned long keysym_for(KeyCode code) {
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

std::expected<void, std::string> simulate_key_press(KeyPress press) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::unexpected(std::string("nenhum display X disponivel"));
  struct Closer {
    Display* d;
    ~Closer() { XCloseDisplay(d); }
  } closer{dpy};
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor))
    return std::unexpected(std::string("extensao XTest indisponivel"));

  // Every key is looked up before the first event, so a missing key never leaves modifiers held.
  auto keycode_of = [&](KeyCode code) -> std::expected<unsigned, std::string> {
    unsigned long sym = keysym_for(code);
    unsigned kc = sym ? XKeysymToKeycode(dpy, sym) : 0;
    if (kc == 0) return std::unexpected("tecla ausente do mapa do teclado: 0x" + text::to_hex(code));
    return kc;
  };
  std::vector<unsigned> mods;
  for (KeyCode m : press.modifiers) {
    auto kc = keycode_of(m);
    if (!kc) return std::unexpected(kc.error());
    mods.push_back(*kc);
  }
  auto key = keycode_of(press.key);
  if (!key) return std::unexpected(key.error());

  auto event = [&](unsigned kc, bool down, std::chrono::milliseconds after) {
    XTestFakeKeyEvent(dpy, kc, down ? True : False, CurrentTime);
    XSync(dpy, False);
    // A deadline per event keeps the spacing exact however long the request itself took.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + after);
  };
  for (unsigned kc : mods) event(kc, true, kKeyEventSpacing);
  event(*key, true, kKeyEventSpacing + std::chrono::milliseconds(press.hold_ms));
  event(*key, false, kKeyEventSpacing);
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) event(*it, false, kKeyEventSpacing);
  return {};
}

}  // namespace brimo
