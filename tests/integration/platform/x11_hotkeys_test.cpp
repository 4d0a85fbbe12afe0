// Key presses injected by xdotool into a private X server, captured through raw events and, for the
// dispatch cases, turned into page events by the real dispatch thread.
#include "platform/x11_hotkeys.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/command_table.hpp"
#include "session/session.hpp"
#include "hotkeys/hotkeys.hpp"
#include "support/test_app.hpp"
#include "support/xvfb.hpp"

// Last: Xlib defines macros (Bool, True) that clash with the names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace brimo {

// GoogleTest finds this by argument-dependent lookup, so it sits directly in the event's
// namespace; inside the unnamed namespace below it would not be found, and a failed comparison
// would print raw bytes.
void PrintTo(const HotkeyEvent& e, std::ostream* os) { *os << "{" << e.combination << ", " << e.key << "}"; }

namespace {

using namespace std::chrono_literals;
using platform::X11HotkeyCapture;

// Every test ends its keys with this one and waits for it, so "nothing else came" needs no sleep.
constexpr const char* kSentinelKey = "F12";

// A key goes from xdotool through the X server to the capture thread, which stores a copy in
// captured_ and sends the event on to the dispatch thread, which emits into app_. Capture cases
// read captured_, dispatch cases read the events of app_.
class X11Hotkeys : public ::testing::Test {
 protected:
  // The auth state and the bindings are managed before the dispatch thread starts, and the capture
  // thread starts last because its callback uses sender_. A failed ASSERT leaves the later members
  // unset, which TearDown allows for.
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    auto opened = X11HotkeyCapture::open(xvfb_.display().c_str());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    capture_ = std::move(*opened);
    auto [sender, receiver] = make_hotkey_channel();
    sender_ = std::make_unique<HotkeySender>(std::move(sender));
    auto auth = std::make_shared<AuthState>();
    auth->session = Session{"access", "refresh", UserInfo{"u1", "u1@example.com", std::nullopt}};
    app_.states().manage(auth);
    app_.states().manage(bindings_);
    // std::ref is needed because std::thread copies its arguments. The thread gets the same
    // bindings object that app_ manages.
    dispatch_ = std::thread(hotkey_dispatch_thread, std::move(receiver), std::ref(app_), bindings_);
    capture_thread_ = std::thread([this] {
      // run() holds this thread until TearDown calls stop().
      auto done = capture_->run([this](HotkeyEvent e) {
        {
          // The lock covers the push alone, so a woken waiter can take m_ at once and sending
          // happens outside it. The copy must come before the event is moved into the channel.
          std::lock_guard l(m_);
          captured_.push_back(e);
        }
        cv_.notify_all();
        sender_->send(std::move(e));
      });
      EXPECT_TRUE(done.has_value()) << done.error();
    });
  }

  // Runs even after a failed SetUp, hence the checks for a null capture and for threads that never
  // started. The capture thread is joined before sender_ goes, since its callback still
  // dereferences it.
  void TearDown() override {
    if (capture_) {
      capture_->stop();
      if (capture_thread_.joinable()) capture_thread_.join();
      capture_.reset();
    }
    sender_.reset();  // ends the dispatch thread
    if (dispatch_.joinable()) dispatch_.join();
  }

