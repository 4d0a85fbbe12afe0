// Installs, uninstalls and server starts against the content stand-in and a local HTTPS catalogue
// host, with real ZIP packages made for each test: the exact progress events, the records, what lands
// in (and leaves) the game folder, and the refusals that must leave the disk as it was.
#include "integrations/install.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <boost/url.hpp>
#include <fstream>
#include <future>
#include <map>

#include "app/command_table.hpp"
#include "core/text.hpp"
#include "core/ui_message.hpp"
#include "integrations/processes.hpp"
#include "integrations/records.hpp"
#include "integrations/server_start.hpp"
#include "session/session.hpp"
#include "support/content_service.hpp"
#include "support/peer_process.hpp"
#include "support/stand_in.hpp"
#include "support/test_app.hpp"
#include "support/test_certificates.hpp"
#include "support/zip_writer.hpp"
#include "trust/catalog.hpp"
#include "trust/verify.hpp"

namespace brimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ZipEntry;

// Starts the coroutine on the runtime's executor and blocks until it ends; an exception thrown
// inside comes out of get(). Call it from the test thread, since blocking a thread the executor
// needs could stall the coroutine.
template <class T>
T run(runtime::awaitable<T> aw) {
  return boost::asio::co_spawn(runtime::executor(), std::move(aw), boost::asio::use_future).get();
}

// Creates missing parent folders and replaces an existing file. The stream is a temporary, so the
// text is flushed and the file closed before the function returns.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
// A file that can't be opened reads as empty text, which lets polling loops call this before the
// file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Every path under root with its content ("<dir>" for folders, "-> target" for links).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // A missing root gives the same empty map as an empty folder, so comparing trees can't tell
  // these two apart.
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // The link test has to come first: is_regular_file() follows links and would record the
    // target's content instead.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = slurp(it->path());
    } else {
      out[rel] = "<dir>";
    }
  }
  return out;
}
// Marks text that isn't a structured message with "<plain> ", so the raw error shows up in a
// failed comparison.
std::string code_of(const std::string& error) {
  auto m = parse_ui_message_text(error);
  return m ? (*m)["code"].get<std::string>() : "<plain> " + error;
}

// The stand-ins for the whole process: the service configuration is read once.
struct Services {
  test::StandIn& content = test::shared_content_service();
  test::TempDir dir;
  std::unique_ptr<test::PeerProcess> catalog_host;
  // Path of the JSON file that tells the catalogue host what to serve. The host process gets the
  // path once at its start; tests change the answers by replacing the file.
  std::string routes;
  std::string catalog_path;
  Services() {
    auto url = boost::urls::parse_absolute_uri(BRIMO_TRUST_CATALOG_URL);
    const std::string host(url->host());
    catalog_path = std::string(url->path());
    auto ca = test::make_test_ca(dir.path(), "ca");
    // Issued for the catalogue's real host name, because TLS checks the name in the address and
    // not the local address the connection goes to.
    auto cert = test::issue_test_certificate(dir.path(), "host", *ca, {host});
    routes = (dir.path() / "routes.json").string();
    catalog_host = std::make_unique<test::PeerProcess>(
        std::vector<std::string>{"node", test::source_path("tests/integration/trust/https_host.mjs"),
                                 json{{"key", cert->key}, {"cert", cert->cert}, {"routes", routes}}.dump()});
    // Waits for the host to report its port. If it never does, port 1 is used, so later catalogue
    // requests fail instead of this constructor throwing.
    auto port = catalog_host->wait_line("PORT ");
    trust::trust_detail::set_test_transport(
        trust::trust_detail::TestTransport{ca->cert, {host + ":443:127.0.0.1:" + port.value_or("1")}});
  }
};
Services& services() {
  static Services* s = new Services();
  return *s;
}

class Integrations : public ::testing::Test {
 protected:
  void SetUp() override {
    services().content.reset();
    // A catalogue holds at least one artifact; this one is never asked for.
    artifacts = json::array(
        {{{"id", "unused"}, {"file", "unused.zip"}, {"size", 1}, {"sha256", std::string(64, 'a')}}});
    write_catalog();
    game = tmp.path() / "game";
    // The file that manual() names as the hand-picked executable; it also shows in the folder
    // trees compared later.
    put(game / "game.exe", "the game");
  }

