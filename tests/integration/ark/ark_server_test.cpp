// The managed ARK server for real: the host starts a stand-in dedicated server (RCON with the admin
// password from the ini it wrote, exits on DoExit) and a stand-in SteamCMD that prints real SteamCMD
// lines per scenario; settings go through the data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio.hpp>
#include <cstdlib>
#include <thread>

#include "actions/rcon.hpp"
#include "ark/ark_state.hpp"
#include "core/fs.hpp"
#include "session/session.hpp"
#include "support/command_outcome.hpp"
#include "support/peer_process.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

// Binding to port 0 lets the kernel pick an unused port. The acceptor closes on return, so a
// server started afterwards can bind that port itself.
int free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// Reads a log with one JSON value per line. A missing file gives an empty list, so callers can
// poll before the peer has written anything; empty lines are skipped, and a last line without a
// newline is still parsed.
std::vector<json> json_lines(const fsys::path& p) {
  std::vector<json> out;
  auto text = test::slurp(p);
  if (text == "<missing>") return out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(json::parse(text.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

class ArkServer : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.states().manage(auth_);
    app_.states().manage(state_);
    Session s;
    s.access_token = "tok";
    s.user.id = "u1";
    auth_->session = s;
    ::setenv("FAKE_ARK_LOG", server_log().c_str(), 1);
    ::setenv("FAKE_STEAMCMD_LOG", steam_log().c_str(), 1);
    ::setenv("BRIMO_TEST_ARK_RETRY_MS", "10", 1);
    ::setenv("BRIMO_CHILD_CANARY", "must-not-reach-the-server", 1);
  }
  void TearDown() override {
    // A server a failed test left running ends with it.
    std::lock_guard lock(state_->mutex);
    if (state_->child) ::kill(state_->child->pid(), SIGKILL);
  }

  // The same folder that app_ is built with below, so files put here are the ones the commands
  // read.
  fsys::path data() const { return dir_.path() / "data"; }
  fsys::path server() const { return data() / "servers" / "ark-server"; }
  fsys::path ini() const {
    return server() / "ShooterGame" / "Saved" / "Config" / "LinuxServer" / "GameUserSettings.ini";
  }
  fsys::path server_log() const { return dir_.path() / "server.log"; }
  fsys::path steam_log() const { return dir_.path() / "steamcmd.log"; }

  // exec replaces the shell with node, so the process id the host holds is the server's own and a
  // signal sent to it does not stop at a wrapper shell.
  void install_server() {
    auto exe = server() / "ShooterGame" / "Binaries" / "Linux" / "ShooterGameServer";
    fsys::create_directories(exe.parent_path());
    ASSERT_TRUE(
        fs::write_atomic(exe, "#!/bin/sh\nexec node '" + test::peer_script("ark_server.mjs") + "' \"$@\"\n",
                         fs::WriteOptions{.mode = 0755}));
  }
  // The mode is a parameter so that a test can install a script that exists but cannot be
  // executed.
  void install_steamcmd(unsigned mode = 0755) {
    auto script = server() / "steamcmd" / "steamcmd.sh";
    fsys::create_directories(script.parent_path());
    auto body = fs::read_file(test::peer_script("fake_steamcmd.sh"));
    ASSERT_TRUE(body);
    ASSERT_TRUE(fs::write_atomic(script, *body, fs::WriteOptions{.mode = mode}));
  }
  test::Outcome invoke(const std::string& name, const json& args = json::object()) {
    return test::invoke_command(app_, name, args);
  }
  // Waits for the server's log to hold `n` lines of that type.
  bool wait_server_log(const std::string& type, std::size_t n = 1) {
    // Rereads the whole log every 25 ms for up to 20 s. The count covers the log from its start,
    // so a second run of the server is awaited with n = 2.
    for (auto give_up = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < give_up;
         std::this_thread::sleep_for(25ms)) {
      std::size_t seen = 0;
      for (const auto& l : json_lines(server_log())) seen += l["type"] == type;
      if (seen >= n) return true;
    }
    return false;
  }
  // Returns the progress events since the test began, not since the last call; a test with several
  // runs has to remember how many it has already seen.
  std::vector<json> progress() {
    std::vector<json> out;
    for (auto& e : app_.events())
      if (e.event == "integration-progress") out.push_back(e.payload);
    return out;
  }

  // Declared before app_, whose initialiser uses its path; the reverse order would read a folder
  // that is not built yet.
  test::TempDir dir_;
  test::FakeApp app_{dir_.path() / "data"};
  std::shared_ptr<AuthState> auth_ = std::make_shared<AuthState>();
  std::shared_ptr<ArkServerState> state_ = std::make_shared<ArkServerState>();
};

TEST_F(ArkServer, StartWritesTheConfigurationAndStopEndsTheServerOverRcon) {
  // The port is chosen at run time, so the RCON port is compared through std::to_string(port)
  // further down.
  const int port = free_port();
  json profile = {{"server_name", "Brimo Ñ Night"},
                  {"rcon_port", port},
                  {"admin_password", "adm pw"},
                  {"server_password", "join"},
                  {"mods", "123,456"}};
  ASSERT_TRUE(invoke("ark_profile_write", {{"profile", profile}}).ok);
  install_server();
  // The ini's other keys and sections stay; the owned ones take the settings' values.
  test::put(ini(), "[ServerSettings]\nCustomKey=keep me\nxpmultiplier=9\nXPMultiplier=8\n[Other]\nA=b\n");

  auto started = invoke("ark_server_start");
  ASSERT_TRUE(started.ok) << started.raw;
  ASSERT_TRUE(wait_server_log("start"));
  EXPECT_TRUE(invoke("ark_server_status").value.get<bool>());

  auto start = json_lines(server_log()).front();
  // The profile sets neither map, server port, query port nor player limit, so the defaults
  // TheIsland, 7777, 27015 and 10 appear here. The map and its options form one argument joined by
  // question marks, which is why a question mark inside a setting is refused elsewhere.
  EXPECT_EQ(start["argv"],
            json::array({"TheIsland?listen?Port=7777?QueryPort=27015?RCONEnabled=True?RCONPort=" +
                             std::to_string(port) + "?MaxPlayers=10",
                         "-server", "-log", "-automanagedmods"}));
  EXPECT_TRUE(start["cwd"].get<std::string>().ends_with("ShooterGame/Binaries/Linux"));
  // SetUp puts BRIMO_CHILD_CANARY in the test's environment, so there is a variable to leak if the
  // host passes its environment on unfiltered.
  EXPECT_EQ(start["leaked"], json::array()) << "the server inherits no BRIMO_* variable";

  auto text = test::slurp(ini());
  for (const char* line :
       {"CustomKey=keep me", "XPMultiplier=1.000000", "ServerAdminPassword=adm pw", "ServerPassword=join",
        "RCONPort=" /* checked below */, "SessionName=Brimo Ñ Night", "ActiveMods=123,456", "[Other]\nA=b",
        "[/Script/Engine.GameSession]\nMaxPlayers=10"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  EXPECT_NE(text.find("RCONPort=" + std::to_string(port)), std::string::npos);
  // The ini began with xpmultiplier=9 and XPMultiplier=8. Both must go, so owned keys are matched
  // without regard to case and duplicates are not left behind to compete with the new value.
  EXPECT_EQ(text.find("=9"), std::string::npos) << "every old copy of an owned key is replaced";
  EXPECT_EQ(text.find("=8"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(ini().c_str(), &st), 0);
  // The file holds the admin and join passwords in plain text, so only its owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The server is still running here, so both a second start and an update have to be refused.
  EXPECT_EQ(invoke("ark_server_start").code, "rust.ark.alreadyRunning");
  install_steamcmd();
  EXPECT_EQ(invoke("ark_update").code, "rust.ark.stopBeforeUpdate");
  // No log means SteamCMD was not run at all: the refusal comes before the process is started, not
  // after.
  EXPECT_EQ(test::slurp(steam_log()), "<missing>");

  auto stopped = invoke("ark_server_stop");
  ASSERT_TRUE(stopped.ok) << stopped.raw;
  std::vector<std::string> commands;
  for (auto& l : json_lines(server_log()))
    if (l["type"] == "cmd") commands.push_back(l["body"]);
  // The order matters: the world is saved before the server is told to exit.
  EXPECT_EQ(commands, (std::vector<std::string>{"SaveWorld", "DoExit"}));
  bool running = true;
  // The stop command may answer before the process has ended, so the status is asked up to 200
  // times, 25 ms apart, which is about 5 s.
  for (int i = 0; i < 200 && running; ++i, std::this_thread::sleep_for(25ms))
    running = invoke("ark_server_status").value.get<bool>();
  EXPECT_FALSE(running);
  // A stopped server starts again.
  ASSERT_TRUE(invoke("ark_server_start").ok);
  // The log still holds the first run's lines, so the second start is the second line of that
  // type.
  ASSERT_TRUE(wait_server_log("start", 2));
  ASSERT_TRUE(invoke("ark_server_stop").ok);
  EXPECT_TRUE(wait_server_log("exit", 2));
}

// The refusals build on each other: first no executable, then a bad setting, then an unreadable
// settings file, and last no session. Each step leaves the earlier state in place.
TEST_F(ArkServer, StartRefusals) {
  EXPECT_EQ(invoke("ark_server_start").code, "rust.ark.serverExecutableMissing");
  install_server();
  // A hand-edited settings file with a name that would add a server option.
  test::put(data() / "brimo-server.json", R"({"server_name": "x?ServerPassword=", "rcon_port": 1})");
  auto refused = invoke("ark_server_start");
  EXPECT_EQ(refused.code, "rust.ark.invalidSetting");
  EXPECT_EQ(refused.params["setting"], "server_name");
  // The setting is checked before the ini is written, so a refused start leaves no half-made
  // configuration.
  EXPECT_FALSE(fsys::exists(ini()));
  EXPECT_FALSE(invoke("ark_server_status").value.get<bool>());
  test::put(data() / "brimo-server.json", "{ broken");
  EXPECT_EQ(invoke("ark_server_start").code, "rust.ark.profileLoadFailed");
  {
    // The settings file is still broken at this point, yet ark_server_start must answer
    // rust.auth.required and not rust.ark.profileLoadFailed: the missing session takes precedence.
    std::lock_guard l(auth_->mutex);
    auth_->session.reset();
  }
  for (const char* cmd :
       {"ark_server_start", "ark_server_stop", "ark_update", "ark_profile_read", "ark_install_deps"})
    EXPECT_EQ(invoke(cmd).code, "rust.auth.required") << cmd;
}

TEST_F(ArkServer, StopWithoutAServerFails) {
  // A port that was just free has no listener, so the RCON connection fails. Leaving the default
  // 32330 in place could reach a real server on the machine.
  test::put(data() / "brimo-server.json", json({{"rcon_port", free_port()}}).dump());
  auto r = invoke("ark_server_stop");
  EXPECT_EQ(r.code, "rust.ark.stopFailed");
  EXPECT_TRUE(r.debug_id);
}

// Runs one update per scenario and compares the answer, the number of SteamCMD runs and the exact
// list of progress events. Lost connections and incomplete updates are tried up to three times,
// with an "info" step before each new try; denied access ends after the first.
TEST_F(ArkServer, UpdateOutcomesAndTheirSteps) {
  struct Case {
    const char* scenario;
    std::string code;  // empty: success
    std::size_t tries;
    std::vector<std::string> steps;  // "phase" or "phase pct"
  };
  const std::vector<std::string> progress_steps = {"update 0", "update 12", "update 57", "update 99"};
  // The first list is taken by value, so joining builds a new list and leaves the shared ones
  // unchanged.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Three tries of four updates each, with "info 0" between them: 1 start + 12 updates + 2 infos +
  // 1 error = 16 steps.
  std::vector<std::string> incomplete = {"start 0"};
  for (int i = 0; i < 3; ++i)
    incomplete = with(i ? with(incomplete, {"info 0"}) : incomplete, progress_steps);
  incomplete.push_back("error 0");
  const std::vector<Case> cases = {
      {"success", "", 1, with(with({"start 0"}, progress_steps), {"done 100"})},
      {"denied", "rust.ark.steamAccessDenied", 1, {"start 0", "error 0"}},
      {"noconnection", "rust.ark.noSteamConnection", 3, {"start 0", "info 0", "info 0", "error 0"}},
      {"incomplete", "rust.ark.updateIncomplete", 3, incomplete},
      {"flaky", "", 2, with(with({"start 0", "info 0"}, progress_steps), {"done 100"})},
      // The 10 000-byte line is cut at 4 KiB: the progress text at its end is not read as a step.
      {"longline", "", 1, {"start 0", "done 100"}},
  };
  install_steamcmd();
  // Number of events that belong to earlier scenarios; the app's event list keeps growing over the
  // whole loop.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    ::setenv("FAKE_STEAMCMD_SCENARIO", c.scenario, 1);
    fsys::remove(steam_log());
    auto r = invoke("ark_update");
    if (c.code.empty()) {
      EXPECT_TRUE(r.ok) << r.raw;
    } else {
      EXPECT_EQ(r.code, c.code) << r.raw;
    }
    auto events = progress();
    std::vector<std::string> steps;
    for (std::size_t i = seen; i < events.size(); ++i) {
      EXPECT_EQ(events[i]["gameId"], "ark-server");
      steps.push_back(events[i]["phase"].get<std::string>() + " " +
                      std::to_string(events[i]["pct"].get<int>()));
    }
    seen = events.size();
    EXPECT_EQ(steps, c.steps);
    if (!c.code.empty()) {
      // The last event carries the same key as the command's error, so a view that follows only
      // the events shows the same reason.
      EXPECT_EQ(events.back()["messageKey"], c.code);
    }
    auto text = test::slurp(steam_log());
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), c.tries) << text;
    // The expected arguments name the install folder ahead of the login; SteamCMD wants that order
    // for the folder to take effect.
    EXPECT_EQ(text.substr(0, text.find('\n')), "+force_install_dir " + server().string() +
                                                   " +login anonymous +app_update 376030 validate +quit");
  }
}

TEST_F(ArkServer, SteamCmdMissingOrUnstartable) {
  EXPECT_EQ(invoke("ark_update").code, "rust.ark.steamCmdMissing");
  // Without the execute bit the script is found but cannot be started, which has its own code,
  // apart from the missing file above.
  install_steamcmd(0644);
  auto r = invoke("ark_update");
  EXPECT_EQ(r.code, "rust.ark.startSteamCmdFailed");
  for (auto& e : progress())
    EXPECT_NE(e["phase"], "info") << "a SteamCMD that cannot start is not tried again";
}

TEST_F(ArkServer, SettingsRoundTrip) {
  auto defaults = invoke("ark_profile_read");
  ASSERT_TRUE(defaults.ok) << defaults.raw;
  // The default password is compared with the function that supplies it, not with a fixed text.
  EXPECT_EQ(defaults.value["admin_password"], default_rcon_password());
  EXPECT_EQ(defaults.value["map"], "TheIsland");
  EXPECT_EQ(defaults.value["server_port"], 7777);
  EXPECT_EQ(defaults.value["query_port"], 27015);
  EXPECT_EQ(defaults.value["rcon_port"], 32330);
  EXPECT_EQ(defaults.value["max_players"], 10);
  EXPECT_EQ(defaults.value["allow_gamma"], true);
  EXPECT_EQ(defaults.value["pve"], false);
  EXPECT_FALSE(fsys::exists(data() / "brimo-server.json")) << "reading writes nothing";

  // The edit starts from the complete set of defaults, so the later read can be compared with it
  // as a whole, and a key lost or altered on the way would show.
  json edited = defaults.value;
  edited["map"] = "Fjordur";
  edited["rcon_port"] = 40000;
  edited["admin_password"] = "new admin";
  edited["xp_multiplier"] = 2.5;
  edited["pve"] = true;
  auto saved = invoke("ark_profile_write", {{"profile", edited}});
  ASSERT_TRUE(saved.ok) << saved.raw;
  // Saving answers with the RCON connection that follows from the new settings, so the caller need
  // not read the profile again to connect.
  EXPECT_EQ(saved.value, json({{"host", "127.0.0.1"}, {"port", 40000}, {"password", "new admin"}}));
  EXPECT_EQ(invoke("ark_profile_read").value, edited);
  struct stat st {};
  ASSERT_EQ(::stat((data() / "brimo-server.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An older file without the newer keys reads with their defaults.
  test::put(data() / "brimo-server.json", R"({"map": "Ragnarok", "server_name": "Old"})");
  auto older = invoke("ark_profile_read");
  ASSERT_TRUE(older.ok);
  EXPECT_EQ(older.value["map"], "Ragnarok");
  EXPECT_EQ(older.value["rcon_port"], 32330);
  EXPECT_EQ(older.value["admin_password"], default_rcon_password());

  // A broken file is reported, kept as it is and not quoted.
  const std::string broken = R"({"admin_password": "hunter2-secret", )";
  test::put(data() / "brimo-server.json", broken);
  auto failed = invoke("ark_profile_read");
  EXPECT_EQ(failed.code, "rust.ark.profileLoadFailed");
  EXPECT_EQ(failed.raw.find("hunter2"), std::string::npos);
  EXPECT_EQ(test::slurp(data() / "brimo-server.json"), broken);
}

// Each case sends a profile with one key, so that key alone can be the cause of the refusal.
TEST_F(ArkServer, WriteRefusesWrongTypesAndInjectedTexts) {
  struct Case {
    const char* key;
    json value;
    bool type_error;  // a plain text; otherwise the invalidSetting message
  };
  // The numbers sit just outside their ranges: 65536 is one above the largest port, and 4294967296
  // is 2^32, which would become 0 if cut to 32 bits. The texts hold characters that end an ini
  // line, open a new launch option or split an argument, so they could add settings of their own.
  const std::vector<Case> cases = {
      {"server_port", 65536, true},
      {"rcon_port", -1, true},
      {"max_players", 4294967296LL, true},
      {"xp_multiplier", "2", true},
      {"pve", 1, true},
      {"server_name", 7, true},
      {"server_name", "Name\nServerAdminPassword=x", false},
      {"server_name", "a\"b", false},
      {"server_name", "Night?AltSaveDirectoryName=x", false},
      {"server_password", "p\rw", false},
      {"admin_password", "x?y", false},
      {"map", "TheIsland?ServerPassword=", false},
      {"map", "The Island", false},
      {"mods", "123 -NoBattlEye", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value.dump());
    auto r = invoke("ark_profile_write", {{"profile", {{c.key, c.value}}}});
    ASSERT_FALSE(r.ok);
    if (c.type_error) {
      // Type errors come as plain text and not as a message with a code, so the helper puts a
      // placeholder in code. The raw text must still name the key.
      EXPECT_TRUE(r.code.starts_with("<not a ui-message")) << r.code;
      EXPECT_NE(r.raw.find(c.key), std::string::npos) << r.raw;
    } else {
      EXPECT_EQ(r.code, "rust.ark.invalidSetting");
      EXPECT_EQ(r.params["setting"], c.key);
    }
    // Checked after every case: a refused profile must not create the settings file.
    EXPECT_FALSE(fsys::exists(data() / "brimo-server.json"));
  }
}

// The command still succeeds and sends a single "done" event, so a caller waiting for progress
// gets its end.
TEST_F(ArkServer, DependenciesNeedNoInstallersOnLinux) {
  auto r = invoke("ark_install_deps");
  ASSERT_TRUE(r.ok) << r.raw;
  auto steps = progress();
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0]["phase"], "done");
  EXPECT_EQ(steps[0]["gameId"], "ark-server");
  EXPECT_EQ(steps[0]["messageKey"], "rust.ark.dependenciesNotNeeded");
}

}  // namespace
}  // namespace brimo
