/*
 * Follows a command from its name in the table to its answer: lookup, binding of states and
 * arguments, running the body and responding once. `invoke_and_wait` serves tests that need just
 * the outcome and the answering thread; tests that care about when the answer comes build a
 * `Request` and call `invoke_handler` themselves. The app's own table is used for real names and
 * error texts, a local one where a test needs a body of its own. States must be managed before a
 * call, since binding looks for them ahead of the arguments.
 */
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <set>

#include "app/command_table.hpp"
#include "core/ui_message.hpp"
#include "session/session.hpp"
#include "shell/command_helpers.hpp"
#include "shell/permissions.hpp"
#include "support/test_app.hpp"

namespace brimo::shell {
namespace {

using test::FakeApp;
using test::invoke_and_wait;

// Carries only the key it is registered under. That is enough here, because the cases that use it
// end at binding and no body asks it for data.
struct DummyStore {
  static constexpr StateKey state_key = StateKey::AppStore;
};
// Satisfies the session check of binding without a real session; the test that runs a command
// reading the session manages `AuthState` instead.
struct Auth {
  static constexpr StateKey state_key = StateKey::AuthState;
};
struct Hotkeys {
  static constexpr StateKey state_key = StateKey::HotkeyBindings;
};

TEST(CommandTable, HoldsThe86NamesWith11Synchronous) {
  const auto& t = commands::command_table();
  EXPECT_EQ(t.size(), 86u);
  std::set<std::string> sync;
  for (const auto& n : t.names())
    if (t.find(n)->mode == Mode::Sync) sync.insert(n);
  EXPECT_EQ(sync, (std::set<std::string>{"server_config", "data_get", "data_set", "data_delete", "game_relay_status",
                                         "upload_cancel", "webview_crash_report_pending",
                                         "webview_crash_report_dismiss", "game_installed", "game_launch",
                                         "game_uninstall"}));
  for (const auto& n : t.names()) {
    EXPECT_GE(n.size(), 7u) << n;
    // `webview_crash_report_pending` has exactly 28 characters, so the upper bound is reached.
    EXPECT_LE(n.size(), 28u) << n;
  }
}

TEST(CommandTable, NamesMatchTheManifestAndDefaultSet) {
  std::vector<std::string> table = commands::command_table().names();
  std::vector<std::string> manifest = application_commands();
  // `game_relay` is in the manifest but has no entry in the table, so it is taken out before
  // comparing. The erase relies on the name being in the list.
  manifest.erase(std::find(manifest.begin(), manifest.end(), "game_relay"));
  // Table and manifest may list names in different orders, so both are sorted first.
  std::sort(table.begin(), table.end());
  std::sort(manifest.begin(), manifest.end());
  EXPECT_EQ(table, manifest);

  std::vector<std::string> defaults = application_default_set();
  std::vector<std::string> all = application_commands();
  all.erase(std::find(all.begin(), all.end(), "browser_capture_forward"));
  // Compared without sorting: the default set has to keep the manifest's order, with only
  // `browser_capture_forward` left out.
  EXPECT_EQ(defaults, all);
}

TEST(Dispatcher, LookupIsByteExact) {
  FakeApp app;
  const auto& t = commands::command_table();
  // One name missing from the table, then near misses of `server_config`: other case, a trailing
  // space, a cut-off end, and finally the empty name.
  for (std::string name : {"game_relay", "Server_config", "server_config ", "server_confi", ""}) {
    auto a = invoke_and_wait(t, app, name, json::object());
    EXPECT_FALSE(a.handled) << name;
  }
  EXPECT_EQ(not_found_text("game_relay"), "Command game_relay not found");
}

TEST(Dispatcher, SyncRunsOnCallingThreadAndAnswersBeforeReturning) {
  FakeApp app;
  std::thread::id answered_on;
  bool answered = false;
  Request r;
  r.name = "server_config";
  // Capturing locals by reference works because a synchronous command answers before
  // `invoke_handler` returns.
  r.respond = [&](CommandResult res) {
    answered = true;
    answered_on = std::this_thread::get_id();
    // Inside the lambda a fatal assertion leaves only the lambda, so the thread checks below still
    // run.
    ASSERT_TRUE(res.has_value());
    auto keys = std::vector<std::string>();
    for (auto& [k, v] : res->items()) keys.push_back(k);
    // Compares the keys as a sequence, so their order in the reply is part of the contract.
    EXPECT_EQ(keys, (std::vector<std::string>{"liveHttpBase", "liveWsBase", "contentHttpBase", "isLocal"}));
  };
  EXPECT_TRUE(invoke_handler(commands::command_table(), app, std::move(r)));
  EXPECT_TRUE(answered);
  EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST(Dispatcher, BindingErrorTexts) {
  FakeApp app;
  // With both states managed, binding gets as far as the arguments; otherwise these calls would be
  // answered with the text for an unmanaged state.
  app.states().manage(std::make_shared<DummyStore>());
  app.states().manage(std::make_shared<Auth>());
  const auto& t = commands::command_table();
  struct Case {
    std::string name;
    json args;
    std::string error;
  };
  // An absent key and a null one are different errors for a required argument: the first is
  // reported as missing, the second as a wrong type.
  std::vector<Case> cases = {
      {"data_set", {{"key", "k"}},
       "invalid args `value` for command `data_set`: command data_set missing required key value"},
      {"data_get", json::object(), "invalid args `key` for command `data_get`: command data_get missing required key key"},
      {"data_get", {{"key", 5}}, "invalid args `key` for command `data_get`: invalid type: integer `5`, expected a string"},
      {"data_get", {{"key", nullptr}}, "invalid args `key` for command `data_get`: invalid type: null, expected a string"},
      {"save_functions", {{"profileId", 5}, {"functions", json::array()}},
       "invalid args `profileId` for command `save_functions`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto a = invoke_and_wait(t, app, c.name, c.args);
    ASSERT_TRUE(a.result) << c.name;
    ASSERT_FALSE(a.result->has_value()) << c.name;
    EXPECT_EQ(a.result->error(), c.error);
  }
}

// Page texts that reach a parser are bounded at the binding: at the bound they pass, one byte more
// is the binding error that names the key (and the member, inside an object).
TEST(Dispatcher, PageTextsPastTheirBoundFailTheBinding) {
  FakeApp app;
  app.states().manage(std::make_shared<Auth>());
  app.states().manage(std::make_shared<Hotkeys>());
  using Args = json (*)(const std::string&);
  // `args` builds the call's arguments around a given text, so one row serves several lengths.
  // `member` is empty when the text is itself the argument, and otherwise names the field inside
  // the object.
  struct Case {
    std::string command;
    Args args;
    std::string key, member;
    std::size_t bound;
  };
  const std::vector<Case> cases = {
      {"execute_action",
       [](const std::string& t) {
         return json{{"action", {{"value", t}}}};
       },
       "action", "value", 8192},
      {"execute_action",
       [](const std::string& t) {
         return json{{"action", {{"url", t}}}};
       },
       "action", "url", 8192},
      {"execute_action",
       [](const std::string& t) {
         return json{{"action", json::object()}, {"username", t}};
       },
       "username", "", 1024},
      {"execute_action",
       [](const std::string& t) {
         return json{{"action", json::object()}, {"profilePictureUrl", t}};
       },
       "profilePictureUrl", "", 8192},
      {"execute_action",
       [](const std::string& t) {
         return json{{"action", json::object()}, {"rconConfig", {{"host", t}}}};
       },
       "rconConfig", "host", 1024},
      {"execute_action",
       [](const std::string& t) {
         return json{{"action", json::object()}, {"robloxConfig", {{"code", t}}}};
       },
       "robloxConfig", "code", 1024},
      {"rcon_first_player_id",
       [](const std::string& t) {
         return json{{"rconConfig", {{"steamId", t}}}};
       },
       "rconConfig", "steamId", 1024},
      {"connect_live",
       [](const std::string& t) {
         return json{{"username", t}};
       },
       "username", "", 1024},
      {"register_function_hotkey",
       [](const std::string& t) {
         return json{{"functionId", "f"}, {"shortcut", t}};
       },
       "shortcut", "", 1024},
      {"gif_effect_test",
       [](const std::string& t) {
         return json{{"imageId", t}};
       },
       "imageId", "", 1024},
  };
  const auto& t = commands::command_table();
  for (const auto& c : cases) {
    const CommandEntry* entry = t.find(c.command);
    ASSERT_TRUE(entry) << c.command;
    // Calls the binding step alone, so no body runs; an empty optional means that the arguments
    // were accepted.
    EXPECT_EQ(bind_arguments(*entry, app, c.args(std::string(c.bound, 'x'))), std::nullopt)
        << c.command << " " << c.key;
    // One byte over catches an off-by-one, and 1 MiB shows that a far longer text gets the same
    // kind of error. For a bound of 1024 the lengths are 1025 and 1048576, and the error names the
    // actual length each time.
    for (std::size_t length : {c.bound + 1, std::size_t{1} << 20}) {
      std::string reason = "invalid length " + std::to_string(length) + ", expected a string of at most " +
                           std::to_string(c.bound) + " bytes";
      if (!c.member.empty()) reason = "member `" + c.member + "`: " + reason;
      EXPECT_EQ(bind_arguments(*entry, app, c.args(std::string(length, 'x'))),
                "invalid args `" + c.key + "` for command `" + c.command + "`: " + reason);
    }
  }
}

TEST(Dispatcher, AsyncBindingErrorComesFromTheTask) {
  FakeApp app;
  // The number given for `email` would be a type error as well, but the missing session state is
  // reported ahead of it.
  auto a = invoke_and_wait(commands::command_table(), app, "auth_login", {{"email", 5}, {"password", "x"}});
  // An asynchronous command reports even its binding errors from its task, so the answer must come
  // from a thread other than the caller's.
  ASSERT_TRUE(a.result);
  // The session state is checked first; without it the binding names it.
  EXPECT_NE(a.thread, std::this_thread::get_id());
  EXPECT_TRUE(a.result->error().starts_with("state not managed for field `state` on command `auth_login`"))
      << a.result->error();
}

TEST(Dispatcher, MissingStoreIsUnmanagedWhileServerConfigAnswers) {
  FakeApp app;
  auto a = invoke_and_wait(commands::command_table(), app, "data_get", {{"key", "x"}});
  ASSERT_TRUE(a.result);
  EXPECT_EQ(a.result->error(),
            "state not managed for field `store` on command `data_get`. The state `AppStore` must be registered "
            "before this command can run");
  // Shows that the failure belongs to the one command: on the same app, a command that needs no
  // store still succeeds.
  auto s = invoke_and_wait(commands::command_table(), app, "server_config", json::object());
  ASSERT_TRUE(s.result && s.result->has_value());
}

TEST(Dispatcher, AsyncAnswersExactlyOnceUnderConcurrency) {
  FakeApp app;
  app.states().manage(std::make_shared<Auth>());
  CommandTable t;
  std::atomic<int> bodies{0};
  t.add_async("slow_cmd", {param::auth(), param::opt_str("x")}, [&](Call&) -> runtime::awaitable<CommandResult> {
    ++bodies;
    // The pause keeps calls open long enough to overlap, which is what puts the single answer to
    // the test.
    co_await runtime::sleep_for(std::chrono::milliseconds(20));
    co_return ordered_json(nullptr);
  });
  std::atomic<int> answers{0};
  std::mutex m;
  std::condition_variable cv;
  constexpr int kCalls = 64;
  for (int i = 0; i < kCalls; ++i) {
    Request r;
    r.name = "slow_cmd";
    r.respond = [&](CommandResult res) {
      EXPECT_TRUE(res.has_value());
      ++answers;
      cv.notify_all();
    };
    EXPECT_TRUE(invoke_handler(t, app, std::move(r)));
  }
  std::unique_lock l(m);
  cv.wait_for(l, std::chrono::seconds(10), [&] { return answers == kCalls; });
  // The wait ends as soon as 64 answers are in; this pause gives a surplus answer time to arrive,
  // so that the equality below can fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answers, kCalls);
  EXPECT_EQ(bodies, kCalls);
}

TEST(Dispatcher, TwoVideoListAtOnceAreBothAnsweredOnce) {
  FakeApp app;
  app.states().manage(std::make_shared<AuthState>());  // the command reads the session (nobody signed in)
  // The explicit launch policy gives each blocking call a thread of its own; a deferred one would
  // run only at `get()`, one after the other.
  auto a1 = std::async(std::launch::async, [&] { return invoke_and_wait(commands::command_table(), app, "video_list", json::object()); });
  auto a2 = std::async(std::launch::async, [&] { return invoke_and_wait(commands::command_table(), app, "video_list", json::object()); });
  auto r1 = a1.get(), r2 = a2.get();
  ASSERT_TRUE(r1.result && r2.result);
}

TEST(Dispatcher, ThrowingBodyStillAnswersOnce) {
  FakeApp app;
  CommandTable t;
  t.add_async("boom_cmd", {}, [](Call&) -> runtime::awaitable<CommandResult> {
    throw std::runtime_error("bad");
    // Never reached, but its presence makes the lambda a coroutine. Without it the exception would
    // leave the plain call that creates the task instead of being raised inside the task.
    co_return ordered_json(nullptr);
  });
  // Discards the message text the failure produces. The hooks are reset before the assertions, so
  // a failing one cannot leave this sink in place for other tests.
  ui_message_detail::set_sink([](std::string_view) {});
  auto a = invoke_and_wait(t, app, "boom_cmd", json::object());
  ui_message_detail::reset_hooks();
  ASSERT_TRUE(a.result);
  EXPECT_EQ((*parse_ui_message_text(a.result->error()))["code"], "rust.error.operationFailed");
}

TEST(Dispatcher, DeferredSyncStartsOnTheCallingThreadAndAnswersOnceLater) {
  FakeApp app;
  CommandTable t;
  std::thread::id started_on;
  // Keeps the responder past the body's return, so the test decides when and on which thread the
  // answer is given.
  Responder later;
  t.add_sync_deferred("later_cmd", {param::str("key"), param::any("value")}, [&](Call& c, Responder respond) {
    started_on = std::this_thread::get_id();
    // `take` moves the argument out of the call, which afterwards holds null in its place; the
    // value has to be kept by the body itself.
    json value = c.take("value");
    EXPECT_TRUE(c.value("value").is_null());  // taken out of the call
    // Ignores what it is called with and answers with the taken value, so `[1,2]` in the answer
    // proves that the value survived the call.
    later = [respond, value](CommandResult) { respond(ordered_json(value)); };
  });
  t.add_sync_deferred("throw_cmd", {}, [](Call&, Responder) { throw std::runtime_error("bad"); });
  std::vector<CommandResult> answers;
  Request r;
  r.name = "later_cmd";
  r.args = {{"key", "k"}, {"value", {1, 2}}};
  r.respond = [&](CommandResult res) { answers.push_back(std::move(res)); };
  EXPECT_TRUE(invoke_handler(t, app, std::move(r)));
  EXPECT_EQ(started_on, std::this_thread::get_id());
  // The handler has returned and nothing is answered yet: the request stays open until the
  // responder is used.
  EXPECT_TRUE(answers.empty());
  // Responds twice from another thread, yet only one answer may get through. Joining before the
  // vector is read keeps that access free of a race.
  std::thread([&] {
    later(ordered_json(nullptr));
    later(ordered_json(nullptr));
  }).join();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].value(), ordered_json({1, 2}));
  // Deferred commands count as synchronous, since their body starts on the calling thread.
  EXPECT_EQ(t.find("later_cmd")->mode, Mode::Sync);

  // Binding errors and a throwing body are answered at once.
  auto missing = invoke_and_wait(t, app, "later_cmd", {{"key", "k"}});
  ASSERT_TRUE(missing.result);
  EXPECT_EQ(missing.result->error(),
            "invalid args `value` for command `later_cmd`: command later_cmd missing required key value");
  ui_message_detail::set_sink([](std::string_view) {});
  auto thrown = invoke_and_wait(t, app, "throw_cmd", json::object());
  ui_message_detail::reset_hooks();
  ASSERT_TRUE(thrown.result);
  // A throw before the responder is used is turned into an answer on the calling thread, so the
  // page is not left waiting.
  EXPECT_EQ(thrown.thread, std::this_thread::get_id());
  EXPECT_EQ((*parse_ui_message_text(thrown.result->error()))["code"], "rust.error.operationFailed");
}

TEST(Dispatcher, OptionalTakesNullAndMissingAlike) {
  FakeApp app;
  CommandTable t;
  t.add_sync("opt_cmd_x", {param::opt_str("a"), param::opt_bool("b")}, [](Call& c) -> CommandResult {
    return ordered_json(c.opt_str("a").value_or("none"));
  });
  EXPECT_EQ(invoke_and_wait(t, app, "opt_cmd_x", json::object()).result->value(), "none");
  EXPECT_EQ(invoke_and_wait(t, app, "opt_cmd_x", {{"a", nullptr}}).result->value(), "none");
  EXPECT_EQ(invoke_and_wait(t, app, "opt_cmd_x", {{"a", "v"}}).result->value(), "v");
  // Optional excuses an absent or null argument, not one of the wrong type.
  EXPECT_FALSE(invoke_and_wait(t, app, "opt_cmd_x", {{"b", "no"}}).result->has_value());
}

TEST(Dispatcher, UnbuiltCommandsSayNotAvailable) {
  // A group of its own: every command of the app's table may be built by now.
  FakeApp app;
  CommandTable t;
  t.add_async("unbuilt_command", {}, commands::not_built());
  auto a = invoke_and_wait(t, app, "unbuilt_command", json::object());
  ASSERT_TRUE(a.result);
  ASSERT_FALSE(a.result->has_value());
  // The error is a structured message with its own code, distinct from the one a throwing body
  // gives.
  EXPECT_EQ((*parse_ui_message_text(a.result->error()))["code"], "rust.common.notAvailable");
}

}  // namespace
}  // namespace brimo::shell