  // Publishes a ZIP package under `path` on the content service and lists it in the catalogue.
  std::string publish(const std::string& path, const std::vector<ZipEntry>& entries,
                      const std::string& artifact_id, const std::string& file) {
    // The name comes from the artifact count. The first package is pkg1.zip, because the unused
    // entry already counts as one.
    const auto zip = tmp.path() / ("pkg" + std::to_string(artifacts.size()) + ".zip");
    test::write_zip(zip, entries);
    auto r = services().content.control("integration-file", {{"path", path}, {"file", zip.string()}});
    // The id follows the pattern "integration:" plus the game id, or "dependency:" plus the
    // dependency's name, and the entry is published together with the file name.
    artifacts.push_back({{"id", artifact_id}, {"file", file}, {"size", r["size"]}, {"sha256", r["sha256"]}});
    write_catalog();
    return services().content.origin() + path;
  }
  void write_catalog() {
    // A newer release each time, so the published catalogue always wins over the cached one.
    json catalog = {{"schemaVersion", 1},
                    {"manifestVersion", ++release},
                    {"algorithm", "sha256"},
                    {"artifacts", artifacts}};
    // Written beside the real file and then renamed over it, so the host process can't read a
    // half-written catalogue.
    std::ofstream(services().routes + ".tmp")
        << json{{services().catalog_path, {{"text", catalog.dump()}}}}.dump();
    fs::rename(services().routes + ".tmp", services().routes);
  }
  void set_manifest(const json& manifest) {
    services().content.control("integrations-manifest", {{"manifest", manifest}});
  }

  // Runs an install to its end and returns its answer. With no manual path the folder has to be
  // found another way; allow_close permits ending a running game.
  std::expected<ordered_json, std::string> install(const std::string& id,
                                                   std::optional<std::string> manual = std::nullopt,
                                                   bool allow_close = false) {
    return run(
        mods::integration_install(app, mods::InstallRequest{id, std::move(manual), allow_close, "tok"}));
  }
  std::string manual() const { return (game / "game.exe").string(); }
  // Phase, code and params of each event, as one compact line each.
  std::vector<std::string> steps() {
    // Covers the events since the app was created, so after two installs both are in the list. A
    // line looks like: start rust.integrations.startingInstall {"name":"My Mod"} 0
    std::vector<std::string> out;
    for (const auto& e : app.events())
      out.push_back(e.payload["phase"].get<std::string>() + " " + e.payload["messageKey"].get<std::string>() +
                    " " + e.payload["params"].dump() + " " + e.payload["pct"].dump());
    return out;
  }

  // Declared before app, whose data folder lies inside it. The game folder is placed beside that
  // data folder, so a tree of this directory shows both.
  test::TempDir tmp;
  test::FakeApp app{tmp.path() / "data"};
  fs::path game;
  json artifacts;
  int release = 0;
};

// A minimal manifest entry. It has no "modZip" and no "deps", so installing it as it stands
// succeeds without a package, which some tests rely on.
json mod_entry(const std::string& id, json extra = json::object()) {
  json g = {{"id", id},
            {"name", "My Mod"},
            {"kind", "mod"},
            {"version", "1.0.0"},
            {"modInstall", {{"type", "wholeToMods"}}}};
  // Replaces whole top-level keys: passing a "modInstall" object drops the default one instead of
  // merging with it, and "kind" can turn the entry into a server.
  g.update(extra);
  return g;
}

