/*
 * Tests the application's key-value store on real files: one global file and one file per profile,
 * chosen by the form of the key. A change goes to a temporary file, the previous content is kept
 * as a ".bak" companion, and the first access loads a file into memory, from where later reads are
 * served. The tests therefore look from three sides: through the same store, through a second
 * store over the same folder, and straight at the files. Further groups cover limits, recovery,
 * migration from the older single file, profile deletion, threads and a killed writer.
 */
#include "store/app_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/fs.hpp"
#include "support/no_hard_links.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

namespace stdfs = std::filesystem;

using test::put;
using test::slurp;

// Reads the file afresh, past the memory of the store under test; nullopt stands for a file that
// is missing or unusable.
std::optional<json> on_disk(const stdfs::path& p) { return read_store_file(p); }

// The members depend on their order: data and dir are built from tmp, and store from data.
// Destruction runs the other way, so the store goes before its folder is removed.
class StoreTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  stdfs::path data = tmp.path();
  stdfs::path dir = tmp.path() / "store";
  std::shared_ptr<AppStore> store = new_app_store(data);
  // A second process start over the same folder.
  std::shared_ptr<AppStore> restart() { return new_app_store(data); }
};

// A key goes to a profile file when a known prefix and a hyphen are followed by an id of ASCII
// letters, digits, hyphens or underscores. Other keys stay in the global file under their full
// name, so no key text can lead to a path outside the store.
TEST(StoreRouting, KeyPrefixesChooseTheFile) {
  struct Case {
    std::string key, file, name;
  };
  // The id begins right after the prefix's own hyphen, so "creator-functions--x" gives the id
  // "-x". An empty id, a dot, a slash, a space or a non-ASCII letter sends the key to the global
  // file.
  for (const auto& c : std::vector<Case>{
           {"creator-functions-abc", "profiles/abc.json", "creator-functions"},
           {"table-prefs-p_1", "profiles/p_1.json", "table-prefs"},
           {"widget-prefs-X-9", "profiles/X-9.json", "widget-prefs"},
           {"profile-player-id-p", "profiles/p.json", "profile-player-id"},
           {"gta-text-style-p", "profiles/p.json", "gta-text-style"},
           {"creator-functions--x", "profiles/-x.json", "creator-functions"},
           {"profiles", "global.json", "profiles"},
           {"settings-rcon", "global.json", "settings-rcon"},
           {"creator-functions-", "global.json", "creator-functions-"},
           {"creator-functions-a.b", "global.json", "creator-functions-a.b"},
           {"creator-functions-..", "global.json", "creator-functions-.."},
           {"creator-functions-../x", "global.json", "creator-functions-../x"},
           {"table-prefs-x y", "global.json", "table-prefs-x y"},
           {"widget-prefs-\xC3\xA9", "global.json", "widget-prefs-\xC3\xA9"},
           {"creator-functions", "global.json", "creator-functions"},
       }) {
    auto r = route_store_key(c.key);
    EXPECT_EQ(r.file, c.file) << c.key;
    EXPECT_EQ(r.name, c.name) << c.key;
  }
}

TEST_F(StoreTest, EveryPrefixLandsInItsProfileFileAndLeavesGlobalUntouched) {
  ASSERT_TRUE(store_set(*store, "settings-language", "pt"));
  // Kept as raw bytes, so that even a rewrite with equal values in another layout would show.
  const std::string global_before = slurp(dir / "global.json");
  for (std::string prefix : {"creator-functions", "table-prefs", "widget-prefs", "profile-player-id", "gta-text-style"}) {
    json value = {{"for", prefix}};
    ASSERT_TRUE(store_set(*store, prefix + "-abc", value));
    auto file = on_disk(dir / "profiles" / "abc.json");
    ASSERT_TRUE(file) << prefix;
    // Inside a profile file the member is named by the prefix alone; the id is already in the file
    // name.
    EXPECT_EQ(file->value(prefix, json()), value) << prefix;
    EXPECT_EQ(store_get(*store, prefix + "-abc"), value) << prefix;
  }
  EXPECT_EQ(slurp(dir / "global.json"), global_before);
  // A prefixed key whose id is not a profile id stays in the global file under its full name.
  ASSERT_TRUE(store_set(*store, "creator-functions-a/b", 1));
  EXPECT_EQ(on_disk(dir / "global.json")->value("creator-functions-a/b", json()), 1);
  EXPECT_FALSE(stdfs::exists(dir / "profiles" / "a"));
}

