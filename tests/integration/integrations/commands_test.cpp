// The integration commands through the command table: the session gate, "open_external" handing the
// address to the desktop's handler as one argument (a stand-in handler in a private XDG tree writes
// what it received), the manifest as the page gets it, and the lists of installs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/command_table.hpp"
#include "core/fs.hpp"
#include "core/ui_message.hpp"
#include "integrations/records.hpp"
#include "session/session.hpp"
#include "support/content_service.hpp"
#include "support/fake_file_dialogs.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;

// Gives the "code" of a structured error message. Text that doesn't parse as one comes back marked
// "<plain> ", so a failed comparison prints the raw error and not just a mismatch.
std::string code_of(const std::string& error) {
  auto m = parse_ui_message_text(error);
  return m ? (*m)["code"].get<std::string>() : "<plain> " + error;
}

class IntegrationCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    test::shared_content_service().reset();
    auth = std::make_shared<AuthState>();
    auth->session = Session{"tok", "ref", UserInfo{"u1", "a@b.c", std::nullopt}};
    app.states().manage(auth);
  }
  // Looks the command up in the real table and waits up to 60 seconds. The result is checked in
  // two layers: first that there is one, then whether it holds a value or an error. Reading the
  // inner layer of an empty result would be undefined.
  test::Answer call(const std::string& name, json args = json::object()) {
    return test::invoke_and_wait(commands::command_table(), app, name, std::move(args), 60s);
  }
  // Must stay declared before app: members are built in this order, and the app's data folder lies
  // inside this directory.
  test::TempDir dir;
  test::FakeApp app{dir.path() / "appdata"};
  std::shared_ptr<AuthState> auth;
};

TEST_F(IntegrationCommands, EveryCommandNeedsASession) {
  // Clears the session inside the AuthState the app already manages; the state object itself stays
  // registered.
  auth->session.reset();
  // The arguments are filled in for each command, so the expected code has to come from the
  // session check and not from a missing argument.
  const std::pair<const char*, json> calls[] = {
      {"integrations_manifest", json::object()},
      {"installed_integrations", json::object()},
      {"installing_now", json::object()},
      {"integration_detect", {{"gameId", "g"}}},
      {"integration_install", {{"gameId", "g"}, {"manualExePath", nullptr}, {"allowClose", false}}},
      {"integration_uninstall", {{"gameId", "g"}}},
      {"open_external", {{"url", "https://x.example/"}}},
      {"pick_game_exe", json::object()},
      {"server_start", {{"gameId", "g"}, {"acceptMinecraftEula", false}}},
      {"install_dotnet6", json::object()},
  };
  for (const auto& [name, args] : calls) {
    auto a = call(name, args);
    ASSERT_TRUE(a.result) << name;
    ASSERT_FALSE(*a.result) << name;
    EXPECT_EQ(code_of(a.result->error()), "rust.auth.required") << name;
  }
  // The refusal has to come before any network work, so the content service must have seen
  // nothing.
  EXPECT_TRUE(test::shared_content_service().requests().empty());
}

TEST_F(IntegrationCommands, OpenExternalHandsTheAddressOverAsOneArgument) {
  const auto data = dir.path() / "data";
  const auto config = dir.path() / "config";
  const auto received = dir.path() / "received.txt";
  std::filesystem::create_directories(data / "applications");
  std::filesystem::create_directories(config);
  const auto handler = dir.path() / "handler.sh";
  // The script writes its argument count, a bar and its first argument. An address split at a
  // space or special character would change the count or cut the text. Mode 0755 is needed because
  // the desktop entry executes the file directly.
  ASSERT_TRUE(fs::write_atomic(handler,
                               "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + received.string() + "'\n",
                               fs::WriteOptions{.mode = 0755}));
  // In a desktop entry, %u stands for a single URL, which is what makes the handler receive one
  // argument.
  ASSERT_TRUE(
      fs::write_atomic(data / "applications" / "brimo-test-browser.desktop",
                       "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + handler.string() +
                           " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"));
  // Makes the entry above the default for both web schemes. The XDG variables set next point the
  // data and config lookups at this private tree, so the machine's own browser is not chosen.
  ASSERT_TRUE(fs::write_atomic(config / "mimeapps.list",
                               "[Default Applications]\nx-scheme-handler/http=brimo-test-browser.desktop\n"
                               "x-scheme-handler/https=brimo-test-browser.desktop\n"));
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", config.c_str(), 1);

  // In turn: an upper-case scheme, a leading space, another scheme, an address with no host, and a
  // script. The first two show that the text is matched as it stands, with no trimming or case
  // folding.
  for (const char* bad :
       {"HTTPS://x.example/", " https://x.example/", "ftp://x.example/", "https:/", "javascript:x"}) {
    auto a = call("open_external", {{"url", bad}});
    ASSERT_TRUE(a.result && !*a.result) << bad;
    EXPECT_EQ(code_of(a.result->error()), "rust.common.invalidUrl") << bad;
  }
  // Has to be checked before the good address is opened, because that one creates the file.
  EXPECT_FALSE(std::filesystem::exists(received));
  // Contains characters a shell would act on: & ends a command, | starts a pipe, and a lone quote
  // opens a string.
  const std::string url = "https://store.example/item?a=1&b=2|x^y\"z";
  auto a = call("open_external", {{"url", url}});
  ASSERT_TRUE(a.result);
  ASSERT_TRUE(*a.result) << a.result->error();
  EXPECT_TRUE((*a.result)->is_null());
  // The handler runs on its own after the command has answered, so its file is awaited for up to
  // 300 x 50 ms, or 15 seconds.
  for (int i = 0; i < 300 && !std::filesystem::exists(received); ++i) std::this_thread::sleep_for(50ms);
  auto got = fs::read_file(received);
  ASSERT_TRUE(got) << "the handler was not started";
  // Unchanged and in one piece: nothing of it ran as a command.
  EXPECT_EQ(*got, "1|" + url);
}

