// "game_install_launch" for real: the trusted-artifact catalogue from a local HTTPS host answering for
// its built-in address, the package from the content stand-in, a ZIP made here, and a stub game that
// writes where it was started.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/url.hpp>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "core/fs.hpp"
#include "session/server_config.hpp"
#include "session/session.hpp"
#include "support/command_outcome.hpp"
#include "support/peer_process.hpp"
#include "support/stand_in.hpp"
#include "support/test_app.hpp"
#include "support/test_certificates.hpp"
#include "support/zip_writer.hpp"
#include "trust/catalog.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

class GameInstall : public ::testing::Test {
 protected:
  // The environment variable has to be set before the configuration is read, and the catalogue
  // host has to be listening before its port can be wired in, so these steps cannot be reordered.
  void SetUp() override {
    content = std::make_unique<test::StandIn>("content");
    ::setenv("BRIMO_CONTENT_SERVER_URL", content->origin().c_str(), 1);
    auto cfg = current_server_config();
    ASSERT_TRUE(cfg);
    // A configuration holding another base would send the downloads to a service this test does
    // not control, so the test skips instead of failing for an unrelated reason.
    if (cfg->content_http_base != content->origin())
      GTEST_SKIP() << "service configuration was read before this test";
    auto url = boost::urls::parse_absolute_uri(BRIMO_TRUST_CATALOG_URL);
    ASSERT_TRUE(url);
    const std::string host_name(url->host());
    catalog_path = std::string(url->path());
    auto ca = test::make_test_ca(dir_.path(), "trust-ca");
    ASSERT_TRUE(ca);
    // The certificate carries the host name from the built-in catalogue URL, so a client that
    // checks the name still accepts the local host.
    auto cert = test::issue_test_certificate(dir_.path(), "host", *ca, {host_name});
    ASSERT_TRUE(cert);
    routes = (dir_.path() / "routes.json").string();
    json opts = {{"key", cert->key}, {"cert", cert->cert}, {"routes", routes}};
    host = std::make_unique<test::PeerProcess>(std::vector<std::string>{
        "node", test::source_path("tests/integration/trust/https_host.mjs"), opts.dump()});
    // The child picks its port and prints it; nothing can connect to it before this line arrives.
    auto port = host->wait_line("PORT ");
    ASSERT_TRUE(port);
    trust::trust_detail::set_test_transport(
        trust::trust_detail::TestTransport{ca->cert, {host_name + ":443:127.0.0.1:" + *port}});
    app_.states().manage(auth_);
    Session s;
    s.access_token = "tok-I";
    s.user.id = "u1";
    auth_->session = s;
  }
  // The override is set through a free function and not on the app, so it would outlive this test.
  // Clearing it here also covers a SetUp that stopped early, since gtest still runs TearDown then.
  void TearDown() override { trust::trust_detail::set_test_transport(std::nullopt); }