TEST_F(StoreTest, ValuesSurviveARestartAndNullIsAValue) {
  ASSERT_TRUE(store_set(*store, "creator-functions-p1", json::array({{{"id", "f1"}}})));
  ASSERT_TRUE(store_set(*store, "settings-rcon", {{"host", "127.0.0.1"}}));
  ASSERT_TRUE(store_set(*store, "nothing", nullptr));
  ASSERT_TRUE(store_set(*store, "gone", 1));
  ASSERT_TRUE(store_delete(*store, "gone"));
  auto again = restart();
  EXPECT_EQ(store_get(*again, "creator-functions-p1"), json::array({{{"id", "f1"}}}));
  EXPECT_EQ(store_get(*again, "settings-rcon"), json({{"host", "127.0.0.1"}}));
  // The optional tells whether the key exists and the JSON inside may still be null, so callers
  // must test the optional, not the value.
  auto null_value = store_get(*again, "nothing");
  ASSERT_TRUE(null_value);
  EXPECT_TRUE(null_value->is_null());
  EXPECT_FALSE(store_get(*again, "gone"));
  EXPECT_FALSE(store_get(*again, "never-set"));
}

// Pins the exact text: members sorted by key, two spaces per level, non-ASCII text written as it
// is, and 2.0 kept as a float instead of shrinking to 2.
TEST_F(StoreTest, FileFormatIsSortedPrettyJsonWithoutFinalLineBreak) {
  ASSERT_TRUE(store_set(*store, "k", {{"b", 1}, {"a", {2.0, "\xC3\xA9"}}, {"e", json::object()}}));
  EXPECT_EQ(slurp(dir / "global.json"),
            "{\n  \"k\": {\n    \"a\": [\n      2.0,\n      \"\xC3\xA9\"\n    ],\n    \"b\": 1,\n    \"e\": {}\n  }\n}");
  auto v = store_get(*restart(), "k");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["a"][0].is_number_float());
  EXPECT_EQ(v->begin().key(), "a");
}

TEST_F(StoreTest, DeletingAnAbsentProfileKeyWritesAnEmptyFile) {
  // Deleting works like any other change here: it succeeds for an absent key and writes the file,
  // even when the file did not exist.
  ASSERT_TRUE(store_delete(*store, "widget-prefs-fresh"));
  EXPECT_EQ(slurp(dir / "profiles" / "fresh.json"), "{}");
}

TEST_F(StoreTest, BackupHoldsThePreviousContentAndNoTemporaryRemains) {
  ASSERT_TRUE(store_set(*store, "k", 1));
  ASSERT_TRUE(store_set(*store, "k", 2));
  // The backup is one change behind the main file: after writing 1 and then 2 it holds 1.
  EXPECT_EQ(on_disk(dir / "global.json.bak"), json({{"k", 1}}));
  EXPECT_EQ(on_disk(dir / "global.json"), json({{"k", 2}}));
  EXPECT_FALSE(stdfs::exists(dir / "global.json.tmp"));
}

TEST_F(StoreTest, WritesRecreateAFolderRemovedBehindTheStore) {
  // The store was built while the folder existed, so a write has to create the missing folders
  // itself and cannot rely on start-up having done so.
  stdfs::remove_all(dir);
  ASSERT_TRUE(store_set(*store, "creator-functions-p", 1));
  EXPECT_TRUE(on_disk(dir / "profiles" / "p.json"));
}

TEST_F(StoreTest, AFailedChangeReportsTheSystemErrorAndChangesNothing) {
  ASSERT_TRUE(store_set(*store, "creator-functions-p", 1));
  // A folder where the temporary must go makes the write fail even for root.
  stdfs::create_directories(dir / "profiles" / "p.json.tmp" / "x");
  // The system error must name the file it concerns. The new value must not stay in memory either,
  // or reads would show 7 until the next start while the disk holds 1.
  auto r = store_set(*store, "creator-functions-p", 7);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("p.json.tmp"), std::string::npos) << r.error();
  EXPECT_EQ(store_get(*store, "creator-functions-p"), json(1));
  ASSERT_FALSE(store_delete(*store, "creator-functions-p"));
  EXPECT_EQ(store_get(*store, "creator-functions-p"), json(1));
  stdfs::remove_all(dir / "profiles" / "p.json.tmp");
  // The next change of the file writes what was on disk, not what failed.
  ASSERT_TRUE(store_set(*store, "table-prefs-p", 8));
  // Both members share one file, so this write carries the old member along. Had the failed 7 been
  // left in memory, it would reach the disk here, unnoticed.
  EXPECT_EQ(on_disk(dir / "profiles" / "p.json"), json({{"creator-functions", 1}, {"table-prefs", 8}}));
}