TEST_F(Integrations, ModWithTwoDependenciesInstallsWithItsExactSteps) {
  const auto origin = services().content.origin();
  // Holds a file outside its Bin folder, to show that "binSubfolder" takes just what lies inside
  // Bin: x.dll lands in the game folder, readme.txt doesn't.
  publish("/deps/BinDep.zip", {{"pkg/Bin/x.dll", "dll"}, {"pkg/readme.txt", "r"}}, "dependency:BinDep",
          "BinDep.zip");
  publish("/deps/WholeDep.zip", {{"w.txt", "w"}}, "dependency:WholeDep", "WholeDep.zip");
  // The request path has the space as %20, while the manifest and the catalogue use the plain name
  // "my mod.zip".
  publish("/integrations/files/my%20mod.zip", {{"a.txt", "a"}, {"sub/b.txt", "b"}}, "integration:mymod",
          "my mod.zip");
  set_manifest({{"dependencies",
                 {{"BinDep", origin + "/deps/BinDep.zip"}, {"WholeDep", origin + "/deps/WholeDep.zip"}}},
                {"games",
                 {mod_entry("mymod", {{"modZip", "my mod.zip"},
                                      {"processNames", {"mymodgame"}},
                                      {"deps",
                                       {{{"name", "BinDep"}, {"extract", "binSubfolder"}},
                                        {{"name", "WholeDep"}, {"extract", "whole"}}}}})}}});
  auto r = install("mymod", manual());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["status"], "success");
  // The order is part of the check: dependencies in manifest order, then the mod. The packages are
  // far below 0.1 MB, so the progress text rounds to "0.0 / 0.0 MB" although the percentage is
  // already 100.
  EXPECT_EQ(
      steps(),
      (std::vector<std::string>{
          R"(start rust.integrations.startingInstall {"name":"My Mod"} 0)",
          R"(download rust.integrations.downloading {"name":"BinDep","progress":"0.0 / 0.0 MB"} 100)",
          R"(extract rust.integrations.extractingDependency {"name":"BinDep"} 0)",
          R"(dep-done rust.integrations.dependencyInstalled {"name":"BinDep"} 0)",
          R"(download rust.integrations.downloading {"name":"WholeDep","progress":"0.0 / 0.0 MB"} 100)",
          R"(extract rust.integrations.extractingDependency {"name":"WholeDep"} 0)",
          R"(dep-done rust.integrations.dependencyInstalled {"name":"WholeDep"} 0)",
          R"(download rust.integrations.downloading {"name":"mod My Mod","progress":"0.0 / 0.0 MB"} 100)",
          R"(extract rust.integrations.extractingAndCopying {} 0)",
          R"(done rust.integrations.installed {"name":"My Mod"} 100)",
      }));
  // Dependencies unpack into the game folder itself, while "wholeToMods" puts the mod's files
  // under Mods with their subfolders kept.
  EXPECT_EQ(tree(game), (std::map<std::string, std::string>{{"Mods", "<dir>"},
                                                            {"Mods/a.txt", "a"},
                                                            {"Mods/sub", "<dir>"},
                                                            {"Mods/sub/b.txt", "b"},
                                                            {"game.exe", "the game"},
                                                            {"w.txt", "w"},
                                                            {"x.dll", "dll"}}));
  const auto g = game.string();
  // Compared as exact text, including the two-space indent and the lack of a final newline. The
  // record lists the mod's own two files and not x.dll or w.txt, which came from dependencies.
  EXPECT_EQ(slurp(tmp.path() / "data" / "integrations" / "installed" / "mymod.json"),
            "{\n  \"version\": \"1.0.0\",\n  \"kind\": \"mod\",\n  \"dir\": \"" + g +
                "\",\n  \"files\": [\n    \"" + g + "/Mods/a.txt\",\n    \"" + g +
                "/Mods/sub/b.txt\"\n  ],\n  \"process_names\": [\n    \"mymodgame\"\n  ]\n}");
  // By the time the answer arrives, the install must have given up its place among the running
  // jobs.
  EXPECT_TRUE(mods::integrations_in_progress().empty());
}

TEST_F(Integrations, AFailedInstallLeavesTheGameFolderAsItWas) {
  const auto origin = services().content.origin();
  put(game / "data.txt", "original");
  // Replaces one existing file and adds one in a new folder, so undoing it needs both a restore
  // and a removal.
  publish("/deps/Good.zip", {{"data.txt", "replaced"}, {"new/n.txt", "n"}}, "dependency:Good", "Good.zip");
  // "Good" comes first and has an address; "Missing" has none. The install therefore fails after
  // it has begun work on the first dependency, and "backupExe" adds a backup that must not stay
  // behind either.
  set_manifest({{"dependencies", {{"Good", origin + "/deps/Good.zip"}}},
                {"games",
                 {mod_entry("broken", {{"backupExe", "game.exe"},
                                       {"deps",
                                        {{{"name", "Good"}, {"extract", "whole"}},
                                         {{"name", "Missing"}, {"extract", "whole"}}}}})}}});
  const auto before = tree(game);
  auto r = install("broken", manual());
  ASSERT_FALSE(r);
  EXPECT_EQ(code_of(r.error()), "rust.integrations.dependencyUrlMissing");
  EXPECT_EQ(tree(game), before);
  // A record left here would make the failed install look like a finished one.
  EXPECT_FALSE(mods::read_install_record(app, "broken"));
}