  // Runs one xdotool process with these arguments. A failed ASSERT here returns from this helper
  // but not from the test that called it.
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(xvfb_.run(args), 0) << "xdotool failed";
  }

  // Presses the sentinel and answers everything captured before it.
  std::vector<HotkeyEvent> captured_until_sentinel() {
    // The search starts behind what is already stored, so an older sentinel cannot end the wait
    // early.
    std::size_t from = 0;
    {
      std::lock_guard l(m_);
      from = captured_.size();
    }
    xdotool({"key", kSentinelKey});
    std::unique_lock l(m_);
    // The wait releases m_ while it sleeps, so the capture thread can append; it gives up after 20
    // seconds.
    bool seen = cv_.wait_for(l, 20s, [&] {
      for (std::size_t i = from; i < captured_.size(); ++i)
        if (captured_[i].key == kSentinelKey) return true;
      return false;
    });
    EXPECT_TRUE(seen) << "the sentinel key was never captured";
    std::vector<HotkeyEvent> out;
    // Collects from the beginning, not from the search start, because keys of the case may have
    // arrived before the sentinel was pressed. With Ctrl+A and F12 stored, the answer is Ctrl+A
    // alone, and clearing leaves the next case an empty list.
    for (const auto& e : captured_) {
      if (e.key == kSentinelKey) continue;
      out.push_back(e);
    }
    captured_.clear();
    return out;
  }

  // Runs a command through the real command table and demands that it was handled, answered and
  // succeeded.
  void invoke(const std::string& name, json args) {
    auto a = test::invoke_and_wait(commands::command_table(), app_, name, std::move(args));
    ASSERT_TRUE(a.handled && a.result) << name;
    ASSERT_TRUE(a.result->has_value()) << name << ": " << a.result->error();
  }

  // Binds the sentinel to a function and answers the page events emitted before it fired.
  std::vector<test::EmittedEvent> emitted_until_sentinel() {
    // The sentinel is looked for from this index on, because app_ keeps the events of earlier
    // rounds, including their sentinels. The caller must already have registered the sentinel key
    // under the function id "sentinel", or the wait runs out.
    std::size_t before = app_.events().size();
    xdotool({"key", kSentinelKey});
    // The is_object() check comes first because value() throws on JSON that is not an object.
    auto done = [&] {
      auto ev = app_.events();
      for (std::size_t i = before; i < ev.size(); ++i)
        if (ev[i].payload.is_object() && ev[i].payload.value("function_id", "") == "sentinel") return true;
      return false;
    };
    // The wait below is cut into 200 ms slices: an event landing between done() and the size()
    // call is already counted, so waiting for one more could otherwise last until the deadline.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline) app_.wait_events(app_.events().size() + 1, 200ms);
    EXPECT_TRUE(done()) << "the sentinel binding never fired";
    std::vector<test::EmittedEvent> out;
    // Answers the events of the whole test so far, not just of this round, so callers skip the
    // ones they have already checked.
    for (auto& e : app_.events())
      if (!(e.payload.is_object() && e.payload.value("function_id", "") == "sentinel")) out.push_back(e);
    return out;
  }

  // Declared first and so destroyed last: the X server outlives the members that connect to it.
  test::XvfbServer xvfb_;
  test::FakeApp app_;
  std::shared_ptr<HotkeyBindings> bindings_ = std::make_shared<HotkeyBindings>();
  std::unique_ptr<X11HotkeyCapture> capture_;
  std::unique_ptr<HotkeySender> sender_;
  std::thread dispatch_, capture_thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<HotkeyEvent> captured_;
};

// Each inner list of xdotool_runs is one xdotool process, run in order; expected is compared in
// order too.
struct CaptureCase {
  const char* name;
  std::vector<std::vector<std::string>> xdotool_runs;
  std::vector<HotkeyEvent> expected;
};

