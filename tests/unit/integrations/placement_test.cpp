// Placement rules, the Minecraft update merge, start-file rules, the EULA files and process names.
#include "integrations/placement.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "integrations/processes.hpp"
#include "integrations/server_start.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
std::map<std::string, std::string> files_under(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = slurp(e.path());
  return out;
}

TEST(Placement, RulesPlaceThePackageWhereTheySay) {
  struct Case {
    const char* what;
    mods::ModInstall rule;
    std::map<std::string, std::string> package;
    std::map<std::string, std::string> placed;
  } cases[] = {
      {"wholeToMods",
       {"wholeToMods", std::nullopt},
       {{"a.txt", "a"}, {"sub/b.txt", "b"}},
       {{"Mods/a.txt", "a"}, {"Mods/sub/b.txt", "b"}}},
      {"subfolderToDir, case differs",
       {"subfolderToDir", "payload"},
       {{"x/PayLoad/f.txt", "f"}, {"top.txt", "t"}},
       {{"f.txt", "f"}}},
      {"subfolderToMods", {"subfolderToMods", "p"}, {{"p/f.txt", "f"}}, {{"Mods/f.txt", "f"}}},
      {"gta with chaosmod",
       {"gta", std::nullopt},
       {{"chaosmod/c.asi", "c"}, {"scripts/s.lua", "s"}},
       {{"chaosmod/c.asi", "c"}, {"scripts/s.lua", "s"}}},
      {"gta with scripts only",
       {"gta", std::nullopt},
       {{"pkg/scripts/s.lua", "s"}, {"readme.txt", "r"}},
       {{"scripts/s.lua", "s"}}},
      {"GTA in capitals", {"GTA", std::nullopt}, {{"scripts/s.lua", "s"}}, {{"scripts/s.lua", "s"}}},
      {"other type", {"copy", std::nullopt}, {{"a.txt", "a"}}, {{"a.txt", "a"}}},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    for (const auto& [rel, text] : c.package) put(tmp.path() / "pkg" / rel, text);
    fs::create_directories(tmp.path() / "game");
    auto files = mods::apply_mod_install_rule(tmp.path() / "pkg", tmp.path() / "game", c.rule, nullptr);
    ASSERT_TRUE(files) << c.what << ": " << files.error();
    EXPECT_EQ(files_under(tmp.path() / "game"), c.placed) << c.what;
    EXPECT_EQ(files->size(), c.placed.size()) << c.what;
  }
}

TEST(Placement, SubfolderRulesRefuseWhatIsMissing) {
  test::TempDir tmp;
  put(tmp.path() / "pkg" / "a.txt", "a");
  fs::create_directories(tmp.path() / "game");
  for (auto rule :
       {mods::ModInstall{"subfolderToMods", std::nullopt}, mods::ModInstall{"subfolderToDir", "nope"}}) {
    auto r = mods::apply_mod_install_rule(tmp.path() / "pkg", tmp.path() / "game", rule, nullptr);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("rust.integrations.invalidPackage"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(tmp.path() / "game"));
  }
}

TEST(Placement, RollBackRestoresReplacedFilesAndRemovesAddedOnes) {
  test::TempDir tmp;
  const auto game = tmp.path() / "game";
  put(game / "data.txt", "original");
  put(tmp.path() / "pkg" / "data.txt", "modded");
  put(tmp.path() / "pkg" / "new" / "n.txt", "new");
  mods::Journal j;
  j.game_dir = game;
  j.originals = tmp.path() / "originals";
  j.undo = tmp.path() / "undo";
  std::vector<fs::path> files;
  ASSERT_TRUE(mods::copy_folder_tree(tmp.path() / "pkg", game, files, &j));
  EXPECT_EQ(slurp(game / "data.txt"), "modded");
  EXPECT_EQ(slurp(tmp.path() / "originals" / "data.txt"), "original");
  j.roll_back();
  EXPECT_EQ(files_under(game), (std::map<std::string, std::string>{{"data.txt", "original"}}));
  EXPECT_FALSE(fs::exists(game / "new"));
  EXPECT_FALSE(fs::exists(tmp.path() / "originals" / "data.txt"));
}

TEST(MinecraftUpdate, KeepsWorldsSettingsAndSavedDataAndReplacesPlugins) {
  test::TempDir tmp;
  const auto s = tmp.path() / "server";
  const auto p = tmp.path() / "pkg";
  put(s / "world" / "level.dat", "old world");
  put(s / "server.properties", "motd=mine");
  put(s / "EULA.TXT", "eula=true");
  put(s / "plugins" / "ViaVersion-4.0.jar", "old via");
  put(s / "plugins" / "BrimoMinecraftLua.jar", "old lua");
  put(s / "plugins" / "other.jar", "other");
  put(s / "plugins" / "BrimoMinecraftLua" / "scripts" / "old.lua", "old");
  put(s / "plugins" / "BrimoMinecraftLua" / "script-data" / "save.json", "saved");
  put(p / "world" / "level.dat", "new world");
  put(p / "world_nether" / "level.dat", "nether");
  put(p / "server.properties", "motd=new");
  put(p / "eula.txt", "eula=false");
  put(p / "paper.jar", "paper 2");
  put(p / "plugins" / "ViaVersion-5.0.jar", "new via");
  put(p / "plugins" / "BrimoMinecraftLua-2.jar", "new lua");
  put(p / "plugins" / "BrimoMinecraftLua" / "scripts" / "new.lua", "new");
  put(p / "plugins" / "BrimoMinecraftLua" / "script-data" / "save.json", "reset");
  ASSERT_TRUE(mods::deploy_server_update(p, s));
  EXPECT_EQ(files_under(s), (std::map<std::string, std::string>{
                                {"EULA.TXT", "eula=true"},
                                {"paper.jar", "paper 2"},
                                {"plugins/BrimoMinecraftLua-2.jar", "new lua"},
                                {"plugins/BrimoMinecraftLua/script-data/save.json", "saved"},
                                {"plugins/BrimoMinecraftLua/scripts/new.lua", "new"},
                                {"plugins/ViaVersion-5.0.jar", "new via"},
                                {"plugins/other.jar", "other"},
                                {"server.properties", "motd=mine"},
                                {"world/level.dat", "old world"},
                                {"world_nether/level.dat", "nether"},
                                // The package's eula.txt: the key ignores case only for the package's names.
                                {"eula.txt", "eula=false"},
                            }));
}

