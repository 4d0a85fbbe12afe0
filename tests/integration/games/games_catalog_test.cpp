// The games commands against the content and live stand-ins: the catalogue online and then from its
// kept manifest, the sealed preset cache, language packs, the downloadable list, Roblox sessions, and
// the games folder (markers, launch, uninstall) with hostile ids.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "core/fs.hpp"
#include "games/preset_cache.hpp"
#include "session/server_config.hpp"
#include "session/session.hpp"
#include "support/command_outcome.hpp"
#include "support/stand_in.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

// The item id "wolf" doubles as a marker: the test for sealing searches the cache file for it.
const json kPreset = {{"spawn", {{"label", "Spawn"}, {"items", json::array({{{"id", "wolf"}}})}}},
                      {"__lists__", json::object()}};

// The message text repeats the locale, so a test can tell which pack it was given. The game id is
// a parameter so that a pack can also be made for the wrong game.
json pack(const std::string& game, const std::string& locale) {
  return {{"schemaVersion", 1}, {"gameId", game},   {"sourceLocale", "en"},
          {"locale", locale},   {"presetHash", ""}, {"messages", {{"spawn.label", "Spawn " + locale}}}};
}

class Games : public ::testing::Test {
 protected:
  void SetUp() override {
    content = std::make_unique<test::StandIn>("content");
    live = std::make_unique<test::StandIn>("live");
    ::setenv("BRIMO_CONTENT_SERVER_URL", content->origin().c_str(), 1);
    ::setenv("BRIMO_LIVE_SERVER_URL", live->origin().c_str(), 1);
    auto cfg = current_server_config();
    ASSERT_TRUE(cfg) << cfg.error();
    if (cfg->content_http_base != content->origin())
      GTEST_SKIP() << "service configuration was read before this test";
    app_.states().manage(auth_);
    Session s;
    s.access_token = "tok-G";
    s.user.id = "u1";
    auth_->session = s;
  }
  test::Outcome invoke(const std::string& name, const json& args = json::object()) {
    return test::invoke_command(app_, name, args);
  }
  fsys::path data() const { return dir_.path() / "data"; }
  void publish(const json& games, const json& downloads = json::array()) {
    content->control("games", {{"games", games}, {"downloads", downloads}});
  }

  test::TempDir dir_;
  test::FakeApp app_{dir_.path() / "data"};
  std::shared_ptr<AuthState> auth_ = std::make_shared<AuthState>();
  std::unique_ptr<test::StandIn> content, live;
};

