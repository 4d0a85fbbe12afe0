/*
 * Sends page calls through the bridge with a fake web view and checks what comes back and what
 * ran. Calls enter in two ways: `route` hands over a command name and arguments already split,
 * while `handle` hands over the raw message text, so that size, depth and parsing are tested too.
 * Both turn the answer callback into a result the test can wait for, plus a count of answers. The
 * fake window's label and origin flag decide who is calling, and components must be registered
 * before a call can reach them. The store tests share one temporary folder between the app and the
 * checks on disk.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/command_table.hpp"
#include "core/fs.hpp"
#include "shell/components.hpp"
#include "shell/updater.hpp"
#include "unit/shell/fake_webview.hpp"
#include "support/test_app.hpp"

namespace brimo::shell {
namespace {

using test::FakeWebView;

// `result` stays empty when no answer came within the wait, which tells a silent call from one
// answered with an error.
struct Routed {
  int answers = 0;
  std::optional<CommandResult> result;
};

Routed route(AppHandle& app, const ComponentRegistry& components, const std::shared_ptr<FakeWebView>& w,
             const std::string& cmd, json args = json::object()) {
  // The callback shares ownership of the promise and the counter, because after a timeout it may
  // still run when this function has returned; references to locals would dangle then.
  auto p = std::make_shared<std::promise<CommandResult>>();
  auto count = std::make_shared<std::atomic<int>>(0);
  route_page_call(app, authority(), commands::command_table(), components, w, cmd, std::move(args),
                  [p, count](CommandResult r) {
                    // Setting a promise twice throws, so only the first answer is stored and a
                    // later one is just counted. The count goes up before the value is set, so it
                    // is at least 1 once the future is ready.
                    if (count->fetch_add(1) == 0) p->set_value(std::move(r));
                  });
  auto f = p->get_future();
  Routed out;
  if (f.wait_for(std::chrono::seconds(10)) == std::future_status::ready) out.result = f.get();
  // Read as soon as the first answer is in: a second answer shows up here only if it came before
  // this point.
  out.answers = count->load();
  return out;
}

class BridgeRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    register_event_component(components);
    register_window_component(components);
    register_app_component(components);
    // Default settings carry no signature key, which the updater test below depends on.
    register_updater_component(components, std::make_shared<Updater>(UpdaterSettings{}, UpdaterHooks{}, *http::Client::create()));
  }
  test::FakeApp app;
  ComponentRegistry components;
};

TEST_F(BridgeRouting, OnlyTheAppsOwnPageInMainReachesCommands) {
  // Two kinds of refusal are told apart. `no_such_command` fails at the gate and gets the ACL
  // text, while `plugin:path|join` passes the gate and then finds no component, since the fixture
  // registers none for `path`. `plugin:window|close` shows that a registered component does not
  // open all of its commands: `show` passes for the same window and origin.
  struct Case {
    const char* window;
    bool app_origin;
    const char* cmd;
    std::optional<std::string> error;  // nothing: the call succeeds
  } cases[] = {
      {"main", true, "server_config", std::nullopt},
      {"main", false, "server_config", "Command server_config not allowed by ACL"},
      {"main", false, "plugin:event|listen", "Command plugin:event|listen not allowed by ACL"},
      {"tiktok-capture", true, "server_config", "Command server_config not allowed by ACL"},
      {"other", true, "plugin:window|show", "Command plugin:window|show not allowed by ACL"},
      {"main", true, "plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"main", true, "no_such_command", "Command no_such_command not allowed by ACL"},
      {"main", true, "plugin:path|join", "Command plugin:path|join not found"},
      {"main", true, "plugin:window|show", std::nullopt},
      {"main", true, "plugin:app|version", std::nullopt},
  };
  for (const auto& c : cases) {
    auto w = std::make_shared<FakeWebView>(c.window, c.app_origin);
    auto r = route(app, components, w, c.cmd);
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(r.result) << c.cmd;
    EXPECT_EQ(r.answers, 1) << c.cmd;
    if (c.error) {
      ASSERT_FALSE(r.result->has_value()) << c.window << " " << c.cmd;
      EXPECT_EQ(r.result->error(), *c.error);
    } else {
      // The streamed `error()` is evaluated only when the check fails, which is when the result
      // does hold an error.
      EXPECT_TRUE(r.result->has_value()) << c.window << " " << c.cmd << ": " << r.result->error();
    }
  }
}

// Looks at side effects instead of the error text: a gate that answered with a refusal but still
// ran the component would leave a trace in `calls` or `listened`.
TEST_F(BridgeRouting, ARefusedCallNeverRunsItsComponent) {
  auto w = std::make_shared<FakeWebView>("main", false);
  route(app, components, w, "plugin:window|show");
  route(app, components, w, "plugin:event|listen", {{"event", "live-event"}});
  EXPECT_TRUE(w->calls.empty());
  EXPECT_TRUE(w->listened.empty());
}

TEST_F(BridgeRouting, EventSubscriptionsFollowListenAndUnlisten) {
  auto w = std::make_shared<FakeWebView>("main", true);
  EXPECT_TRUE(route(app, components, w, "plugin:event|listen", {{"event", "live-event"}}).result->has_value());
  EXPECT_EQ(w->listened, (std::set<std::string>{"live-event"}));
  EXPECT_TRUE(route(app, components, w, "plugin:event|unlisten", {{"event", "live-event"}}).result->has_value());
  EXPECT_TRUE(w->listened.empty());
  // The argument is called `name` here, so the required `event` is absent and the call has to
  // fail.
  auto bad = route(app, components, w, "plugin:event|listen", {{"name", "x"}});
  ASSERT_FALSE(bad.result->has_value());
  EXPECT_NE(bad.result->error().find("event"), std::string::npos);
}

TEST_F(BridgeRouting, UpdaterWithoutAKeyOffersNothing) {
  auto w = std::make_shared<FakeWebView>("main", true);
  auto r = route(app, components, w, "plugin:updater|check");
  ASSERT_TRUE(r.result);
  ASSERT_FALSE(r.result->has_value());
  EXPECT_EQ(r.result->error(), "updates are off: no update signature key is configured");
  // Without `rid` the answer is about the arguments and not about the absent key, so the order of
  // those two checks is fixed by this text.
  auto no_rid = route(app, components, w, "plugin:updater|download_and_install");
  ASSERT_TRUE(no_rid.result);
  ASSERT_FALSE(no_rid.result->has_value());
  EXPECT_EQ(no_rid.result->error(),
            "invalid args `rid` for command `plugin:updater|download_and_install`: missing required key rid");
}

TEST(StoreComponent, PageCallsReadAndWriteOneFileOfThePagesFolder) {
  // Declared before the app so that it is destroyed after it; the folder outlives whatever uses
  // it.
  test::TempDir dir;
  test::FakeApp app(dir.path());
  ComponentRegistry components;
  register_store_component(components, std::make_shared<StoreComponent>(app));
  auto w = std::make_shared<FakeWebView>("main", true);
  // Returns the result by value, since the `Routed` it comes from is a temporary.
  auto call = [&](const char* cmd, json args) { return *route(app, components, w, cmd, std::move(args)).result; };

  auto rid = call("plugin:store|load", {{"path", "settings.json"}});
  ASSERT_TRUE(rid.has_value()) << rid.error();
  EXPECT_EQ(call("plugin:store|load", {{"path", "settings.json"}}).value(), rid.value());  // one resource per file
  ASSERT_TRUE(call("plugin:store|set", {{"rid", rid.value()}, {"key", "theme"}, {"value", "dark"}}).has_value());
  EXPECT_EQ(call("plugin:store|get", {{"rid", rid.value()}, {"key", "theme"}}).value(), "dark");
  // An absent key is a successful answer holding null, not an error; `value()` would throw on an
  // error.
  EXPECT_EQ(call("plugin:store|get", {{"rid", rid.value()}, {"key", "absent"}}).value(), nullptr);
  // Reads the file straight from disk with no save call in between: once `set` has answered, the
  // value must already be written.
  EXPECT_EQ(json::parse(*fs::read_file(dir.path() / kPageStoreFolder / "settings.json")), json({{"theme", "dark"}}));

  // Only a plain file name is accepted: leaving the folder and going into a subfolder are both
  // refused.
  for (const char* bad : {"../outside.json", "sub/x.json"})
    EXPECT_FALSE(call("plugin:store|load", {{"path", bad}}).has_value()) << bad;
  // 999 is a rid that no `load` in this test returned.
  EXPECT_FALSE(call("plugin:store|get", {{"rid", 999}, {"key", "theme"}}).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "outside.json"));
}

// The app's own files beside the page's folder, the session file holding a refresh token.
class StoreConfinement : public ::testing::Test {
 protected:
  // Each decoy file holds exactly one top-level key, so a store that wrongly opened one of them
  // would report length 1 instead of 0.
  void SetUp() override {
    write(dir.path() / "brimo-auth.json", R"({"refresh_token":"secret-refresh-token"})");
    write(dir.path() / ".window-state.json", R"({"main":{"width":800}})");
    std::filesystem::create_directories(dir.path() / "store");
    write(dir.path() / "store" / "global.json", R"({"settings-language":"secret-store"})");
    register_store_component(components, std::make_shared<StoreComponent>(app));
  }
  // Has to return void, because the fatal assertion leaves the function with a plain return.
  static void write(const std::filesystem::path& p, std::string_view text) { ASSERT_TRUE(fs::write_atomic(p, text)); }
  CommandResult call(const char* cmd, json args) { return *route(app, components, w, cmd, std::move(args)).result; }
  std::filesystem::path page_folder() const { return dir.path() / kPageStoreFolder; }

  // Members are built in this order and destroyed in reverse: the app needs the folder's path, and
  // the folder must outlast the app.
  test::TempDir dir;
  test::FakeApp app{dir.path()};
  ComponentRegistry components;
  std::shared_ptr<FakeWebView> w = std::make_shared<FakeWebView>("main", true);
};

TEST_F(StoreConfinement, NoPathReachesTheAppsOwnFiles) {
  ASSERT_TRUE(call("plugin:store|load", {{"path", "first.json"}}).has_value());  // makes the page's folder
  // Three links with harmless names, so checking the text of the name is not enough. The hard link
  // is the hardest case: it is an ordinary directory entry, and resolving its path leads nowhere
  // else.
  std::filesystem::create_symlink(dir.path() / "brimo-auth.json", page_folder() / "linked.json");
  // A relative link target is resolved from the folder that holds the link, so this one leads to
  // the app's `store` folder next to the page's own.
  std::filesystem::create_symlink("../store/global.json", page_folder() / "relative-link.json");
  std::filesystem::create_hard_link(dir.path() / "brimo-auth.json", page_folder() / "hard.json");
  // Joining an absolute path onto a folder with `/` drops the folder, so an absolute name would
  // replace the page's folder altogether if it were let through.
  const std::string session = (dir.path() / "brimo-auth.json").string();
  for (const std::string& bad : {std::string("../brimo-auth.json"), session, std::string("/etc/passwd"),
                                 std::string("../store/global.json"), std::string("store/global.json"),
                                 std::string("./../.window-state.json"), std::string("linked.json"),
                                 std::string("relative-link.json"), std::string("hard.json"), std::string(".."),
                                 std::string("")}) {
    auto r = call("plugin:store|load", {{"path", bad}});
    EXPECT_FALSE(r.has_value()) << bad;
  }
  // The bare names of the app's files name stores of the page's folder, empty ones.
  for (const char* own : {"brimo-auth.json", ".window-state.json", "global.json"}) {
    auto rid = call("plugin:store|load", {{"path", own}});
    ASSERT_TRUE(rid.has_value()) << own << ": " << rid.error();
    // Length 0 proves that the app's file of the same name was not read, as its one key would give
    // 1.
    EXPECT_EQ(call("plugin:store|length", {{"rid", rid.value()}}).value(), 0) << own;
  }
  // The session file must also be unchanged after all the loads, including the ones that went
  // through links.
  EXPECT_EQ(*fs::read_file(dir.path() / "brimo-auth.json"), R"({"refresh_token":"secret-refresh-token"})");
}

TEST_F(StoreConfinement, AFolderThatIsALinkIsRefused) {
  // Here the folder itself is the link, so even a bare file name would land on the app's session
  // file. The link can be made only while the folder does not exist, hence before any successful
  // `load`.
  std::filesystem::create_symlink(dir.path(), page_folder());
  auto r = call("plugin:store|load", {{"path", "brimo-auth.json"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("not a folder"), std::string::npos) << r.error();
}

// A component that counts the calls that reach it, in place of a real one the gate lets through.
class BridgeMessageDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    components.add("plugin:event|emit", [this](AppHandle&, const std::shared_ptr<WebViewWindow>&, const json&, Responder done) {
      // Counted before answering: the waiting test reads the counter after the future is ready, so
      // it sees this increment even if the call ran on another thread.
      ++dispatched;
      done(ordered_json(nullptr));
    });
  }
  // Same waiting scheme as `route`, but it starts from the text, so a message can be refused
  // before any command name is known.
  Routed handle(const std::string& text) {
    auto p = std::make_shared<std::promise<CommandResult>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    handle_bridge_message(app, authority(), commands::command_table(), components, w, text, [p, count](CommandResult r) {
      if (count->fetch_add(1) == 0) p->set_value(std::move(r));
    });
    Routed out;
    auto f = p->get_future();
    if (f.wait_for(std::chrono::seconds(10)) == std::future_status::ready) out.result = f.get();
    out.answers = count->load();
    return out;
  }
  // A call whose payload is `payload`, verbatim.
  static std::string emit_with(std::string_view payload) {
    // The payload is spliced in without escaping, so a case can pass malformed or extreme text.
    // The two closing braces end the arguments and the message.
    return R"({"cmd":"plugin:event|emit","args":{"event":"e","payload":)" + std::string(payload) + "}}";
  }
  // `nested(3)` gives `[[[]]]`, three levels.
  static std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

  test::FakeApp app;
  ComponentRegistry components;
  std::shared_ptr<FakeWebView> w = std::make_shared<FakeWebView>("main", true);
  int dispatched = 0;
};

TEST_F(BridgeMessageDispatch, OutsizedMessagesAreRefusedBeforeDispatch) {
  // 16777216 bytes are 16 MiB, counted over the whole message and not just its payload.
  const std::string too_large = "invalid bridge message: larger than 16777216 bytes";
  // With a bound of 64, 62 nested arrays plus the two outer objects make 64 levels and pass; 63
  // arrays make 65 and are refused. Brackets inside a string are no levels, and the escaped quote
  // in that case must not be taken for the end of the string.
  const std::string too_deep = "invalid bridge message: nested deeper than 64 levels";
  // The message around an empty string payload is 61 bytes, both quotes included. Adding the bound
  // minus 61 characters gives a message of exactly the largest size, and one more exceeds it.
  const std::string filler = emit_with(R"("")");
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> error;  // nothing: dispatched
  } cases[] = {
      {"depth 100,000", emit_with(nested(100'000)), too_deep},
      {"100 MB string", emit_with("\"" + std::string(100'000'000, 'x') + "\""), too_large},
      // The message object and its arguments are two levels of the bound.
      {"depth at the bound", emit_with(nested(kMaxBridgeMessageDepth - 2)), std::nullopt},
      {"one level more", emit_with(nested(kMaxBridgeMessageDepth - 1)), too_deep},
      {"brackets inside a string", emit_with("\"" + std::string(100'000, '[') + "\\\"{\""), std::nullopt},
      {"size at the bound", emit_with("\"" + std::string(kMaxBridgeMessageBytes - filler.size(), 'x') + "\""), std::nullopt},
      {"one byte more", emit_with("\"" + std::string(kMaxBridgeMessageBytes - filler.size() + 1, 'x') + "\""), too_large},
      {"not JSON", R"({"cmd":"plugin:event|emit","args":)", "invalid bridge message"},
      {"no command", R"({"args":{}})", "invalid bridge message: no command name"},
      // The parser would stop at the NUL and take the call without what follows.
      {"a NUL byte inside", emit_with("{}") + std::string(1, '\0') + "[", "invalid bridge message"},
  };
  for (const auto& c : cases) {
    // All cases run on one fixture object, so the counter has to start again for each.
    dispatched = 0;
    auto r = handle(c.text);
    ASSERT_TRUE(r.result) << c.what;
    EXPECT_EQ(r.answers, 1) << c.what;
    // A refused message must still be answered once, but without reaching the component.
    EXPECT_EQ(dispatched, c.error ? 0 : 1) << c.what;
    if (c.error) {
      ASSERT_FALSE(r.result->has_value()) << c.what;
      EXPECT_EQ(r.result->error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(r.result->has_value()) << c.what << ": " << r.result->error();
    }
  }
}

TEST(BridgeMessage, ParsesNameAndArguments) {
  struct Case {
    const char* text;
    bool ok;
    const char* cmd;
    // Missing and null arguments both come out as an empty object, so commands need not tell them
    // apart. The name `x` passes because parsing does not look it up in the command table.
    json args;
  } cases[] = {
      {R"({"cmd":"server_config","args":{}})", true, "server_config", json::object()},
      {R"({"cmd":"data_get","args":{"key":"k"}})", true, "data_get", {{"key", "k"}}},
      {R"({"cmd":"server_config"})", true, "server_config", json::object()},
      {R"({"cmd":"x","args":null})", true, "x", json::object()},
      {R"({"cmd":""})", false, "", nullptr},
      {R"({"cmd":3})", false, "", nullptr},
      {R"([1,2])", false, "", nullptr},
      {"not json", false, "", nullptr},
  };
  for (const auto& c : cases) {
    auto m = parse_bridge_message(c.text);
    ASSERT_EQ(m.has_value(), c.ok) << c.text;
    // A failed parse holds no value to compare; the name and arguments in those rows are fillers.
    if (!c.ok) continue;
    EXPECT_EQ(m->first, c.cmd);
    EXPECT_EQ(m->second, c.args);
  }
}

TEST(BridgeMessage, ReplyCarriesValueOrErrorText) {
  // An ordered object keeps insertion order, so `b` must come before `a` in the reply, and the
  // null member must be kept rather than dropped.
  ordered_json v = ordered_json::object();
  v["b"] = 1;
  v["a"] = nullptr;
  EXPECT_EQ(reply_text(CommandResult(v)), R"({"ok":true,"value":{"b":1,"a":null}})");
  // The error text contains JSON of its own, yet it travels as a string: its quotes are escaped
  // and it is not nested as an object.
  EXPECT_EQ(reply_text(CommandResult(std::unexpected(std::string("BRIMO_I18N:{\"x\":1}")))),
            R"({"ok":false,"error":"BRIMO_I18N:{\"x\":1}"})");
}

}  // namespace
}  // namespace brimo::shell
