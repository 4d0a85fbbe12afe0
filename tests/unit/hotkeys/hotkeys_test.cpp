/*
 * Follows hotkeys from binding to event. Commands run against a fake app change the shared
 * bindings; lookup picks the bindings for a pressed combination, and emission turns each into an
 * event for the app. The dispatch thread joins these steps, fed by a channel, and is tested first
 * with its own channel and then through the process-wide start. Key naming is checked apart from
 * this, on plain keysym values.
 */
#include "hotkeys/hotkeys.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>

#include "app/command_table.hpp"
#include "session/session.hpp"
#include "core/ui_message.hpp"
#include "platform/x11_hotkeys.hpp"
#include "support/test_app.hpp"

namespace brimo {

// GoogleTest finds this through the namespace of HotkeyBinding, so it has to stay in brimo; inside
// the unnamed namespace below it would not be found.
void PrintTo(const HotkeyBinding& b, std::ostream* os) { *os << "(" << b.kind << ", " << b.target << ")"; }

namespace {

using namespace std::chrono_literals;
constexpr unsigned long NoSymbol = 0;  // as X11/X.h defines it
using Ordered = std::map<std::string, std::vector<HotkeyBinding>>;

// A sorted copy makes comparisons and failure output independent of the order in which HotkeyMap
// iterates. The lists inside keep their order, which the tests do check.
Ordered ordered(const HotkeyMap& m) { return Ordered(m.begin(), m.end()); }

std::string code_of(const std::string& text) {
  auto rec = parse_ui_message_text(text);
  // An unreadable text is returned with a note instead of an empty code, so the failed comparison
  // shows what came back.
  return rec ? rec->value("code", "") : "not a ui-message: " + text;
}

struct Fixture {
  test::FakeApp app;
  std::shared_ptr<AuthState> auth = std::make_shared<AuthState>();
  std::shared_ptr<HotkeyBindings> bindings = std::make_shared<HotkeyBindings>();