  // Publishes the package on the content service; answers its size and SHA-256.
  json publish_package(const std::string& name, const std::vector<test::ZipEntry>& entries) {
    // The source ZIP gets a "src-" prefix and lies directly in the temporary folder, outside the
    // app's data folder, so it never shows up among the leftovers.
    auto zip = dir_.path() / ("src-" + name);
    test::write_zip(zip, entries);
    return content->control("integration-file",
                            {{"path", "/api/games/files/" + name}, {"file", zip.string()}});
  }
  // Replaces the whole catalogue: an artifact left out of the call is no longer trusted. The
  // manifest version grows with each call, starting at 1 for the first.
  void trust_artifacts(const json& artifacts) {
    json catalog = {{"schemaVersion", 1},
                    {"manifestVersion", ++version},
                    {"algorithm", "sha256"},
                    {"artifacts", artifacts}};
    // The catalogue is serialized twice: once as the text the host answers with, and again inside
    // the route table that maps the URL path to that text.
    json r = {{catalog_path, {{"text", catalog.dump()}}}};
    // The unnamed stream is closed at the end of this statement, so the data is flushed before the
    // rename puts the new routes in place.
    std::ofstream(routes + ".tmp") << r.dump();
    fsys::rename(routes + ".tmp", routes);
  }
  static json artifact(const std::string& id, const std::string& file, const json& published) {
    return {{"id", id}, {"file", file}, {"size", published["size"]}, {"sha256", published["sha256"]}};
  }
  // Only the readme text differs between packages, so it shows which version is on disk; run.sh
  // records the folder it was started in.
  std::vector<test::ZipEntry> game_files(const std::string& text) {
    // Written whole and then renamed, so the test never reads it half made.
    return {test::ZipEntry("run.sh", "#!/bin/sh\npwd > '" + ran().string() + ".tmp' && mv '" +
                                         ran().string() + ".tmp' '" + ran().string() + "'\n"),
            test::ZipEntry("data/readme.txt", text)};
  }
  fsys::path ran() const { return dir_.path() / "ran.txt"; }
  fsys::path game() const { return dir_.path() / "data" / "games" / "runner"; }
  test::Outcome install(const json& game) {
    return test::invoke_command(app_, "game_install_launch", {{"game", game}});
  }
  std::vector<json> progress() {
    std::vector<json> out;
    for (auto& e : app_.events())
      if (e.event == "game-progress") out.push_back(e.payload);
    return out;
  }
  // Names in the games folder, sorted because directory order is unspecified. With the error code
  // a missing folder gives an empty list instead of an exception.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fsys::directory_iterator(game().parent_path(), ec))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TempDir dir_;
  test::FakeApp app_{dir_.path() / "data"};
  std::shared_ptr<AuthState> auth_ = std::make_shared<AuthState>();
  std::unique_ptr<test::StandIn> content;
  std::unique_ptr<test::PeerProcess> host;
  std::string routes, catalog_path;
  int version = 0;
};

// The id pairs with the trusted artifact "game:runner", the zip with the published file name, and
// the entry with the script in game_files; changing one of them here means changing its partner.
const json kEntry = {{"id", "runner"}, {"zip", "runner.zip"}, {"entry", "run.sh"}, {"version", "1.0.0"}};

TEST_F(GameInstall, InstallsVerifiedAndOpensThenRefusesATamperedUpdate) {
  auto v1 = publish_package("runner.zip", game_files("version one"));
  trust_artifacts(json::array({artifact("game:runner", "runner.zip", v1)}));
  auto r = install(kEntry);
  ASSERT_TRUE(r.ok) << r.raw;

  auto steps = progress();
  // At least one download step and the closing "done" step.
  ASSERT_GE(steps.size(), 2u);
  // Starting at -1 lets a first step of 0 count as a rise. Steps of 0, 40, 100 pass, while 40, 40
  // fails. The loop leaves out the last event, because "done" repeats 100.
  int last = -1;
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    EXPECT_EQ(steps[i]["phase"], "download");
    EXPECT_EQ(steps[i]["gameId"], "runner");
    EXPECT_GT(steps[i]["pct"].get<int>(), last) << "one step per whole-percent change";
    last = steps[i]["pct"];
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(steps.back(), json({{"gameId", "runner"}, {"pct", 100}, {"phase", "done"}}));

  auto marker = json::parse(test::slurp(game() / ".brimo-game.json"));
  EXPECT_EQ(marker["version"], "1.0.0");
  EXPECT_EQ(marker["executable"], "run.sh");
  std::string where;
  // The game runs as its own process, so its file may appear after the command has returned. The
  // wait is bounded at 200 tries of 25 ms, about 5 seconds.
  for (int i = 0; i < 200 && (where = test::slurp(ran())) == "<missing>"; ++i)
    std::this_thread::sleep_for(25ms);
  EXPECT_EQ(where, fsys::canonical(game()).string() + "\n");
  EXPECT_EQ(test::invoke_command(app_, "game_installed", json::object()).value,
            json::parse(R"([{"id":"runner","version":"1.0.0"}])"));

  // The service now serves other bytes than the catalogue trusts: the installed version stays.
  publish_package("runner.zip", game_files("version two, tampered"));
  // Only the requested version changes; the catalogue still holds the first package's size and
  // hash, so the new bytes cannot match it.
  json v2 = kEntry;
  v2["version"] = "2.0.0";
  auto refused = install(v2);
  EXPECT_EQ(refused.code, "rust.trust.integrityCheckFailed") << refused.raw;
  // The newest event is still a finished one: the refused install must not leave a download step
  // as the last thing reported.
  EXPECT_EQ(progress().back()["phase"], "done");
  EXPECT_EQ(test::slurp(game() / "data" / "readme.txt"), "version one");
  EXPECT_EQ(json::parse(test::slurp(game() / ".brimo-game.json"))["version"], "1.0.0");
  // Just the installed game may remain, with no partial download or half-unpacked folder beside
  // it.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"runner"});

  // A verified update replaces it whole.
  auto good = publish_package("runner.zip", game_files("version two"));
  trust_artifacts(json::array({artifact("game:runner", "runner.zip", good)}));
  auto updated = install(v2);
  ASSERT_TRUE(updated.ok) << updated.raw;
  EXPECT_EQ(test::slurp(game() / "data" / "readme.txt"), "version two");
  EXPECT_EQ(json::parse(test::slurp(game() / ".brimo-game.json"))["version"], "2.0.0");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"runner"});
  EXPECT_EQ(test::invoke_command(app_, "games_installing_now", json::object()).value, json::object());
}