TEST_F(Integrations, UninstallRemovesOnlyItsFilesAndRestoresReplacedOnes) {
  // Two things the uninstall must respect: a file the package overwrites, and another mod's file
  // in a folder the package also writes to.
  put(game / "data.txt", "original");
  put(game / "Mods" / "theirs.txt", "another mod's file");
  publish("/integrations/files/m.zip",
          {{"data.txt", "modded"}, {"deep/er/f.txt", "f"}, {"Mods/mine.txt", "m"}}, "integration:m", "m.zip");
  // With the install type "other", the package's paths count from the game folder itself, so its
  // data.txt replaces the game's.
  set_manifest({{"dependencies", json::object()},
                {"games", {mod_entry("m", {{"modZip", "m.zip"}, {"modInstall", {{"type", "other"}}}})}}});
  const auto before = tree(game);
  ASSERT_TRUE(install("m", manual()));
  EXPECT_EQ(slurp(game / "data.txt"), "modded");
  // A second install keeps the original, not the modded file, as what the uninstall restores.
  ASSERT_TRUE(install("m", manual()));
  auto u = run(mods::integration_uninstall(app, "m"));
  ASSERT_TRUE(u) << u.error();
  // Equality with the first snapshot means data.txt is back to "original", the emptied folders
  // deep and deep/er are gone, and Mods stays because theirs.txt is still in it.
  EXPECT_EQ(tree(game), before);
  EXPECT_FALSE(mods::read_install_record(app, "m"));
  auto last = app.events().back().payload;
  EXPECT_EQ(last["phase"], "done");
  EXPECT_EQ(last["messageKey"], "rust.integrations.uninstalled");
  EXPECT_EQ(last["pct"], 100);
  // The first uninstall removed the record, so a second one has nothing to work from and must
  // report that.
  auto again = run(mods::integration_uninstall(app, "m"));
  ASSERT_FALSE(again);
  EXPECT_EQ(code_of(again.error()), "rust.integrations.installRecordMissing");
}

TEST_F(Integrations, NeedsPathThenReusesTheFolderOfAnotherMod) {
  publish("/integrations/files/a.zip", {{"a.txt", "a"}}, "integration:a", "a.zip");
  publish("/integrations/files/b.zip", {{"b.txt", "b"}}, "integration:b", "b.zip");
  set_manifest({{"dependencies", json::object()},
                {"games",
                 {mod_entry("a", {{"modZip", "a.zip"}, {"processNames", {"notrunninggame"}}}),
                  mod_entry("b", {{"modZip", "b.zip"}, {"processNames", {"notrunninggame"}}})}}});
  // An empty path counts as no path. The answer is then a successful result with the status
  // "needs_path", not an error, so the page can ask for the file.
  auto first = install("a", std::string());
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["status"], "needs_path");
  EXPECT_TRUE(app.events().size() == 1);  // "start" only
  ASSERT_TRUE(install("a", manual()));
  // Passes no path, and no matching game is running. The folder has to come from the install of
  // "a", and the "reuse-path" event confirms that route.
  auto second = install("b");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["status"], "success");
  EXPECT_EQ(slurp(game / "Mods" / "b.txt"), "b");
  bool reused = false;
  for (const auto& e : app.events()) reused = reused || e.payload["phase"] == "reuse-path";
  EXPECT_TRUE(reused);
}