TEST_F(X11Hotkeys, NamesEachNewPressOnceWithTheModifiersHeldAtThatMoment) {
  // In the held-key case three keydowns and a one-second hold give one F6, and the press after
  // keyup gives the second. The last case presses Num_Lock again at its end because the cases
  // share one X server and its lock state would carry over.
  const std::vector<CaptureCase> cases = {
      {"Ctrl with A", {{"key", "ctrl+a"}}, {{"Ctrl+A", "A"}}},
      {"right Ctrl counts as Ctrl", {{"key", "Control_R+a"}}, {{"Ctrl+A", "A"}}},
      {"Shift with a digit keeps the digit", {{"key", "shift+1"}}, {{"Shift+1", "1"}}},
      {"Shift with a letter keeps the capital", {{"key", "shift+q"}}, {{"Shift+Q", "Q"}}},
      {"all four modifiers in their fixed order",
       {{"key", "super+shift+alt+ctrl+Delete"}},
       {{"Ctrl+Alt+Shift+Meta+Del", "Del"}}},
      {"either Windows key is Meta", {{"key", "Super_R+F5"}}, {{"Meta+F5", "F5"}}},
      {"modifiers alone give nothing", {{"key", "shift", "ctrl", "alt", "super", "Control_R"}}, {}},
      {"named keys", {{"key", "BackSpace", "Left", "space", "Escape", "Return"}},
       {{"\u232B", "\u232B"}, {"\u2190", "\u2190"}, {"Space", "Space"}, {"Esc", "Esc"}, {"Enter", "Enter"}}},
      {"keys without a name give nothing", {{"key", "comma", "Pause", "F13", "Print", "KP_Add", "KP_Multiply"}}, {}},
      {"a held key fires once, again after its release",
       {{"keydown", "F6"}, {"keydown", "F6"}, {"keydown", "F6"}, {"sleep", "1"}, {"keyup", "F6"}, {"key", "F6"}},
       {{"F6", "F6"}, {"F6", "F6"}}},
      {"keypad with Num Lock off moves and enters", {{"key", "KP_End", "KP_Up", "KP_Enter", "KP_Begin"}},
       {{"End", "End"}, {"\u2191", "\u2191"}, {"Enter", "Enter"}}},
      {"keypad digits with Num Lock on give nothing, its Enter stays Enter",
       {{"key", "Num_Lock"}, {"key", "KP_End", "KP_Up", "KP_Delete", "KP_Enter"}, {"key", "Num_Lock"}},
       {{"Enter", "Enter"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& run : c.xdotool_runs) xdotool(run);
    EXPECT_EQ(captured_until_sentinel(), c.expected);
  }
}

TEST_F(X11Hotkeys, DispatchEmitsEveryBindingInOrderAndFallsBackToTheBareKey) {
  // Registered first because emitted_until_sentinel() waits for this binding's event.
  invoke("register_function_hotkey", {{"functionId", "sentinel"}, {"shortcut", kSentinelKey}});
  invoke("register_function_hotkey", {{"functionId", "fn1"}, {"shortcut", "F5"}});
  invoke("register_function_hotkey", {{"functionId", "fn2"}, {"shortcut", "F5"}});
  invoke("register_widget_hotkey", {{"action", "top-gift-reset"}, {"shortcut", "F5"}});
  // The two functions are expected in the order they were registered, followed by the widget
  // action.
  const std::vector<test::EmittedEvent> f5 = {
      {"function-trigger", {{"function_id", "fn1"}}},
      {"function-trigger", {{"function_id", "fn2"}}},
      {"widget-control", {{"action", "top-gift-reset"}}},
  };
  // Count, order, event name and payload must all agree.
  auto same = [](const std::vector<test::EmittedEvent>& a, const std::vector<test::EmittedEvent>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].event != b[i].event || a[i].payload != b[i].payload) return false;
    return true;
  };
  auto show = [](const std::vector<test::EmittedEvent>& v) {
    std::string s;
    for (const auto& e : v) s += e.event + " " + e.payload.dump() + "\n";
    return s;
  };

  xdotool({"key", "F5"});
  auto got = emitted_until_sentinel();
  EXPECT_TRUE(same(got, f5)) << show(got);

  // Ctrl+F5 has no bindings of its own: F5's fire.
  xdotool({"key", "ctrl+F5"});
  auto fallback = emitted_until_sentinel();
  // The list is cumulative: three events from the plain F5 and three from this press, so dropping
  // the first three leaves the fallback's.
  got.assign(fallback.begin() + static_cast<std::ptrdiff_t>(f5.size()), fallback.end());
  EXPECT_TRUE(same(got, f5)) << show(got);

  // Once Ctrl+F5 is bound, only its own binding fires.
  invoke("register_function_hotkey", {{"functionId", "fn3"}, {"shortcut", "Ctrl+F5"}});
  xdotool({"key", "ctrl+F5"});
  auto own = emitted_until_sentinel();
  // Two rounds of three events come before this one, so skipping six of seven leaves the fn3
  // event. A further F5 event here would mean the fallback fired as well.
  got.assign(own.begin() + static_cast<std::ptrdiff_t>(2 * f5.size()), own.end());
  EXPECT_TRUE(same(got, {{"function-trigger", {{"function_id", "fn3"}}}})) << show(got);
}