TEST_F(GameInstall, RefusalsLeaveTheDiskAsItWas) {
  auto pkg = publish_package("runner.zip", game_files("one"));
  trust_artifacts(
      json::array({artifact("game:runner", "runner.zip", pkg), artifact("game:other", "runner.zip", pkg)}));
  struct Case {
    const char* name;
    json game;
    std::string code;
  };
  // Changes a single field of the valid entry, so each refusal can only come from that field.
  auto with = [](const char* key, json value) {
    json g = kEntry;
    g[key] = std::move(value);
    return g;
  };
  // The entry cases use the trusted package, so only the path is at fault: "../../run.sh" seen
  // from games/runner would land in the data folder. The last case keeps the trusted id but names
  // a file that was not published.
  const std::vector<Case> cases = {
      {"id climbing out", with("id", "../runner"), "rust.games.invalidFileName"},
      {"id with a slash", with("id", "a/b"), "rust.games.invalidFileName"},
      {"no version", with("version", ""), "rust.games.invalidVersion"},
      {"absolute entry", with("entry", "/bin/sh"), "rust.games.executableMissingAfterInstall"},
      {"escaping entry", with("entry", "../../run.sh"), "rust.games.executableMissingAfterInstall"},
      {"entry not in the package", with("entry", "missing.sh"), "rust.games.executableMissingAfterInstall"},
      {"not in the trust catalogue", with("id", "untrusted"), "rust.trust.artifactNotTrusted"},
      {"package missing", with("zip", "nothing.zip"), "rust.games.downloadRequestFailed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = install(c.game);
    EXPECT_EQ(r.code, c.code) << r.raw;
    std::error_code ec;
    // Checked after each case, because the cases share one data folder and a leftover would
    // otherwise be blamed on a later one.
    EXPECT_FALSE(fsys::exists(game(), ec));
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  }
  EXPECT_FALSE(fsys::exists(ran()));
}

TEST_F(GameInstall, ASecondInstallOfTheSameGameIsRefusedWhileTheFirstRuns) {
  auto pkg = publish_package("runner.zip", game_files("one"));
  trust_artifacts(json::array({artifact("game:runner", "runner.zip", pkg)}));
  // The delay keeps the first install busy while the second is tried; passing through afterwards
  // delivers the real package, so the first can still succeed.
  content->next(json{{"path", "/api/games/files/runner.zip"}, {"delay", 1500}, {"passthrough", true}});
  auto first = std::async(std::launch::async, [&] { return install(kEntry); });
  json running;
  // Waits up to 400 rounds of 10 ms for the first install to register. Trying the second one
  // earlier could let it win the race.
  for (int i = 0; i < 400; ++i, std::this_thread::sleep_for(10ms)) {
    running = test::invoke_command(app_, "games_installing_now", json::object()).value;
    if (running.contains("runner")) break;
  }
  EXPECT_EQ(running, json({{"runner", 0}}));
  EXPECT_EQ(install(kEntry).code, "rust.games.installFailed");
  // Waits for the first install to end. It must succeed despite the refused attempt, and the
  // running list must be empty again afterwards.
  auto r = first.get();
  EXPECT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(test::invoke_command(app_, "games_installing_now", json::object()).value, json::object());
}

}  // namespace
}  // namespace brimo