TEST_F(Integrations, RunningGameMustCloseThenIsClosed) {
  // A stand-in game process, started apart from this test process (so it is not one of its children).
  const auto exe = tmp.path() / "rungame" / "dummygame";
  fs::create_directories(exe.parent_path());
  // A copy under its own name gives the process an executable path that no other program on the
  // machine shares.
  fs::copy_file("/bin/sleep", exe);
  const auto pidfile = tmp.path() / "pid";
  // The outer subshell ends at once, so the process is handed to another parent. setsid has no
  // need to fork here and turns into the game itself, so the pid that $! writes is the game's.
  ASSERT_EQ(std::system(
                ("(setsid '" + exe.string() + "' 60 >/dev/null 2>&1 & echo $! > '" + pidfile.string() + "')")
                    .c_str()),
            0);
  ASSERT_TRUE(fs::exists(pidfile));
  const pid_t pid = std::stoi(slurp(pidfile));
  // A stand-in left running would be found by a later run, in a folder that is gone by then.
  struct Reap {
    pid_t pid;
    fs::path exe;
    ~Reap() {
      std::error_code ec;  // only while the pid is still the stand-in's
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == exe) ::kill(pid, SIGKILL);
    }
  } reap{pid, exe};
  publish("/integrations/files/c.zip", {{"c.txt", "c"}}, "integration:c", "c.zip");
  // Two spellings of one game. The answer later shows the first of them, "DummyGame.exe", although
  // the file on disk is called dummygame.
  set_manifest(
      {{"dependencies", json::object()},
       {"games", {mod_entry("c", {{"modZip", "c.zip"}, {"processNames", {"DummyGame.exe", "dummygame"}}})}}});
  // Until setsid has replaced itself, the process doesn't look like the game yet, so it gets up to
  // 100 x 20 ms, or 2 seconds.
  for (int i = 0; i < 100 && !mods::find_running_game({"dummygame"}); ++i) std::this_thread::sleep_for(20ms);
  // No path is given, so the folder must come from the running process. Without leave to close it,
  // the install stops and asks.
  auto r = install("c");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["status"], "needs_close");
  EXPECT_EQ((*r)["processName"], "DummyGame.exe");
  // Signal 0 sends nothing; it just tests that the process still exists.
  EXPECT_EQ(::kill(pid, 0), 0) << "the game was left running";
  r = install("c", std::nullopt, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["status"], "success");
  EXPECT_FALSE(mods::find_running_game({"dummygame"}));
  // The mod landed beside the running executable, not in the fixture's game folder.
  EXPECT_EQ(slurp(exe.parent_path() / "Mods" / "c.txt"), "c");
}

TEST(RunningGames, AWineGameIsFoundByItsWindowsNameAndFolder) {
  test::TempDir tmp;
  const auto pidfile = tmp.path() / "pid";
  // A process whose command line starts with a Windows path on the Z: drive, as Wine runs a game.
  const std::string win = "Z:" + tmp.path().string() + "/Games/WinGame.exe";
  std::string win_backslashed = win;
  std::replace(win_backslashed.begin(), win_backslashed.end(), '/', '\\');
  // bash takes the Windows path as $0, and exec -a makes it the first word of sleep's command
  // line. As exec keeps the process, the pid written by $! stays right.
  ASSERT_EQ(std::system(("(setsid bash -c 'exec -a \"$0\" sleep 60' '" + win_backslashed +
                         "' >/dev/null 2>&1 & echo $! > '" + pidfile.string() + "')")
                            .c_str()),
            0);
  const pid_t pid = std::stoi(slurp(pidfile));
  std::optional<mods::RunningGame> found;
  // Looks for the lower-case name without ".exe", so a match shows that case and extension are
  // ignored.
  for (int i = 0; i < 100 && !(found = mods::find_running_game({"wingame"})); ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(found);
  // The Z: drive maps to the root folder, so the path loses its drive letter and gets forward
  // slashes. The Games folder was never created: the result comes from the command line alone.
  EXPECT_EQ(found->exe_path, tmp.path().string() + "/Games/WinGame.exe");
  EXPECT_EQ(found->dir, tmp.path().string() + "/Games");
  ASSERT_TRUE(mods::close_game_processes({"wingame"}, 50ms));
  EXPECT_FALSE(mods::find_running_game({"wingame"}));
  ::kill(pid, SIGKILL);
}

TEST_F(Integrations, OneInstallPerIdAtATime) {
  set_manifest({{"dependencies", json::object()}, {"games", {mod_entry("busy")}}});
  // Two installs at once: the first waits on a slow manifest while the second is refused.
  services().content.next(
      {{"method", "GET"}, {"path", "/api/integrations/manifest"}, {"delay", 1500}, {"passthrough", true}});
  // Started directly and not through install(), which would block until it had finished and leave
  // no overlap to test.
  auto first = boost::asio::co_spawn(
      runtime::executor(),
      mods::integration_install(app, mods::InstallRequest{"busy", manual(), false, "tok"}),
      boost::asio::use_future);
  // Waits up to 200 x 5 ms, or 1 second, for the first job to be registered. The manifest's 1.5
  // second delay is longer, so that job is still open when the second install starts.
  for (int i = 0; i < 200 && mods::integrations_in_progress().empty(); ++i) std::this_thread::sleep_for(5ms);
  auto second = install("busy", manual());
  ASSERT_FALSE(second);
  EXPECT_EQ(code_of(second.error()), "rust.integrations.alreadyInstalling");
  auto done = first.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["status"], "success");

  // Takes the job by hand, so the refusals below don't depend on timing. They also show that
  // installs and uninstalls of an id exclude each other.
  auto held = mods::begin_integration_job("busy");
  ASSERT_TRUE(held);
  auto r = install("busy", manual());
  ASSERT_FALSE(r);
  EXPECT_EQ(code_of(r.error()), "rust.integrations.alreadyInstalling");
  auto u = run(mods::integration_uninstall(app, "busy"));
  EXPECT_EQ(code_of(u.error()), "rust.integrations.alreadyInstalling");
  // Letting go of the job frees the id, and the next install goes through.
  held->reset();
  EXPECT_TRUE(install("busy", manual()));
}