TEST_F(X11Hotkeys, FollowsALayoutChangeAndNamesTheDigitRowByItsDigits) {
  // The capture has been running since SetUp, so it has to pick up the new layout without being
  // reopened.
  ASSERT_EQ(xvfb_.run({"setxkbmap", "fr"}), 0) << "setxkbmap failed";
  // On AZERTY the key typing "q" sits where QWERTY has "a"; the digits are on the shifted level.
  xdotool({"key", "q"});
  // Ampersand is the unshifted level of the 1 key and is expected as plain "1". Typing "1" needs
  // Shift on this layout, which gives "Shift+1".
  xdotool({"key", "ampersand"});
  xdotool({"key", "1"});
  // There the right Alt key is AltGr, and still Alt.
  xdotool({"key", "ISO_Level3_Shift+F5"});
  EXPECT_EQ(captured_until_sentinel(),
            (std::vector<HotkeyEvent>{{"Q", "Q"}, {"1", "1"}, {"Shift+1", "1"}, {"Alt+F5", "F5"}}));
}

TEST_F(X11Hotkeys, NamesLetterKeysByTheirLatinLetterUnderACyrillicLayout) {
  struct LayoutCase {
    const char* name;
    std::vector<std::string> setxkbmap;
    std::vector<std::vector<std::string>> xdotool_runs;
    std::vector<HotkeyEvent> expected;
  };
  const std::vector<LayoutCase> cases = {
      // The keys that type "ф", "я" and "с" sit where US has A, Z and C.
      {"Cyrillic alone: the US places",
       {"ru"},
       {{"key", "Cyrillic_ef"}, {"key", "shift+Cyrillic_ya"}, {"key", "ctrl+Cyrillic_es"}, {"key", "1"}},
       {{"A", "A"}, {"Shift+Z", "Z"}, {"Ctrl+C", "C"}, {"1", "1"}}},
      // With a French group beside it, that group's letter: the "ф" key types "q" there.
      {"Cyrillic with a Latin group: the Latin letters",
       {"-layout", "ru,fr"},
       {{"key", "Cyrillic_ef"}},
       {{"Q", "Q"}}},
  };
  // Each case sets its own layout first, so it does not depend on the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.setxkbmap;
    args.insert(args.begin(), "setxkbmap");
    ASSERT_EQ(xvfb_.run(args), 0) << "setxkbmap failed";
    for (const auto& run : c.xdotool_runs) xdotool(run);
    EXPECT_EQ(captured_until_sentinel(), c.expected);
  }
}

// Another application's window that holds the keyboard focus and records the keys it is sent.
class FocusedWindow {
 public:
  // Uses its own connection to the server, as a separate client would. On failure dpy_ stays null,
  // so callers check ok() before the other methods.
  explicit FocusedWindow(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(dpy_, win_, KeyPressMask | StructureNotifyMask);
    XMapWindow(dpy_, win_);
    XEvent ev;
    // Focus may be set only on a viewable window, otherwise the server answers BadMatch. So this
    // blocks until MapNotify and drops other structure events on the way.
    do XWindowEvent(dpy_, win_, StructureNotifyMask, &ev);
    while (ev.type != MapNotify);
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    // Waits until the server has processed the focus request, so keys injected afterwards go to
    // this window.
    XSync(dpy_, False);
  }
  ~FocusedWindow() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  bool has_focus() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    return focus == win_;
  }
  // Waits for a key press of `sym` and answers whether Ctrl was down with it.
  std::optional<bool> wait_key(KeySym sym) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // Compares key codes rather than symbols, so held modifiers make no difference to the match.
    const KeyCode code = XKeysymToKeycode(dpy_, sym);
    while (std::chrono::steady_clock::now() < deadline) {
      XEvent ev;
      // This call does not block and removes what it returns, so presses of other keys, such as
      // Ctrl itself, are discarded. The state field holds the modifiers from just before the
      // event, so a Ctrl pressed earlier shows in it.
      while (XCheckTypedWindowEvent(dpy_, win_, KeyPress, &ev))
        if (ev.xkey.keycode == code) return (ev.xkey.state & ControlMask) != 0;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

 private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

TEST_F(X11Hotkeys, ObservesKeysWhileAnotherWindowHasTheFocusAndTakesNothingFromIt) {
  FocusedWindow other(xvfb_.display());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other.has_focus());
  xdotool({"key", "ctrl+a"});
  EXPECT_EQ(captured_until_sentinel(), (std::vector<HotkeyEvent>{{"Ctrl+A", "A"}}));
  // Together with the check above, this shows that capturing a key does not consume it.
  EXPECT_EQ(other.wait_key(XK_a), std::optional<bool>(true)) << "the focused window did not get its key";
}

}  // namespace
}  // namespace brimo