TEST_F(StoreTest, WritesWhereTheFileSystemHasNoHardLinks) {
  // Hard links are refused while this object lives, so the store has to find another way to make
  // its backup.
  test::NoHardLinks no_links;
  ASSERT_TRUE(store_set(*store, "k", 1));
  auto second = store_set(*store, "k", 2);
  ASSERT_TRUE(second) << second.error();
  // Shows that a link was really tried; otherwise the test would pass without reaching the
  // fallback.
  EXPECT_GT(no_links.refused(), 0);
  EXPECT_EQ(on_disk(dir / "global.json"), json({{"k", 2}}));
  EXPECT_EQ(on_disk(dir / "global.json.bak"), json({{"k", 1}}));  // copied instead of linked
  EXPECT_EQ(store_get(*restart(), "k"), json(2));
}

// The new value matters more than its backup: a failure to make the ".bak" must not fail the
// change.
TEST_F(StoreTest, ABackupThatCannotBeMadeIsSkipped) {
  ASSERT_TRUE(store_set(*store, "k", 1));
  stdfs::create_directories(dir / "global.json.bak" / "x");  // neither replaced, linked nor copied over
  auto r = store_set(*store, "k", 2);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(on_disk(dir / "global.json"), json({{"k", 2}}));
  EXPECT_TRUE(stdfs::is_directory(dir / "global.json.bak"));
}

// Small limits, so that the edges are cheap to reach: a member of at most 64 bytes ("k": and the
// value's text), a file of at most 200 bytes, four levels in a file.
constexpr StoreLimits kSmall{.value_bytes = 64, .file_bytes = 200, .depth = 4};

// A string whose member under a one-letter name takes `bytes` bytes: "k": "x...x".
json member_of_size(std::size_t bytes) { return std::string(bytes - 7, 'x'); }

// Wraps 1 in the given number of arrays: nested(2) is [[1]]. In a file the outer object adds one
// level, so nested(3) just fits into four.
json nested(int levels) {
  json v = 1;
  for (int i = 0; i < levels; ++i) v = json::array({v});
  return v;
}

TEST_F(StoreTest, ChangesOutsideTheLimitsAreRefusedAndWhatIsWrittenReadsBack) {
  // A second store over the fixture's folder, with the small limits; the fixture's own store is
  // not used here.
  auto small = std::make_shared<AppStore>(dir, kSmall);
  struct Case {
    std::string what, key;
    json value;
    bool accepted;
  };
  // The rows build on each other and must keep their order: "a" stays at 64 bytes, "b" goes from a
  // nested value to 64 bytes, and then "c" fills the file to exactly 200. member_of_size(64) is 57
  // letters, since the name, colon, space and quotes take the other 7.
  for (const auto& c : std::vector<Case>{
           {"a member at the limit", "a", member_of_size(64), true},
           {"a member one byte over", "b", member_of_size(65), false},
           {"three levels, four in the file", "b", nested(3), true},
           {"four levels, five in the file", "b", nested(4), false},
           {"objects count as levels too", "b", json::parse(R"({"x": {"y": {"z": {}}}})"), false},
           // {"a":..64,"b":..64,"c":..58}: 1 + 186 + 3 * 3 + 2 + 2 = 200 bytes.
           {"a member that fills the file", "b", member_of_size(64), true},
           {"the file at its limit", "c", member_of_size(58), true},
           {"the file one byte over", "c", member_of_size(59), false},
           {"one more member", "d", nullptr, false},
       }) {
    const std::string before = slurp(dir / "global.json");
    // The key may already hold a value from an earlier row, and a refusal must leave that one in
    // place.
    auto previous = store_get(*small, c.key);
    auto r = store_set(*small, c.key, c.value);
    EXPECT_EQ(r.has_value(), c.accepted) << c.what;
    if (c.accepted) {
      // A new store has nothing in memory, so this proves that what was accepted can also be
      // loaded under the same limits.
      EXPECT_EQ(store_get(*std::make_shared<AppStore>(dir, kSmall), c.key), c.value) << c.what << ": not read back";
      continue;
    }
    EXPECT_TRUE(r.error().starts_with("store: ")) << c.what << ": " << r.error();
    EXPECT_EQ(store_get(*small, c.key), previous) << c.what;
    EXPECT_EQ(slurp(dir / "global.json"), before) << c.what;
  }
  EXPECT_EQ(slurp(dir / "global.json").size(), 200u);
  // Making room again works.
  ASSERT_TRUE(store_delete(*small, "a"));
  // Without "a" the file is 200 - 64 - 3 - 1 = 132 bytes: the member, its line break with indent,
  // and a comma are gone. The null member adds 9 + 3 + 1, which makes 145, so it now fits.
  EXPECT_TRUE(store_set(*small, "d", nullptr));
}