// One run through the life of a cached preset, where each step builds on the cache and manifest
// the step before it left behind.
TEST_F(Games, CatalogueOnlineThenOfflineWithItsSealedPresets) {
  publish({{{"id", "vantrel"}, {"label", "Vantrel"}, {"relay", true}, {"preset", kPreset}},
           {{"id", "bare"}, {"label", "Bare"}}});
  auto first = invoke("games_catalog");
  ASSERT_TRUE(first.ok) << first.raw;
  EXPECT_EQ(first.value["offline"], false);
  // Only "vantrel" is listed, since "bare" offers no preset; for the same reason its hash below is
  // empty.
  EXPECT_EQ(first.value["updated"], json::array({"vantrel"}));
  EXPECT_EQ(first.value["errors"], json::array());
  ASSERT_EQ(first.value["games"].size(), 2u);
  const auto& g = first.value["games"][0];
  EXPECT_EQ(g["id"], "vantrel");
  EXPECT_EQ(g["relay"], true);
  EXPECT_EQ(g["kind"], "integration") << "the default kind";
  EXPECT_EQ(g["presetHash"], games::preset_hash_of(kPreset.dump()));
  EXPECT_EQ(first.value["games"][1]["presetHash"], "");
  // Manifest and preset requests alike must carry the token that SetUp put in the session.
  for (const auto& r : content->requests_under("/api/games/"))
    EXPECT_EQ(r["headers"]["authorization"], "Bearer tok-G");

  // Sealed: the plain preset is nowhere in the cache file.
  auto sealed = test::slurp(games::preset_file(data(), "vantrel"));
  EXPECT_EQ(sealed.find("wolf"), std::string::npos);
  auto preset = invoke("game_preset", {{"gameId", "vantrel"}});
  ASSERT_TRUE(preset.ok) << preset.raw;
  EXPECT_EQ(preset.value, kPreset);

  // An unchanged preset is not fetched again.
  content->reset();
  // The same games are published again after the reset, so the request list checked below covers
  // the second catalogue call alone.
  publish({{{"id", "vantrel"}, {"label", "Vantrel"}, {"relay", true}, {"preset", kPreset}},
           {{"id", "bare"}, {"label", "Bare"}}});
  auto second = invoke("games_catalog");
  ASSERT_TRUE(second.ok);
  // The preset hash in the manifest is unchanged, so nothing is reported as updated and the sealed
  // copy stays in use.
  EXPECT_EQ(second.value["updated"], json::array());
  EXPECT_TRUE(content->requests_to("/api/games/vantrel/preset").empty());

  // An updated preset replaces the sealed one.
  json newer = kPreset;
  newer["spawn"]["label"] = "Spawn 2";
  // Only the label inside the preset differs, which is enough to change its hash and bring a new
  // download.
  publish({{{"id", "vantrel"}, {"label", "Vantrel"}, {"preset", newer}}});
  auto third = invoke("games_catalog");
  EXPECT_EQ(third.value["updated"], json::array({"vantrel"}));
  EXPECT_EQ(invoke("game_preset", {{"gameId", "vantrel"}}).value, newer);

  // The service gone (and answering errors): the kept manifest, offline.
  content->next(json{{"path", "/api/games/manifest"}, {"status", 503}});
  // An error status from a running service has to lead to the kept manifest just as an unreachable
  // one does, so both are tried, the error first.
  auto failing = invoke("games_catalog");
  ASSERT_TRUE(failing.ok) << failing.raw;
  EXPECT_EQ(failing.value["offline"], true);
  content->stop();
  auto offline = invoke("games_catalog");
  ASSERT_TRUE(offline.ok) << offline.raw;
  EXPECT_EQ(offline.value["offline"], true);
  // The kept manifest is the one from the third call, the last that succeeded.
  EXPECT_EQ(offline.value["games"], third.value["games"]);
  EXPECT_EQ(offline.value["updated"], json::array());
  // The updated preset must open from the sealed cache alone, as the service is stopped by now.
  EXPECT_EQ(invoke("game_preset", {{"gameId", "vantrel"}}).value, newer);
}

TEST_F(Games, CatalogueFailures) {
  // Nothing kept and no service.
  content->next(json{{"path", "/api/games/manifest"}, {"drop", true}});
  // With no manifest kept yet, a dropped connection is an error; once one has been kept, the
  // catalogue answers offline instead.
  EXPECT_EQ(invoke("games_catalog").code, "rust.games.catalogLoadFailed");
  content->next(json{{"path", "/api/games/manifest"}, {"text", "<html>"}});
  EXPECT_EQ(invoke("games_catalog").code, "rust.games.catalogInvalidResponse");
  // Valid JSON of the wrong shape: "games" is a string where a list is needed. It must give the
  // same code as text that is not JSON at all.
  content->next(json{{"path", "/api/games/manifest"}, {"body", {{"games", "no"}}}});
  EXPECT_EQ(invoke("games_catalog").code, "rust.games.catalogInvalidResponse");

  // Per game: a preset whose hash differs from presetHash is never sealed; a missing or broken one
  // is reported by name.
  publish({{{"id", "liar"}, {"label", "Liar"}, {"preset", kPreset}, {"presetHash", "0123456789abcdef"}},
           {{"id", "gone"}, {"label", "Gone"}, {"presetHash", "00000000000000ff"}},
           {{"id", "broken"}, {"label", "Broken"}, {"presetText", "[1,2"}}});
  auto r = invoke("games_catalog");
  // Trouble with single games does not fail the command; the faults are collected in "errors"
  // beside the games.
  ASSERT_TRUE(r.ok) << r.raw;
  std::vector<std::string> codes;
  // Each error is a string holding a whole UI message. Code and game are joined for comparison, as
  // in "rust.games.presetDecryptFailed Liar"; the game is given by its label, not its id.
  for (const auto& e : r.value["errors"]) {
    auto rec = parse_ui_message_text(e.get<std::string>());
    ASSERT_TRUE(rec);
    codes.push_back((*rec)["code"].get<std::string>() + " " + (*rec)["params"]["game"].get<std::string>());
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"rust.games.presetDecryptFailed Liar",
                                             "rust.games.presetDownloadFailed Gone",
                                             "rust.games.presetInvalidResponse Broken"}));
  EXPECT_EQ(r.value["updated"], json::array());
  // The mismatch has to be found before anything is written, so no cache file may exist and the
  // preset counts as unavailable.
  EXPECT_FALSE(fsys::exists(games::preset_file(data(), "liar")));
  EXPECT_EQ(invoke("game_preset", {{"gameId", "liar"}}).code, "rust.games.presetUnavailable");
}