TEST_F(Integrations, HostileIdsAndLaunchPathsChangeNothing) {
  // Lies exactly where "../keep/start.sh" leads from the server folder "esc". The file exists, so
  // a refusal can't be put down to a missing file.
  put(tmp.path() / "data" / "servers" / "keep" / "start.sh", "exit 0\n");
  set_manifest({{"dependencies", json::object()},
                {"games",
                 {mod_entry("modrec"), mod_entry("abs", {{"kind", "server"}, {"launchExe", "/bin/true"}}),
                  mod_entry("esc", {{"kind", "server"}, {"launchExe", "../keep/start.sh"}})}}});
  // Leaves an install record of kind "mod", which must not be enough to start the id as a server.
  ASSERT_TRUE(install("modrec", manual()));
  // Gives both servers a folder with something in it, so the start gets as far as checking the
  // launch path.
  put(tmp.path() / "data" / "servers" / "abs" / "x", "x");
  put(tmp.path() / "data" / "servers" / "esc" / "x", "x");
  const auto before_data = tree(tmp.path());
  // As path parts these would climb up, jump to the root, name the parent folder itself, or reach
  // into a subfolder.
  for (const char* id : {"..", "/abs", "", "a/b"}) {
    auto i = install(id, manual());
    ASSERT_FALSE(i) << id;
    EXPECT_EQ(code_of(i.error()), "rust.integrations.notFound") << id;
    EXPECT_FALSE(run(mods::integration_uninstall(app, id))) << id;
    EXPECT_FALSE(run(mods::server_start(app, id, true))) << id;
  }
  auto mod_start = run(mods::server_start(app, "modrec", true));
  ASSERT_FALSE(mod_start);
  EXPECT_EQ(code_of(mod_start.error()), "rust.integrations.serverNotInstalled");
  // Joining an absolute path to a folder with std::filesystem drops the folder, so "/bin/true"
  // would point outside the server just as "../keep/start.sh" does.
  for (const char* id : {"abs", "esc"}) {
    auto s = run(mods::server_start(app, id, false));
    ASSERT_FALSE(s) << id;
    EXPECT_EQ(code_of(s.error()), "rust.integrations.executableNotFound") << id;
  }
  // Compares the whole temporary directory, so records, servers and the game folder are all
  // covered.
  EXPECT_EQ(tree(tmp.path()), before_data);
}