TEST(StoreFile, FilesOutsideTheLimitsAreUnreadable) {
  test::TempDir t;
  struct Case {
    std::string what, text;
    bool readable;
  };
  // The eight bytes are the braces, the quoted name, the colon and the value's two quotes. This
  // text has no spaces or line breaks, so the limit is seen to apply to the file as found.
  const std::string fill(200 - 8, 'x');  // {"k":"…"} of 200 bytes
  // The last row has an escaped quote inside its string. A depth count that took it for the end of
  // the string would go on to count brackets that are only text.
  for (const auto& c : std::vector<Case>{
           {"200 bytes", "{\"k\":\"" + fill + "\"}", true},
           {"201 bytes", "{\"k\":\"" + fill + "x\"}", false},
           {"four levels", R"({"k": [[{"x": 1}]]})", true},
           {"five levels", R"({"k": [[[{"x": 1}]]]})", false},
           {"brackets inside strings do not count", R"({"k": ["[[[[{{{{\"]"]})", true},
       }) {
    put(t.path() / "f.json", c.text);
    EXPECT_EQ(read_store_file(t.path() / "f.json", kSmall).has_value(), c.readable) << c.what;
  }
}

// The store's serialiser must agree with the JSON library's own dump with an indent of two. The
// inputs pick where two writers easily differ: empty containers, nested arrays, escapes, control
// characters, and the largest unsigned and smallest signed 64-bit numbers.
TEST(StoreFile, FormatIsTheSortedTwoSpaceDumpByteForByte) {
  for (const char* text : {
           R"({})",
           R"({"a": 1})",
           R"({"b": {"y": [1, 2.5, -3, 1e300, true, null], "x": {}}, "a": [], "c": [[{}], {"q": [[]]}]})",
           R"({"\n\"\\\u0001 key": "line\nbreak \"quoted\" \\ tab\t \u001f", "Z": "é ☃ 😀", "z": "", "\u00e9": 0})",
           R"({"k": 18446744073709551615, "m": -9223372036854775808, "f": 0.1})",
       }) {
    json content = json::parse(text);
    EXPECT_EQ(serialize_store_content(content).value(), content.dump(2)) << text;
  }
}

TEST_F(StoreTest, FileStaysByteForByteTheDumpOfItsContentThroughChanges) {
  // A plain model of what the file should hold. It goes through the same changes as the store, and
  // the whole file is compared with its dump after each of them.
  json expected = json::object();
  // A value sets the key and nullopt deletes it. An ASSERT in here leaves just the lambda, so
  // later steps still run after a failed one.
  auto step = [&](const std::string& key, std::optional<json> value) {
    if (value) {
      ASSERT_TRUE(store_set(*store, key, *value)) << key;
      expected[key] = *value;
    } else {
      ASSERT_TRUE(store_delete(*store, key)) << key;
      expected.erase(key);
    }
    EXPECT_EQ(slurp(dir / "global.json"), expected.dump(2)) << "after " << key;
  };
  step("m", json::parse(R"({"b": [1, {"c": null}], "a": "x"})"));
  step("a", 1);
  step("z", json::array());
  // Keys sort by their bytes: "M" comes before "a", and this one after "z". The steps thus insert
  // and remove at different places, where commas and line breaks have to be right.
  step("\xC3\xA9", "after every ASCII key");
  step("M", "between upper and lower case");
  step("m", "shorter now");
  step("a", std::nullopt);  // the first member
  step("\xC3\xA9", std::nullopt);  // the last member
  step("absent", std::nullopt);
  step("z", json::object());
  // With the last member gone the text must shrink to "{}", without a line break between the
  // braces.
  for (std::string key : {"m", "z", "M"}) step(key, std::nullopt);  // down to no member at all
  step("only", 1);
  step("only", std::nullopt);
  step("b", 1);
  step("a", 2);  // before the only one
  // A restart, whose first change serialises what it loaded.
  store = restart();
  step("n", 2);
}

TEST_F(StoreTest, UnreadableMainFileIsRecoveredFromBackupOnce) {
  // The contents are a cut-off object, an array, null, a number, an empty file and an object
  // behind a byte order mark. Parsing is not enough: the top level must be an object.
  for (std::string bad : {std::string("{\"k\": "), std::string("[]"), std::string("null"), std::string("5"),
                          std::string(""), std::string("\xEF\xBB\xBF{\"k\": 0}")}) {
    test::TempDir t;
    auto d = t.path() / "store";
    put(d / "profiles" / "p.json", bad);
    put(d / "profiles" / "p.json.bak", R"({"creator-functions": [1]})");
    // Nothing is loaded yet. Reading happens at the first store_get, which is why the log line
    // falls inside the capture below.
    auto s = new_app_store(t.path());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(store_get(*s, "creator-functions-p"), json::array({1})) << bad;
    // A second key of the same file is served from what was recovered, so it must not trigger
    // another recovery or another log line.
    EXPECT_EQ(store_get(*s, "table-prefs-p"), std::nullopt) << bad;
    std::string err = ::testing::internal::GetCapturedStderr();
    const std::string line = "[appstore] profiles/p.json: principal ilegível — recuperado do .bak";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    // The first and the last place of the line are the same when it was logged once.
    EXPECT_EQ(err.find(line), err.rfind(line)) << "logged more than once: " << err;
    // The main file is rewritten from the backup, which now holds the unreadable content.
    EXPECT_EQ(on_disk(d / "profiles" / "p.json"), json({{"creator-functions", {1}}})) << bad;
    // The unreadable bytes are kept rather than lost, but the good backup has moved to the main
    // file, so one copy of the data is left until the next change.
    EXPECT_EQ(slurp(d / "profiles" / "p.json.bak"), bad);
  }
}

TEST_F(StoreTest, MissingMainFileIsRecoveredFromBackup) {
  // The fixture's store already exists at this point; placing the file now works because loading
  // waits for the first access.
  put(dir / "global.json.bak", R"({"profiles": {"list": []}})");
  EXPECT_EQ(store_get(*store, "profiles"), json({{"list", json::array()}}));
  EXPECT_EQ(on_disk(dir / "global.json"), json({{"profiles", {{"list", json::array()}}}}));
  // There was no main file to put in its place, so the backup stays readable.
  EXPECT_TRUE(on_disk(dir / "global.json.bak"));
}

TEST_F(StoreTest, BothFilesUnreadableReadAsEmptyAndTheNextWriteReplacesThem) {
  put(dir / "global.json", "not json");
  put(dir / "global.json.bak", "[1]");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(store_get(*store, "k"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // A read that finds nothing usable leaves both files alone; replacing them is left to the next
  // change.
  EXPECT_EQ(slurp(dir / "global.json"), "not json");
  ASSERT_TRUE(store_set(*store, "k", 1));
  EXPECT_EQ(on_disk(dir / "global.json"), json({{"k", 1}}));
  // The old main file becomes the backup as raw bytes, without being checked, and the earlier
  // backup "[1]" is gone.
  EXPECT_EQ(slurp(dir / "global.json.bak"), "not json");
}

TEST_F(StoreTest, AfterTheFirstAccessReadsComeFromMemory) {
  ASSERT_TRUE(store_set(*store, "k", 1));
  // Changes the file behind the store's back. While a store is running its memory counts, so an
  // edit from outside is not seen.
  put(dir / "global.json", R"({"k": 99})");
  EXPECT_EQ(store_get(*store, "k"), json(1));
}

TEST_F(StoreTest, MigrationSplitsTheOlderFileOnceAndRenamesIt) {
  put(data / "brimo-data.json", R"({
    "profiles": {"list": [{"id": "p1", "game": "minecraft"}], "activeId": "p1"},
    "settings-rcon": {"port": 25575},
    "creator-functions-p1": [{"id": "f"}],
    "widget-prefs-p2": {"w": true},
    "creator-functions-a.b": 3
  })");
  // The members are routed like ordinary keys: "creator-functions-p1" becomes a member of
  // profiles/p1.json, while "creator-functions-a.b" stays global because of its dot. The older
  // file is renamed, not deleted, so its content remains available.
  ASSERT_TRUE(migrate_legacy_store(*store, data / "brimo-data.json"));
  EXPECT_FALSE(stdfs::exists(data / "brimo-data.json"));
  EXPECT_TRUE(stdfs::exists(data / "brimo-data.json.migrated"));
  EXPECT_EQ(on_disk(dir / "global.json"),
            json::parse(R"({"profiles": {"list": [{"id": "p1", "game": "minecraft"}], "activeId": "p1"},
                            "settings-rcon": {"port": 25575}, "creator-functions-a.b": 3})"));
  EXPECT_EQ(on_disk(dir / "profiles" / "p1.json"), json::parse(R"({"creator-functions": [{"id": "f"}]})"));
  EXPECT_EQ(on_disk(dir / "profiles" / "p2.json"), json::parse(R"({"widget-prefs": {"w": true}})"));
  EXPECT_EQ(store_get(*store, "widget-prefs-p2"), json({{"w", true}}));
  EXPECT_EQ(active_profile_game(*store), "minecraft");

  // The next start finds "global.json" and migrates nothing, even with an older file back in place.
  put(data / "brimo-data.json", R"({"settings-rcon": "old"})");
  auto again = restart();
  // The existing global file decides, not the absence of an older one; otherwise the stale "old"
  // would overwrite newer settings.
  EXPECT_FALSE(migrate_legacy_store(*again, data / "brimo-data.json"));
  EXPECT_TRUE(stdfs::exists(data / "brimo-data.json"));
  EXPECT_EQ(store_get(*again, "settings-rcon"), json({{"port", 25575}}));
}

TEST_F(StoreTest, MigrationWithoutGlobalKeysStillWritesGlobalFile) {
  put(data / "brimo-data.json", R"({"table-prefs-p": {"x": 1}})");
  ASSERT_TRUE(migrate_legacy_store(*store, data / "brimo-data.json"));
  // The global file marks the migration as done, so it must be written even when no member belongs
  // in it.
  EXPECT_EQ(slurp(dir / "global.json"), "{}");
  // The renamed file still has usable content, so the refusal can come from nothing but the global
  // file.
  EXPECT_FALSE(migrate_legacy_store(*restart(), data / "brimo-data.json.migrated"));
}

TEST_F(StoreTest, NothingToMigrate) {
  // No older file, valid JSON that is no object, and broken JSON: in each case nothing is written
  // and nothing renamed, so the older file stays where it was.
  for (std::string legacy : {std::string("<none>"), std::string("[1, 2]"), std::string("{broken")}) {
    test::TempDir t;
    if (legacy != "<none>") put(t.path() / "brimo-data.json", legacy);
    auto s = new_app_store(t.path());
    EXPECT_FALSE(migrate_legacy_store(*s, t.path() / "brimo-data.json")) << legacy;
    EXPECT_FALSE(stdfs::exists(t.path() / "store" / "global.json")) << legacy;
    EXPECT_FALSE(stdfs::exists(t.path() / "brimo-data.json.migrated")) << legacy;
  }
}

TEST_F(StoreTest, DeleteProfileStoreRefusesIdsThatAreNotPlainAndTouchesNothing) {
  put(dir / "profiles" / "a.json", "{}");
  put(dir / "global.json", R"({"k": 1})");
  put(data / "outside.json", "{}");
  // The id becomes part of a file name, so it is checked before the disk is touched. "a.json" is
  // refused although that file exists, because a dot is not allowed in an id.
  for (std::string id : {"", "a/b", "..", "../outside", "a.json", "x y", "\xC3\xA9", "../store/global"}) {
    auto r = delete_profile_store(*store, id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), kInvalidProfileIdText) << id;
  }
  EXPECT_TRUE(stdfs::exists(dir / "profiles" / "a.json"));
  EXPECT_TRUE(stdfs::exists(dir / "global.json"));
  EXPECT_TRUE(stdfs::exists(data / "outside.json"));
}

TEST_F(StoreTest, DeleteProfileStoreRemovesFileAndCompanionsAndForgetsTheCache) {
  ASSERT_TRUE(store_set(*store, "creator-functions-p", 1));
  ASSERT_TRUE(store_set(*store, "table-prefs-p", 2));
  // Looks like the remains of an interrupted write, which deletion has to clear as well.
  put(dir / "profiles" / "p.json.tmp", "partial");
  ASSERT_TRUE(delete_profile_store(*store, "p"));
  for (auto name : {"p.json", "p.json.bak", "p.json.tmp"}) EXPECT_FALSE(stdfs::exists(dir / "profiles" / name)) << name;
  // Both the files and the loaded copy must go; with the copy left in memory, the next write would
  // bring the deleted profile back.
  EXPECT_FALSE(store_get(*store, "creator-functions-p"));
  // A later write starts from nothing: the deleted keys do not come back.
  ASSERT_TRUE(store_set(*store, "widget-prefs-p", 3));
  EXPECT_EQ(on_disk(dir / "profiles" / "p.json"), json({{"widget-prefs", 3}}));
  // Deleting a profile without files succeeds, so the call can be repeated.
  EXPECT_TRUE(delete_profile_store(*store, "never-had-files"));
}

TEST_F(StoreTest, DeleteProfileStoreReportsAFileItCannotRemove) {
  ASSERT_TRUE(store_set(*store, "creator-functions-p", 1));
  // The folder has content, so removing it as a file or as an empty folder fails.
  stdfs::create_directories(dir / "profiles" / "p.json.bak" / "keep");  // unlink of a folder fails, also for root
  auto r = delete_profile_store(*store, "p");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("p.json.bak"), std::string::npos) << r.error();
  // Deletion is not undone on failure: the main file is gone although the call reports an error,
  // so a caller must not take an error to mean that nothing changed.
  EXPECT_FALSE(stdfs::exists(dir / "profiles" / "p.json"));
}

TEST_F(StoreTest, ActiveProfileGame) {
  struct Case {
    const char* profiles;
    std::optional<std::string> game;
  };
  // An "activeId" that is unknown, missing or not a string falls back to the first entry of the
  // list. The fallback looks no further: with 7 in first place there is no game, although the
  // second entry has one.
  for (const auto& c : std::vector<Case>{
           {R"({"list": [{"id": "a", "game": "x"}, {"id": "b", "game": "y"}], "activeId": "b"})", "y"},
           {R"({"list": [{"id": "a", "game": "x"}, {"id": "b", "game": "y"}], "activeId": "zzz"})", "x"},
           {R"({"list": [{"id": "a", "game": "x"}, {"id": "b", "game": "y"}]})", "x"},
           {R"({"list": [{"id": "a", "game": "x"}, {"id": "b", "game": "y"}], "activeId": 5})", "x"},
           {R"({"list": [], "activeId": "a"})", std::nullopt},
           {R"({"list": [{"id": "a", "game": 3}], "activeId": "a"})", std::nullopt},
           {R"({"list": [7, {"id": "a", "game": "x"}], "activeId": "q"})", std::nullopt},
           {R"({"list": {"id": "a"}})", std::nullopt},
           {R"("text")", std::nullopt},
       }) {
    ASSERT_TRUE(store_set(*store, "profiles", json::parse(c.profiles)));
    EXPECT_EQ(active_profile_game(*store), c.game) << c.profiles;
  }
  ASSERT_TRUE(store_delete(*store, "profiles"));
  EXPECT_EQ(active_profile_game(*store), std::nullopt);
}

// Four threads write different members of one file. Each change rewrites the whole file, so
// changing it and writing it must be one step under a lock; otherwise one thread would put back
// another's older value.
TEST_F(StoreTest, ConcurrentWritersOfOneFileLoseNoUpdate) {
  constexpr int kRounds = 150;
  const std::vector<std::string> keys = {"creator-functions-p", "table-prefs-p", "widget-prefs-p", "gta-text-style-p"};
  std::vector<std::thread> writers;
  // Collected in an atomic and asserted after the joins, since an ASSERT inside a thread would
  // leave just that thread's function.
  std::atomic<bool> failed{false};
  for (const auto& key : keys)
    writers.emplace_back([&, key] {
      for (int i = 1; i <= kRounds; ++i)
        if (!store_set(*store, key, i)) failed = true;
    });
  // Deletes an unrelated profile meanwhile, to check that work on one file does not disturb
  // another.
  std::thread deleter([&] {
    for (int i = 0; i < 20; ++i) (void)delete_profile_store(*store, "other");
  });
  for (auto& w : writers) w.join();
  deleter.join();
  ASSERT_FALSE(failed);
  auto file = on_disk(dir / "profiles" / "p.json");
  ASSERT_TRUE(file);
  // Each thread counts up from 1, so its last value must be 150. A restarted store reads the file,
  // so this checks the disk and not the shared memory.
  for (const auto& key : keys) EXPECT_EQ(store_get(*restart(), key), json(kRounds)) << key;
}

// A writer process killed at a random moment of its write loop leaves a complete value behind: the old
// one or the new one, never neither.
TEST_F(StoreTest, KilledWriterLeavesOldOrNewValue) {
  // The padding is also compared after the kill, which would show a value put together from two
  // writes.
  const std::string pad(256 * 1024, 'x');  // long writes make a kill in the middle of one likely
  std::uint64_t last_seen = 0;
  for (int round = 0; round < 12; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child builds its own store and loops until it is killed. It must not return from here,
      // or it would go on to run the rest of the test and clean up the folder that the parent is
      // using.
      auto s = new_app_store(data);
      auto start = store_get(*s, "creator-functions-p");
      // Counting goes on from the value on disk, so n grows across the rounds and a later n means
      // a later write.
      std::uint64_t n = start ? (*start)["n"].get<std::uint64_t>() : 0;
      for (;;) {
        ++n;
        json v = {{"n", n}, {"pad", pad}};
        (void)store_set(*s, "creator-functions-p", std::move(v));
        (void)store_set(*s, "settings-count", n);
      }
    }
    // An ASSERT below leaves the test at once; this keeps the child from writing on in the
    // background. The reaped flag stops it from signalling a process id that the system may have
    // given to someone else by then.
    struct KillOnExit {
      pid_t pid;
      bool reaped = false;
      ~KillOnExit() {
        if (reaped) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    } child{pid};
    // Let it run past at least one write of this round, then kill it at a varying moment. Every read
    // meanwhile sees a whole file.
    std::uint64_t seen_n = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      // Asked before the read, on purpose: a file that was there beforehand must be readable,
      // while one that appears between the two calls is no failure.
      bool existed = stdfs::exists(dir / "profiles" / "p.json");
      auto seen = on_disk(dir / "profiles" / "p.json");
      if (existed) {
        ASSERT_TRUE(seen) << "a reader saw a torn file";
      }
      if (seen) seen_n = (*seen)["creator-functions"]["n"].get<std::uint64_t>();
      // Waits for a write of this round, not one left from the last, and for the global file, so
      // that the count checked at the end of the round exists.
      if (seen_n > last_seen && on_disk(dir / "global.json")) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The delay grows from 500 microseconds in round 0 to 19200 in round 11, so the kills hit
    // different points of the write loop.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 1700 * round));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    child.reaped = true;
    // kill also succeeds on a child that has ended but was not waited for, so the status has to
    // confirm that the signal ended it.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto after = restart();
    auto v = store_get(*after, "creator-functions-p");
    ASSERT_TRUE(v) << "round " << round;
    ASSERT_TRUE((*v)["n"].is_number_unsigned());
    EXPECT_EQ((*v)["pad"], pad);
    std::uint64_t n = (*v)["n"].get<std::uint64_t>();
    // A value that was once seen on disk must not be lost: the kill may leave a newer n, but not
    // an older one.
    EXPECT_GE(n, seen_n) << "round " << round;
    EXPECT_TRUE(store_get(*after, "settings-count")) << "round " << round;
    last_seen = n;
  }
}

}  // namespace
}  // namespace brimo