  explicit Fixture(bool signed_in = true) {
    // Without a session the state is still registered, so commands find it and refuse for lack of
    // a sign-in, not for lack of state.
    if (signed_in) auth->session = Session{"access", "refresh", UserInfo{"u1", "u1@example.com", std::nullopt}};
    app.states().manage(auth);
    app.states().manage(bindings);
  }
  // Runs a command by name through the real command table and waits for its answer. A command that
  // is unknown or never answers fails the test here, and the caller gets an error value instead of
  // an empty optional being read.
  shell::CommandResult call(const std::string& name, json args) {
    auto a = test::invoke_and_wait(commands::command_table(), app, name, std::move(args));
    EXPECT_TRUE(a.handled && a.result) << name;
    if (!a.result) return std::unexpected(std::string("no answer"));
    return *a.result;
  }
};

struct Op {
  const char* command;
  json args;
};

// The three helpers differ in the name of the id argument: functionId, profileId or action, each
// beside shortcut.
json fn(const char* id, const char* s) { return {{"functionId", id}, {"shortcut", s}}; }
json prof(const char* id, const char* s) { return {{"profileId", id}, {"shortcut", s}}; }
json widget(const char* a, const char* s) { return {{"action", a}, {"shortcut", s}}; }

struct MapCase {
  const char* name;
  std::vector<Op> ops;
  Ordered expected;
};

// Each case runs its commands in order on a fresh fixture and compares the whole map at the end,
// so a leftover empty list or a binding in the wrong place fails as well as a missing one.
TEST(HotkeyCommands, KeepOneBindingPerTargetAndNoEmptyList) {
  const std::vector<MapCase> cases = {
      {"a new shortcut moves the function",
       {{"register_function_hotkey", fn("fn1", "Ctrl+A")}, {"register_function_hotkey", fn("fn1", "Ctrl+B")}},
       {{"Ctrl+B", {{"function", "fn1"}}}}},
      {"an empty shortcut only unbinds",
       {{"register_function_hotkey", fn("fn1", "Ctrl+A")}, {"register_function_hotkey", fn("fn1", "")}},
       {}},
      {"a shortcut of spaces is stored like any text", {{"register_function_hotkey", fn("fn1", " ")}},
       {{" ", {{"function", "fn1"}}}}},
      {"registering again moves the binding to the end; the others keep their places",
       {{"register_function_hotkey", fn("fn1", "F5")},
        {"register_function_hotkey", fn("fn2", "F5")},
        {"register_widget_hotkey", widget("top-gift-reset", "F5")},
        {"register_function_hotkey", fn("fn1", "F5")}},
       {{"F5", {{"function", "fn2"}, {"widget", "top-gift-reset"}, {"function", "fn1"}}}}},
      {"one id of different kinds is one binding of each",
       {{"register_function_hotkey", fn("x", "F1")},
        {"register_profile_hotkey", prof("x", "F1")},
        {"register_profile_hotkey", prof("x", "F2")}},
       {{"F1", {{"function", "x"}}}, {"F2", {{"profile", "x"}}}}},
      {"a widget action moves between shortcuts",
       {{"register_widget_hotkey", widget("win-increment", "F1")},
        {"register_widget_hotkey", widget("win-increment", "F2")}},
       {{"F2", {{"widget", "win-increment"}}}}},
      {"shortcut texts are byte exact",
       {{"register_function_hotkey", fn("fn1", "ctrl+a")}, {"register_function_hotkey", fn("fn2", "Ctrl+A")}},
       {{"Ctrl+A", {{"function", "fn2"}}}, {"ctrl+a", {{"function", "fn1"}}}}},
      {"unregistering a shortcut drops its functions and profiles and keeps its widgets in order",
       {{"register_widget_hotkey", widget("win-increment", "F5")},
        {"register_function_hotkey", fn("fn1", "F5")},
        {"register_profile_hotkey", prof("p1", "F5")},
        {"register_widget_hotkey", widget("win-decrement", "F5")},
        {"register_function_hotkey", fn("fn2", "F6")},
        {"unregister_profile_hotkey", {{"shortcut", "F5"}}}},
       {{"F5", {{"widget", "win-increment"}, {"widget", "win-decrement"}}}, {"F6", {{"function", "fn2"}}}}},
      {"unregistering a shortcut left empty removes it",
       {{"register_function_hotkey", fn("fn1", "F5")}, {"unregister_profile_hotkey", {{"shortcut", "F5"}}}},
       {}},
      {"unregistering an unknown or empty shortcut changes nothing",
       {{"register_function_hotkey", fn("fn1", "F5")},
        {"unregister_profile_hotkey", {{"shortcut", "F6"}}},
        {"unregister_profile_hotkey", {{"shortcut", ""}}}},
       {{"F5", {{"function", "fn1"}}}}},
      {"unregistering a widget action removes only it",
       {{"register_widget_hotkey", widget("top-gift-reset", "F5")},
        {"register_function_hotkey", fn("fn1", "F5")},
        {"register_widget_hotkey", widget("win-increment", "F6")},
        {"unregister_widget_hotkey", {{"action", "top-gift-reset"}}},
        {"unregister_widget_hotkey", {{"action", "win-increment"}}},
        {"unregister_widget_hotkey", {{"action", "never-bound"}}}},
       {{"F5", {{"function", "fn1"}}}}},
      {"unregistering a widget action leaves a function of the same name",
       {{"register_function_hotkey", fn("top-gift-reset", "F5")},
        {"unregister_widget_hotkey", {{"action", "top-gift-reset"}}}},
       {{"F5", {{"function", "top-gift-reset"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const auto& op : c.ops) {
      auto r = f.call(op.command, op.args);
      ASSERT_TRUE(r.has_value()) << op.command << ": " << r.error();
      // Success answers with null, also when the command had nothing to change.
      EXPECT_EQ(r->dump(), "null") << op.command;
    }
    EXPECT_EQ(ordered(f.bindings->snapshot()), c.expected);
  }
}

// The list holds an unknown widget action too. It must be refused for the missing session and not
// for the action, which shows that the session is checked first.
TEST(HotkeyCommands, RefuseWithoutSessionBeforeAnythingElse) {
  Fixture f(false);
  // Bound directly, because the commands would refuse without a session. It gives the unregister
  // calls something they could wrongly remove.
  f.bindings->bind("function", "fn1", "F5");
  const Ordered before = ordered(f.bindings->snapshot());
  const std::vector<Op> ops = {
      {"register_function_hotkey", fn("fn2", "F6")},
      {"register_profile_hotkey", prof("p1", "F6")},
      {"register_widget_hotkey", widget("top-gift-reset", "F6")},
      {"register_widget_hotkey", widget("not-an-action", "F6")},
      {"unregister_profile_hotkey", {{"shortcut", "F5"}}},
      {"unregister_widget_hotkey", {{"action", "top-gift-reset"}}},
  };
  for (const auto& op : ops) {
    auto r = f.call(op.command, op.args);
    ASSERT_FALSE(r.has_value()) << op.command;
    EXPECT_EQ(code_of(r.error()), "rust.auth.required") << op.command;
    EXPECT_EQ(parse_ui_message_text(r.error())->value("fallback", ""), "Your session has expired. Sign in again.");
  }
  EXPECT_EQ(ordered(f.bindings->snapshot()), before);
}

TEST(HotkeyCommands, WidgetShortcutsTakeOnlyTheTenActionsExactly) {
  Fixture f;
  f.bindings->bind("widget", "top-gift-reset", "F5");
  const Ordered before = ordered(f.bindings->snapshot());
  // Near misses of a real action: another case, a blank before or after, and the empty text. None
  // is trimmed or folded into the valid name.
  for (const char* bad : {"persistent-top-gifter-reset", "Top-Gift-Reset", "top-gift-reset ", " top-gift-reset", ""}) {
    auto r = f.call("register_widget_hotkey", widget(bad, "F6"));
    ASSERT_FALSE(r.has_value()) << bad;
    auto rec = parse_ui_message_text(r.error());
    ASSERT_TRUE(rec) << r.error();
    EXPECT_EQ(rec->value("code", ""), "rust.live.invalidWidgetControl") << bad;
    EXPECT_EQ(rec->value("fallback", ""), "The widget control is invalid.");
    EXPECT_EQ(rec->value("params", json()), json::object());
    // Unbinding is not checked: an unknown action is simply not bound.
    auto u = f.call("unregister_widget_hotkey", {{"action", bad}});
    EXPECT_TRUE(u.has_value()) << bad;
  }
  // The real top-gift-reset binding on F5 is still there, although its near misses were
  // unregistered above.
  EXPECT_EQ(ordered(f.bindings->snapshot()), before);
  for (const char* good : {"win-increment", "win-decrement", "top-gift-reset", "top-combo-reset", "gift-battle-reset",
                           "coin-podium-reset", "gift-challenge-reset", "team-elimination-next",
                           "team-elimination-reset", "team-elimination-eliminate"})
    EXPECT_TRUE(f.call("register_widget_hotkey", widget(good, "F7")).has_value()) << good;
}

// Alt+F6 has no entry and falls back to F6, while Ctrl+F6 has its own and never reaches the bare
// key. Ctrl+A tries "Ctrl+A" and "A"; the stored "ctrl+a" differs in case and does not count.
TEST(HotkeyLookup, TriesTheCombinationThenTheBareKey) {
  HotkeyMap map;
  map["F5"] = {{"function", "plain"}};
  map["Ctrl+F6"] = {{"function", "own"}};
  map["F6"] = {{"function", "bare"}};
  map["ctrl+a"] = {{"function", "lower"}};
  struct Case {
    HotkeyEvent event;
    std::optional<std::string> fires;
  } cases[] = {
      {{"F5", "F5"}, "plain"},          {{"Ctrl+F5", "F5"}, "plain"}, {{"Meta+F5", "F5"}, "plain"},
      {{"Ctrl+F6", "F6"}, "own"},       {{"Alt+F6", "F6"}, "bare"},   {{"Ctrl+A", "A"}, std::nullopt},
      {{"F7", "F7"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The result points at the list inside the map, null when neither text is bound, so the map
    // has to outlive it.
    const auto* found = find_hotkey_bindings(map, c.event);
    if (!c.fires) {
      EXPECT_EQ(found, nullptr) << c.event.combination;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.event.combination;
    EXPECT_EQ((*found)[0].target, *c.fires) << c.event.combination;
  }
}

// Fails its first emission, to show that the other bindings are still emitted.
class FlakyApp : public test::FakeApp {
 public:
  void emit(std::string_view event, const json& payload) override {
    if (!failed_) {
      // Set before the throw, so that only the first emission fails and later ones reach the
      // recording base class.
      failed_ = true;
      throw std::runtime_error("window gone");
    }
    FakeApp::emit(event, payload);
  }

 private:
  bool failed_ = false;
};

TEST(HotkeyEmit, OneEventPerBindingInOrderWithItsPayload) {
  test::FakeApp app;
  emit_hotkey_actions(app, {{"function", "fn1"}, {"profile", "p1"}, {"widget", "win-increment"}, {"other", "x"},
                            {"function", "fn2"}});
  auto ev = app.events();
  // Five bindings give four events: the unknown kind "other" is passed over, and fn2 after it is
  // still emitted.
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].event, "function-trigger");
  EXPECT_EQ(ev[0].payload, json({{"function_id", "fn1"}}));
  EXPECT_EQ(ev[1].event, "profile-switch");
  // A profile is sent as a bare string, whereas functions and widgets are sent as objects with one
  // member.
  EXPECT_EQ(ev[1].payload, json("p1"));
  EXPECT_EQ(ev[2].event, "widget-control");
  EXPECT_EQ(ev[2].payload, json({{"action", "win-increment"}}));
  EXPECT_EQ(ev[3].payload, json({{"function_id", "fn2"}}));

  FlakyApp flaky;
  emit_hotkey_actions(flaky, {{"function", "lost"}, {"function", "kept"}});
  auto rest = flaky.events();
  // The first emission threw and was never recorded; the exception did not leave
  // emit_hotkey_actions, and the second binding went out.
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].payload, json({{"function_id", "kept"}}));
}

TEST(HotkeyDispatch, HandlesPressesInArrivalOrderAndEndsWithoutSender) {
  test::FakeApp app;
  auto bindings = std::make_shared<HotkeyBindings>();
  bindings->bind("function", "fn1", "F5");
  bindings->bind("widget", "top-gift-reset", "F5");
  bindings->bind("function", "fn2", "Ctrl+F5");
  auto [sender, receiver] = make_hotkey_channel();
  // std::thread copies its arguments, so std::ref is needed to make the thread report to this very
  // app. The bindings are shared by pointer.
  std::thread t(hotkey_dispatch_thread, std::move(receiver), std::ref(app), bindings);
  // The four presses give five events: F5 fires its two bindings, F9 none, Ctrl+F5 only its own,
  // and Alt+F5 falls back to the two of F5.
  sender.send({"F5", "F5"});
  sender.send({"F9", "F9"});  // no binding: nothing
  sender.send({"Ctrl+F5", "F5"});
  sender.send({"Alt+F5", "F5"});
  {
    // Moves the sender into a local that dies at the closing brace. The outer name lives to the
    // end of the test, so without this the join below would wait forever.
    auto gone = std::move(sender);
  }
  t.join();  // the thread ends once the sender is gone and the queue is drained
  std::vector<std::string> got;
  for (const auto& e : app.events()) got.push_back(e.event + " " + e.payload.dump());
  // One exact list checks both orders at once: presses as they were sent, and within a press the
  // bindings as they were bound.
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"(function-trigger {"function_id":"fn1"})", R"(widget-control {"action":"top-gift-reset"})",
                     R"(function-trigger {"function_id":"fn2"})", R"(function-trigger {"function_id":"fn1"})",
                     R"(widget-control {"action":"top-gift-reset"})"}));
}

TEST(HotkeyKeyNames, NameKeysWithoutLayoutOrShift) {
  // level0 is the keysym without Shift and level1 the one with it; an empty name means the key
  // cannot serve as a hotkey.
  struct Case {
    unsigned long level0, level1;
    bool num_lock;
    std::optional<std::string_view> name;
  } cases[] = {
      {XK_a, XK_A, false, "A"},
      {XK_z, XK_Z, false, "Z"},
      {XK_1, XK_exclam, false, "1"},
      {XK_ampersand, XK_1, false, "1"},  // number row of a layout with digits on the shifted level
      {XK_F1, NoSymbol, false, "F1"},
      {XK_F12, NoSymbol, false, "F12"},
      {XK_F13, NoSymbol, false, std::nullopt},
      {XK_BackSpace, XK_BackSpace, false, "\u232B"},
      {XK_Tab, XK_ISO_Left_Tab, false, "Tab"},
      {XK_Return, NoSymbol, false, "Enter"},
      {XK_Caps_Lock, NoSymbol, false, "CapsLock"},
      {XK_Prior, NoSymbol, false, "PgUp"},
      {XK_Next, NoSymbol, false, "PgDn"},
      {XK_Down, NoSymbol, false, "\u2193"},
      {XK_comma, XK_less, false, std::nullopt},
      {XK_Pause, XK_Break, false, std::nullopt},
      {XK_Shift_L, NoSymbol, false, std::nullopt},
      {XK_Super_L, NoSymbol, false, std::nullopt},
      {XK_Menu, NoSymbol, false, std::nullopt},
      {XK_Num_Lock, NoSymbol, false, std::nullopt},
      {XK_KP_Enter, NoSymbol, true, "Enter"},
      {XK_KP_Enter, NoSymbol, false, "Enter"},
      {XK_KP_End, XK_KP_1, false, "End"},
      {XK_KP_End, XK_KP_1, true, std::nullopt},
      {XK_KP_Delete, XK_KP_Decimal, false, "Del"},
      {XK_KP_Delete, XK_KP_Decimal, true, std::nullopt},
      {XK_KP_Prior, XK_KP_9, false, "PgUp"},
      {XK_KP_Begin, XK_KP_5, false, std::nullopt},
      {XK_KP_Add, XK_KP_Add, false, std::nullopt},
      {XK_KP_Divide, XK_KP_Divide, true, std::nullopt},
  };
  // Num Lock decides the keypad keys with two meanings: KP_End is "End" while it is off and has no
  // name while it is on, when the key types 1. Keypad Enter is named either way.
  for (const auto& c : cases)
    EXPECT_EQ(platform::hotkey_key_name(c.level0, c.level1, c.num_lock), c.name) << std::hex << c.level0;
}

// The one test that starts the process-wide threads: the apps it hands them live for the whole run.
TEST(StartHotkeyThreads, ASecondCallStartsNothingAndTheFirstChannelStaysInUse) {
  auto* first = new test::FakeApp();
  auto* second = new test::FakeApp();
  auto bindings = std::make_shared<HotkeyBindings>();
  bindings->bind("function", "fn1", "Ctrl+Alt+Shift+Meta+F9");
  start_hotkey_threads(*first, bindings);
  // This call brings another app and empty bindings. Had it replaced the first, the press below
  // would find nothing bound and the wait would run out.
  start_hotkey_threads(*second, std::make_shared<HotkeyBindings>());
  send_hotkey_event({"Ctrl+Alt+Shift+Meta+F9", "F9"});
  // The event comes from another thread, so it has to be awaited; stopping here on a timeout also
  // keeps the next line from indexing an empty list.
  ASSERT_TRUE(first->wait_events(1, 20s));
  EXPECT_EQ(first->events()[0].payload, json({{"function_id", "fn1"}}));
  EXPECT_TRUE(second->events().empty());
}

}  // namespace
}  // namespace brimo