// The catalogue is loaded once to get two really sealed files; after that the cache file of
// "vantrel" is overwritten with each damaged version in turn.
TEST_F(Games, TamperedOrForeignCacheIsUnverifiable) {
  publish({{{"id", "vantrel"}, {"label", "Vantrel"}, {"preset", kPreset}},
           {{"id", "other"}, {"label", "Other"}, {"preset", {{"x", 1}}}}});
  ASSERT_TRUE(invoke("games_catalog").ok);
  auto file = games::preset_file(data(), "vantrel");
  auto bytes = test::slurp(file);
  struct Case {
    const char* name;
    std::string contents;
  };
  std::string flipped = bytes;
  // Flips the lowest bit of the third byte from the end, so the length stays right and only the
  // content is wrong.
  flipped[flipped.size() - 3] ^= 0x01;
  // The file of "other" is itself correctly sealed, so refusing it shows that a sealed preset is
  // bound to its game and cannot be swapped in for another.
  const std::vector<Case> cases = {
      {"a flipped byte", flipped},
      {"cut short", bytes.substr(0, bytes.size() - 5)},
      {"another game's sealed preset", test::slurp(games::preset_file(data(), "other"))},
      {"plain JSON", kPreset.dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::put(file, c.contents);
    EXPECT_EQ(invoke("game_preset", {{"gameId", "vantrel"}}).code, "rust.games.presetDecryptFailed");
  }
  // A missing file has its own code, apart from a damaged one. An id that climbs out of the folder
  // gets the code for missing too.
  fsys::remove(file);
  EXPECT_EQ(invoke("game_preset", {{"gameId", "vantrel"}}).code, "rust.games.presetUnavailable");
  EXPECT_EQ(invoke("game_preset", {{"gameId", "../vantrel"}}).code, "rust.games.presetUnavailable");
}

TEST_F(Games, LanguagePacks) {
  // Two good packs and three bad ones: "es" states a hash its text does not have, "de" states a
  // size one byte over 8 MiB (8388609), and "fr" holds a pack made for another game.
  publish({{{"id", "vantrel"},
            {"label", "Vantrel"},
            {"packs",
             {{"en", pack("vantrel", "en")},
              {"pt-BR", pack("vantrel", "pt-BR")},
              {"es", {{"text", pack("vantrel", "es").dump()}, {"stateSha256", std::string(64, 'a')}}},
              {"de", {{"text", pack("vantrel", "de").dump()}, {"stateSize", 8 * 1024 * 1024 + 1}}},
              {"fr", pack("pellmoor", "fr")}}}}});
  EXPECT_EQ(invoke("game_i18n_catalog", {{"gameId", "vantrel"}, {"locale", "pt-BR"}}).code,
            "rust.gameI18n.unavailable")
      << "no kept manifest yet";
  ASSERT_TRUE(invoke("games_catalog").ok);
  struct Case {
    const char* locale;
    std::string served;  // the pack's locale, or empty for the English fallback code
  };
  // A locale that is not offered gets English: "ja", "en-GB" and even "../../x". An offered pack
  // that fails its checks is an error instead, with no quiet switch to English.
  const std::vector<Case> cases = {
      {"pt-BR", "pt-BR"}, {"ja", "en"}, {"en-GB", "en"},   {"es", ""},
      {"de", ""},         {"fr", ""},   {"../../x", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    auto r = invoke("game_i18n_catalog", {{"gameId", "vantrel"}, {"locale", c.locale}});
    if (c.served.empty()) {
      EXPECT_EQ(r.code, "rust.gameI18n.unavailable");
      // The failure carries a debug id along with the code.
      EXPECT_TRUE(r.debug_id);
    } else {
      ASSERT_TRUE(r.ok) << r.raw;
      EXPECT_EQ(r.value["locale"], c.served);
      EXPECT_EQ(r.value["gameId"], "vantrel");
    }
  }
  // The loop above fetched this pack, and that left the file the offline request below relies on.
  EXPECT_TRUE(fsys::exists(data() / "games-i18n-cache" / "vantrel" / "pt-BR.json"));
  // Offline: the kept pack.
  content->stop();
  auto kept = invoke("game_i18n_catalog", {{"gameId", "vantrel"}, {"locale", "pt-BR"}});
  ASSERT_TRUE(kept.ok) << kept.raw;
  EXPECT_EQ(kept.value["messages"]["spawn.label"], "Spawn pt-BR");
}

TEST_F(Games, DownloadListAndRobloxSession) {
  publish(json::array(),
          {{{"id", "runner"}, {"label", "Runner"}, {"zip", "runner.zip"}, {"entry", "run.sh"}}});
  auto list = invoke("game_downloads");
  ASSERT_TRUE(list.ok) << list.raw;
  EXPECT_EQ(list.value["games"][0]["id"], "runner");
  // A queued answer replaces the normal one for the next request to that path, so each failure is
  // set up right before the call that should meet it.
  content->next(json{{"path", "/api/games/downloads"}, {"status", 502}});
  auto refused = invoke("game_downloads");
  EXPECT_EQ(refused.code, "rust.games.downloadCatalogRequestFailed");
  // The service's status is passed on as a message parameter, so the text shown can name it.
  EXPECT_EQ(refused.params["status"], 502);
  content->next(json{{"path", "/api/games/downloads"}, {"text", "nope"}});
  EXPECT_EQ(invoke("game_downloads").code, "rust.games.downloadCatalogInvalidResponse");

  auto session = invoke("roblox_create_session");
  ASSERT_TRUE(session.ok) << session.raw;
  EXPECT_TRUE(session.value["code"].is_string());
  EXPECT_EQ(live->requests_to("/roblox/session").at(0)["headers"]["authorization"], "Bearer tok-G");
  live->next(json{{"path", "/roblox/session"}, {"status", 429}});
  // An error status, an answer without a code and a service that is gone must each give a
  // different code, and the stop comes last because the other two need the service running.
  EXPECT_EQ(invoke("roblox_create_session").code, "rust.games.robloxSessionRequestFailed");
  live->next(json{{"path", "/roblox/session"}, {"body", {{"nocode", true}}}});
  EXPECT_EQ(invoke("roblox_create_session").code, "rust.games.robloxSessionInvalidResponse");
  live->stop();
  EXPECT_EQ(invoke("roblox_create_session").code, "rust.games.robloxSessionUnavailable");
  // Empty, with a letter, with a space, negative, and 21 digits long, which is more than a 64-bit
  // integer can hold.
  for (const char* place : {"", "12a", "1 2", "-5", "123456789012345678901"})
    EXPECT_EQ(invoke("roblox_open_game", {{"placeId", place}}).code, "rust.games.robloxPlaceInvalid")
        << place;
}

// Fixture for the commands that work on the games folder alone. It needs no services or session:
// the tests write the installed state straight to disk, including states a real install should not
// produce.
class GamesFolder : public ::testing::Test {
 protected:
  fsys::path games() const { return dir_.path() / "data" / "games"; }
  // Folder name and marker are given separately so that they can disagree. An empty exe leaves the
  // script out, so that a test can put something else in its place. Mode 0755 is needed for the
  // script to be started at all.
  void install(const std::string& folder, const json& marker, const std::string& exe = "run.sh") {
    fsys::create_directories(games() / folder);
    if (!exe.empty()) {
      const std::string ran = (dir_.path() / "ran.txt").string();
      ASSERT_TRUE(
          fs::write_atomic(games() / folder / exe,
                           // Written whole and then renamed: the test never reads it half made.
                           "#!/bin/sh\npwd > '" + ran + ".tmp' && mv '" + ran + ".tmp' '" + ran + "'\n",
                           fs::WriteOptions{.mode = 0755}));
    }
    test::put(games() / folder / ".brimo-game.json", marker.dump());
  }
  test::Outcome invoke(const std::string& name, const json& args = json::object()) {
    return test::invoke_command(app_, name, args);
  }
  test::TempDir dir_;
  test::FakeApp app_{dir_.path() / "data"};
};

// Only "runner" is a proper install; each of the others breaks one rule and must be missing from
// the list.
TEST_F(GamesFolder, InstalledLaunchAndUninstall) {
  EXPECT_EQ(invoke("game_installed").value, json::array()) << "no games folder yet";
  install("runner", {{"id", "runner"}, {"version", "1.2.0"}, {"executable", "run.sh"}});
  // The script does lie in this folder, but the ".." in the marker's path is enough to leave the
  // game out.
  install("zeta", {{"id", "zeta"}, {"version", "2"}, {"executable", "bin/../run.sh"}});
  install("absolute", {{"id", "absolute"}, {"version", "1"}, {"executable", "/bin/sh"}});
  // The marker names "runner" while the folder is called "other-id"; listing it would show the
  // same game twice.
  install("other-id", {{"id", "runner"}, {"version", "1"}, {"executable", "run.sh"}});
  install("linked", {{"id", "linked"}, {"version", "1"}, {"executable", "out.sh"}}, "");
  // The name in the marker looks harmless, but the link leads out of the game's folder, so the
  // target has to be judged and not just the name.
  fsys::create_symlink("/bin/sh", games() / "linked" / "out.sh");
  // Marker and folder agree here, so only the leading dot sets this folder apart from an installed
  // game.
  install(".incoming-runner-1", {{"id", ".incoming-runner-1"}, {"version", "1"}, {"executable", "run.sh"}});
  EXPECT_EQ(invoke("game_installed").value, json::parse(R"([{"id":"runner","version":"1.2.0"}])"));

  auto launched = invoke("game_launch", {{"gameId", "runner"}});
  ASSERT_TRUE(launched.ok) << launched.raw;
  // The answer is the resolved path of the program, hence the comparison with the canonical form.
  EXPECT_EQ(launched.value, fsys::canonical(games() / "runner" / "run.sh").string());
  std::string ran;
  // The launched script runs on its own, so its file is awaited for up to 200 tries of 25 ms,
  // about 5 seconds.
  for (int i = 0; i < 200 && (ran = test::slurp(dir_.path() / "ran.txt")) == "<missing>"; ++i)
    std::this_thread::sleep_for(25ms);
  EXPECT_EQ(ran, fsys::canonical(games() / "runner").string() + "\n") << "started in its own folder";

  // A marker whose program lies outside the folder is treated exactly like a game that is not
  // there.
  EXPECT_EQ(invoke("game_launch", {{"gameId", "linked"}}).code, "rust.games.notInstalled");
  EXPECT_EQ(invoke("game_launch", {{"gameId", "absolute"}}).code, "rust.games.notInstalled");
  EXPECT_EQ(invoke("game_launch", {{"gameId", "missing"}}).code, "rust.games.notInstalled");
  fsys::remove(games() / "runner" / "run.sh");
  // The marker is still valid here and only the program is gone, so this code differs from the one
  // for a game that is not installed.
  EXPECT_EQ(invoke("game_launch", {{"gameId", "runner"}}).code, "rust.games.executableMissing");

  // Uninstalling has to work on the broken install too, as its program was removed just above.
  ASSERT_TRUE(invoke("game_uninstall", {{"gameId", "runner"}}).ok);
  EXPECT_FALSE(fsys::exists(games() / "runner"));
  EXPECT_TRUE(fsys::exists("/bin/sh")) << "a link in a removed game is not followed";
  ASSERT_TRUE(invoke("game_uninstall", {{"gameId", "linked"}}).ok);
}

TEST_F(GamesFolder, HostileIdsChangeNothing) {
  // A real game and a real file outside the games folder serve as targets: "keep/../keep" would
  // resolve to the first and "../outside.txt" to the second, so an id used unchecked would do
  // visible damage.
  install("keep", {{"id", "keep"}, {"version", "1"}, {"executable", "run.sh"}});
  test::put(dir_.path() / "data" / "outside.txt", "stay");
  // The list also has an id that looks like an option, one of 65 characters, one with a non-ASCII
  // letter and one that differs from a real game only by a trailing newline. Both commands must
  // refuse each by its form, before asking whether such a game exists.
  for (const std::string& id :
       std::vector<std::string>{"", "..", ".", "../outside.txt", "keep/../keep", "a/b", "-rf", "/tmp",
                                std::string(65, 'a'), "k\xc3\xa9", "keep\n"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(invoke("game_launch", {{"gameId", id}}).code, "rust.games.invalidFileName");
    EXPECT_EQ(invoke("game_uninstall", {{"gameId", id}}).code, "rust.games.invalidFileName");
  }
  EXPECT_TRUE(fsys::exists(games() / "keep" / "run.sh"));
  EXPECT_EQ(test::slurp(dir_.path() / "data" / "outside.txt"), "stay");
}

}  // namespace
}  // namespace brimo