TEST_F(IntegrationCommands, ManifestReachesThePageWithSortedKeysAndTheListsOfInstalls) {
  test::shared_content_service().control(
      "integrations-manifest",
      {{"manifest", {{"games", {{{"zeta", 1}, {"id", "g"}, {"storeUrl", "https://s.example"}}}}}}});
  auto m = call("integrations_manifest");
  ASSERT_TRUE(m.result && *m.result) << (m.result ? m.result->error() : "");
  // The text is compared, so key order counts: "zeta" was given first but comes last, after "id"
  // and "storeUrl".
  EXPECT_EQ((*m.result)->dump(), R"({"games":[{"id":"g","storeUrl":"https://s.example","zeta":1}]})");
  // The record reader needs "dependencies": installing from this document fails cleanly.
  auto i = call("integration_install", {{"gameId", "g"}, {"manualExePath", nullptr}, {"allowClose", false}});
  ASSERT_TRUE(i.result && !*i.result);
  EXPECT_EQ(code_of(i.result->error()), "rust.integrations.invalidManifest");

  // With no records on disk the answer is an empty list, not an error.
  auto none = call("installed_integrations");
  ASSERT_TRUE(none.result && *none.result);
  EXPECT_EQ((*none.result)->dump(), "[]");
  // The records are written as "b" then "A" but must be listed with "A" first. Kind, folder and
  // files stay out of the list, which carries just id and version.
  ASSERT_TRUE(mods::write_install_record(app, "b", mods::InstallRecord{"2.0.0", "mod", "/g", {}, {}}));
  ASSERT_TRUE(mods::write_install_record(app, "A", mods::InstallRecord{"1.0.0", "server", "/s", {}, {}}));
  auto list = call("installed_integrations");
  ASSERT_TRUE(list.result && *list.result);
  EXPECT_EQ((*list.result)->dump(), R"([{"id":"A","version":"1.0.0"},{"id":"b","version":"2.0.0"}])");
  // The failed install of "g" above must have given up its place, or it would still be listed
  // here.
  auto now = call("installing_now");
  ASSERT_TRUE(now.result && *now.result);
  EXPECT_EQ((*now.result)->dump(), "[]");
}

TEST_F(IntegrationCommands, PickGameExeShowsOneExeFilterAndAnswersThePathOrNull) {
  test::ScopedFakeDialogs dialogs;
  // A single answer is queued. The first call takes it, and the second finds none, which stands
  // for a cancelled dialog and yields null.
  dialogs->push_answer(std::optional<std::filesystem::path>("/games/x/game.exe"));
  auto chosen = call("pick_game_exe");
  ASSERT_TRUE(chosen.result && *chosen.result);
  EXPECT_EQ(**chosen.result, "/games/x/game.exe");
  auto cancelled = call("pick_game_exe", {{"dialogTitle", "Title"}, {"filterName", "Programs"}});
  ASSERT_TRUE(cancelled.result && *cancelled.result);
  EXPECT_TRUE((*cancelled.result)->is_null());
  auto calls = dialogs->calls();
  ASSERT_EQ(calls.size(), 2u);
  // The first call passed no arguments, so these are the default title and filter name; the second
  // call's own texts must replace them.
  EXPECT_EQ(calls[0].request.title, "Select the game executable");
  EXPECT_EQ(calls[0].request.filter_name, "Executable");
  EXPECT_EQ(calls[0].request.filter_extension, "exe");
  EXPECT_EQ(calls[1].request.title, "Title");
  EXPECT_EQ(calls[1].request.filter_name, "Programs");
}

TEST_F(IntegrationCommands, ManifestFailures) {
  auto& content = test::shared_content_service();
  // One faulty answer of the manifest address and the code it must lead to. The path is added in
  // the loop, since it is the same for all the cases.
  struct Case {
    const char* what;
    json answer;
    std::string code;
  } cases[] = {
      {"HTML error page",
       {{"status", 404}, {"text", "<html>not here</html>"}},
       "rust.integrations.invalidManifest"},
      {"trailing text", {{"status", 200}, {"text", "{} x"}}, "rust.integrations.invalidManifest"},
      // Twice: the client sends a request once more when a kept connection was dropped.
      {"no answer", {{"drop", true}, {"times", 2}}, "rust.integrations.serverUnavailable"},
  };
  for (const auto& c : cases) {
    json entry = c.answer;
    entry["path"] = "/api/integrations/manifest";
    // Queues the answer ahead of the command, which then fetches the manifest and meets it.
    content.next(entry);
    auto a = call("integrations_manifest");
    ASSERT_TRUE(a.result && !*a.result) << c.what;
    EXPECT_EQ(code_of(a.result->error()), c.code) << c.what;
  }
  // A JSON answer of an error status is still the page's document.
  content.next({{"path", "/api/integrations/manifest"}, {"status", 500}, {"body", {{"message", "x"}}}});
  // Status 500 with a JSON body succeeds, while the 404 with HTML above fails: what decides is
  // whether the body parses, not the status.
  auto a = call("integrations_manifest");
  ASSERT_TRUE(a.result && *a.result);
  EXPECT_EQ((*a.result)->dump(), R"({"message":"x"})");
}

}  // namespace
}  // namespace brimo