TEST(ServerFiles, StartFileRules) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::optional<std::string> chosen;
  } cases[] = {
      {"named script deep beats another beside", {"run.sh", "a/b/c/start.sh"}, "a/b/c/start.sh"},
      {"name ignores case", {"ServerStart.SH"}, "ServerStart.SH"},
      {"any script beats a jar", {"paper.jar", "my.sh"}, "my.sh"},
      {"jar by name", {"x.jar", "Paper.JAR"}, "Paper.JAR"},
      {"too deep", {"a/b/c/d/e/server.jar"}, std::nullopt},
      {"nothing to start", {"game.exe", "readme.txt"}, std::nullopt},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    for (const auto& f : c.files) put(tmp.path() / f, "x");
    auto r = mods::find_start_script(tmp.path());
    if (!c.chosen) {
      EXPECT_FALSE(r) << c.what;
    } else {
      ASSERT_TRUE(r) << c.what;
      EXPECT_EQ(fs::relative(*r, tmp.path()).string(), *c.chosen) << c.what;
    }
  }
  test::TempDir tmp;
  put(tmp.path() / "MyServer", "#!/bin/sh\n");
  fs::permissions(tmp.path() / "MyServer", fs::perms::owner_all);
  EXPECT_EQ(mods::find_start_script(tmp.path()), tmp.path() / "MyServer");
}

TEST(MinecraftEula, AcceptanceAndRewrite) {
  struct Case {
    const char* what;
    std::optional<std::string> eula, marker;
    bool accepted;
    std::string rewritten;
  } cases[] = {
      {"false line", "#c\neula=false\nx=1\n", "accepted-by-user\n", false, "#c\neula=true\nx=1\n"},
      {"upper case counts", "EULA=TRUE\n", "accepted-by-user\n", true, "eula=true\n"},
      {"blanks do not count", "eula = true\n", "accepted-by-user\n", false, "eula=true\n"},
      {"marker without line feed", "eula=true\n", "accepted-by-user", false, "eula=true\n"},
      {"marker with CRLF", "eula=true\n", "accepted-by-user\r\n", false, "eula=true\n"},
      {"comment kept, line appended", "#eula=false\r\n", std::nullopt, false, "#eula=false\neula=true\n"},
      {"no file", std::nullopt, std::nullopt, false, "eula=true\n"},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    if (c.eula) put(tmp.path() / "eula.txt", *c.eula);
    if (c.marker) put(tmp.path() / ".brimo-minecraft-eula-v1", *c.marker);
    EXPECT_EQ(mods::minecraft_eula_accepted(tmp.path()), c.accepted) << c.what;
    ASSERT_TRUE(mods::accept_minecraft_eula(tmp.path())) << c.what;
    EXPECT_EQ(slurp(tmp.path() / "eula.txt"), c.rewritten) << c.what;
    EXPECT_EQ(slurp(tmp.path() / ".brimo-minecraft-eula-v1"), "accepted-by-user\n") << c.what;
    EXPECT_TRUE(mods::minecraft_eula_accepted(tmp.path())) << c.what;
  }
  test::TempDir tmp;
  put(tmp.path() / "target.txt", "keep");
  fs::create_symlink(tmp.path() / "target.txt", tmp.path() / "eula.txt");
  auto r = mods::accept_minecraft_eula(tmp.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("rust.integrations.minecraftEulaWriteFailed"), std::string::npos);
  EXPECT_EQ(slurp(tmp.path() / "target.txt"), "keep");
  EXPECT_FALSE(fs::exists(tmp.path() / ".brimo-minecraft-eula-v1"));
}

TEST(ProcessNames, StemAndWholeName) {
  struct Case {
    const char* process;
    std::vector<std::string> names;
    bool match;
  } cases[] = {
      {"game.exe", {"game"}, true},  {"Game.exe", {"game"}, true},     {"GAME.EXE", {"game.exe"}, true},
      {"GAME.EXE", {"game"}, false}, {"game.exe.exe", {"game"}, true}, {"gamex", {"game"}, false},
      {"game", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(mods::process_name_matches(c.process, c.names), c.match) << c.process;
}

}  // namespace
}  // namespace brimo