TEST_F(Integrations, ServerInstallsAndMinecraftUpdateKeepsTheWorld) {
  publish("/integrations/files/mc1.zip",
          {{"paper.jar", "paper 1"},
           {"plugins/ViaVersion-1.jar", "via 1"},
           {"plugins/BrimoMinecraftLua/scripts/a.lua", "a"},
           {"server.properties", "motd=default"}},
          "integration:minecraft-minigames", "mc1.zip");
  set_manifest({{"dependencies", json::object()},
                {"games",
                 {mod_entry("minecraft-minigames",
                            {{"kind", "server"}, {"modZip", "mc1.zip"}, {"processNames", {"sleep"}}})}}});
  // The path doesn't exist and plays no part: a server goes into the app's own servers folder
  // under its id.
  auto r = install("minecraft-minigames", "/nowhere/x.exe");
  ASSERT_TRUE(r) << r.error();
  const auto server = tmp.path() / "data" / "servers" / "minecraft-minigames";
  EXPECT_EQ(slurp(server / "paper.jar"), "paper 1");
  // Unlike a mod's record, a server's lists no files.
  EXPECT_TRUE(mods::read_install_record(app, "minecraft-minigames")->files.empty());
  // From here on, files that the user or the running server would have made or edited; the update
  // must keep all of them.
  put(server / "world" / "level.dat", "my world");
  put(server / "server.properties", "motd=mine");
  put(server / "eula.txt", "eula=true\n");
  put(server / "plugins" / "BrimoMinecraftLua" / "script-data" / "s.json", "saved");

  // Empties the list so that the new package is the one entry for this id. The next file is
  // pkg0.zip, which doesn't collide with the first package.
  artifacts = json::array();
  // Brings its own world and server.properties, to prove that the existing ones win over the
  // package.
  publish("/integrations/files/mc2.zip",
          {{"paper.jar", "paper 2"},
           {"plugins/ViaVersion-2.jar", "via 2"},
           {"plugins/BrimoMinecraftLua/scripts/b.lua", "b"},
           {"server.properties", "motd=default"},
           {"world/level.dat", "fresh"}},
          "integration:minecraft-minigames", "mc2.zip");
  set_manifest({{"dependencies", json::object()},
                {"games", {mod_entry("minecraft-minigames", {{"kind", "server"}, {"modZip", "mc2.zip"}})}}});
  auto update = install("minecraft-minigames");
  ASSERT_TRUE(update) << update.error();
  // The new jar, plugin and script replace the old ones, and ViaVersion-1.jar and a.lua are gone
  // rather than left beside them. The world, the edited properties, the EULA file and script-data
  // keep their content.
  EXPECT_EQ(tree(server), (std::map<std::string, std::string>{
                              {"eula.txt", "eula=true\n"},
                              {"paper.jar", "paper 2"},
                              {"plugins", "<dir>"},
                              {"plugins/BrimoMinecraftLua", "<dir>"},
                              {"plugins/BrimoMinecraftLua/script-data", "<dir>"},
                              {"plugins/BrimoMinecraftLua/script-data/s.json", "saved"},
                              {"plugins/BrimoMinecraftLua/scripts", "<dir>"},
                              {"plugins/BrimoMinecraftLua/scripts/b.lua", "b"},
                              {"plugins/ViaVersion-2.jar", "via 2"},
                              {"server.properties", "motd=mine"},
                              {"world", "<dir>"},
                              {"world/level.dat", "my world"},
                          }));
}

TEST_F(Integrations, ServerStartRunsItsScriptOrJavaAndAsksForTheEula) {
  const auto servers = tmp.path() / "data" / "servers";
  const auto log = tmp.path() / "started.txt";
  // A start script and a stand-in "java" that note their arguments and working folder.
  put(servers / "minecraft-x" / "deep" / "start.sh", "echo \"sh $* $(pwd)\" >> '" + log.string() + "'\n");
  // The upper-case extension shows that the search for a jar ignores case.
  put(servers / "jarserver" / "Paper.JAR", "jar");
  const auto bin = tmp.path() / "bin";
  put(bin / "java", "#!/bin/sh\necho \"java $* $(pwd)\" >> '" + log.string() + "'\n");
  // A file written by put() isn't executable, and a lookup through PATH needs it to be.
  fs::permissions(bin / "java", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  set_manifest({{"dependencies", json::object()}, {"games", json::array()}});

  put(servers / "minecraft-x" / "eula.txt", "#made by the server\neula=false\n");
  // Without consent the start is refused, and the file must stay as it is, still with
  // "eula=false".
  auto need = run(mods::server_start(app, "minecraft-x", false));
  ASSERT_FALSE(need);
  EXPECT_EQ(code_of(need.error()), "rust.integrations.minecraftEulaRequired");
  EXPECT_EQ(slurp(servers / "minecraft-x" / "eula.txt"), "#made by the server\neula=false\n");
  // Consent changes just the eula line and keeps the server's comment; a marker file records that
  // the user agreed.
  ASSERT_TRUE(run(mods::server_start(app, "minecraft-x", true)));
  EXPECT_EQ(slurp(servers / "minecraft-x" / "eula.txt"), "#made by the server\neula=true\n");
  EXPECT_EQ(slurp(servers / "minecraft-x" / ".brimo-minecraft-eula-v1"), "accepted-by-user\n");
  // Starts with the consent flag off and no eula.txt in its folder, so the EULA question isn't
  // asked of this server.
  ASSERT_TRUE(run(mods::server_start(app, "jarserver", false)));
  ::setenv("PATH", old_path.c_str(), 1);
  // Counts line ends, so a line still being written isn't taken for a finished one.
  auto count_lines = [&] {
    const auto text = slurp(log);
    return std::count(text.begin(), text.end(), '\n');
  };
  // The servers run apart from the calls that started them, so both log lines are awaited for up
  // to 250 x 20 ms, or 5 seconds.
  for (int i = 0; i < 250 && count_lines() < 2; ++i) std::this_thread::sleep_for(20ms);
  const auto lines = slurp(log);
  // Two spaces follow "sh" because the argument list between them is empty. The folder is the
  // script's own, not the server's top folder.
  EXPECT_NE(lines.find("sh  " + (servers / "minecraft-x" / "deep").string() + "\n"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("java -jar " + (servers / "jarserver" / "Paper.JAR").string() + " " +
                       (servers / "jarserver").string() + "\n"),
            std::string::npos)
      << lines;
  auto missing = run(mods::server_start(app, "nothing-here", false));
  EXPECT_EQ(code_of(missing.error()), "rust.integrations.serverNotInstalled");
}

TEST_F(Integrations, DotNet6InstallerRunsOnlyOnceVerified) {
  // This test goes through the command table, where the command needs a signed-in session.
  auto auth = std::make_shared<AuthState>();
  auth->session = Session{"tok", "ref", UserInfo{"u1", "a@b.c", std::nullopt}};
  app.states().manage(auth);
  const auto ran = tmp.path() / "installer-ran.txt";
  const std::string script = "#!/bin/sh\necho \"$(pwd)\" > '" + ran.string() + "'\n";
  auto r = services().content.control("integration-file", {{"path", "/dotnet/setup.sh"}, {"text", script}});
  // Lists the script's size and digest under the dependency's id; this entry decides what may run,
  // whatever address the manifest gives.
  artifacts.push_back({{"id", "dependency:MicrosoftNet6"},
                       {"file", "dotnet-setup.sh"},
                       {"size", r["size"]},
                       {"sha256", r["sha256"]}});
  write_catalog();
  auto call = [&] {
    return test::invoke_and_wait(commands::command_table(), app, "install_dotnet6", json::object(), 60s);
  };

  set_manifest({{"dependencies", json::object()}, {"games", json::array()}});
  // The catalogue knows the installer, but the manifest has no address for it, so the command
  // stops there.
  auto missing = call();
  ASSERT_TRUE(missing.result && !*missing.result);
  EXPECT_EQ(code_of(missing.result->error()), "rust.integrations.dotnetUrlMissing");

  // Another file at the address: refused by the catalogue's size and digest, and never run.
  services().content.control("integration-file",
                             {{"path", "/dotnet/other.sh"}, {"text", script + "# changed\n"}});
  // Points the manifest at the changed script, which is longer than the catalogued one by the line
  // "# changed".
  set_manifest({{"dependencies", {{"MicrosoftNet6", services().content.origin() + "/dotnet/other.sh"}}},
                {"games", json::array()}});
  auto wrong = call();
  ASSERT_TRUE(wrong.result && !*wrong.result);
  EXPECT_EQ(code_of(wrong.result->error()), "rust.trust.integrityCheckFailed");

  set_manifest({{"dependencies", {{"MicrosoftNet6", services().content.origin() + "/dotnet/setup.sh"}}},
                {"games", json::array()}});
  auto ok = call();
  ASSERT_TRUE(ok.result && *ok.result) << (ok.result ? ok.result->error() : "");
  EXPECT_TRUE((*ok.result)->is_null());
  // The command answers null without waiting for the script's output, so its file is awaited for
  // up to 5 seconds.
  for (int i = 0; i < 250 && !fs::exists(ran); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(fs::exists(ran)) << "the verified installer did not run";
  // Covers the events of all three calls: they carry the fixed id "dotnet6", as no game is
  // involved.
  for (const auto& e : app.events()) EXPECT_EQ(e.payload["gameId"], "dotnet6");
}

}  // namespace
}  // namespace brimo
