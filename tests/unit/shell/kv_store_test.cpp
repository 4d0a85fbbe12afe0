/*
 * Drives the key-value store through real files in a temporary folder and checks both what a call
 * returns and what lies on disk. The usual path is open, then set or erase, then a second open of
 * the same file to see what was kept. Refused input must leave the earlier content as it was, byte
 * for byte. The last test covers the registry, which hands out stores by folder and file name.
 */
#include "shell/kv_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <sys/types.h>

#include "core/fs.hpp"
#include "support/test_app.hpp"

namespace brimo::shell {
namespace {

TEST(KvStore, ChangesAreOnDiskAtOnce) {
  test::TempDir dir;
  auto file = dir.path() / "brimo-auth.json";
  {
    // The block drops this handle before the file is opened again, so the values have to come from
    // disk.
    auto s = KvStore::open(file);
    ASSERT_TRUE(s);
    ASSERT_TRUE((*s)->set("session", {{"accessToken", "t"}}));
    ASSERT_TRUE((*s)->set("other", 1));
    ASSERT_TRUE((*s)->erase("other"));
  }
  auto again = KvStore::open(file);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->keys(), std::vector<std::string>{"session"});
  EXPECT_EQ((*again)->get("session"), json({{"accessToken", "t"}}));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(KvStore, ABrokenFileIsAnErrorAndStaysAsItIs) {
  test::TempDir dir;
  auto file = dir.path() / "store.json";
  // One text that does not parse, and one that is valid JSON but not an object.
  for (const char* content : {"{broken", "[1,2]"}) {
    std::ofstream(file, std::ios::trunc) << content;
    EXPECT_FALSE(KvStore::open(file)) << content;
    EXPECT_EQ(*fs::read_file(file), content);
  }
}

TEST(KvStore, RefusesWhatItCouldNotReadBack) {
  test::TempDir dir;
  auto file = dir.path() / "store.json";
  auto s = KvStore::open(file);
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->set("kept", "v"));
  const std::string before = *fs::read_file(file);
  // Each under the value bound; together past the file bound once indented.
  const json big(std::string(kMaxKvValueBytes - 16, 'x'));
  // A value may have one level less than a file, because the file's outer object takes one: 64
  // levels are refused and deep[0], with 63, is accepted.
  json deep = json::array();
  for (std::size_t i = 1; i < kMaxKvDepth; ++i) deep = json::array({deep});  // kMaxKvDepth levels
  struct Case {
    const char* what;
    std::string key;
    json value;
    const char* error;
  } cases[] = {
      {"a value past the bound", "big", json(std::string(kMaxKvValueBytes, 'x')), "larger than 4194304 bytes"},
      {"nested past the bound", "deep", deep, "nested deeper than 63 levels"},
  };
  for (const auto& c : cases) {
    auto r = (*s)->set(c.key, c.value);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
    EXPECT_FALSE((*s)->has(c.key)) << c.what;
    EXPECT_EQ(*fs::read_file(file), before) << c.what;
  }
  ASSERT_TRUE((*s)->set("deep", deep[0]));  // one level less fits
  int taken = 0;
  // Four values of 4194304 - 16 characters come to 16777152, which leaves 64 bytes under the file
  // bound. Their quotes, keys and indentation, together with the nested value already stored, need
  // more, so the fourth is refused.
  for (int i = 0; i < 8; ++i) {
    auto r = (*s)->set("big" + std::to_string(i), big);
    if (!r) {
      EXPECT_NE(r.error().find("would be larger than 16777216 bytes"), std::string::npos) << r.error();
      break;
    }
    ++taken;
  }
  EXPECT_EQ(taken, 3);
  // What was taken is there after a restart, every key of it.
  auto again = KvStore::open(file);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)->length(), 5u);
  EXPECT_EQ((*again)->get("kept"), json("v"));
  EXPECT_EQ((*again)->get("deep"), deep[0]);
}

TEST(KvStore, ReadsOnlyARegularFileOfItsOwn) {
  test::TempDir dir;
  auto secret = dir.path() / "secret.json";
  std::ofstream(secret) << R"({"refresh_token":"t"})";
  auto deep_file = dir.path() / "deep.json";
  // One object around 64 arrays makes 65 levels, one past the bound.
  std::ofstream(deep_file) << "{\"k\":" << std::string(kMaxKvDepth, '[') << std::string(kMaxKvDepth, ']') << "}";
  auto big_file = dir.path() / "big.json";
  std::ofstream(big_file) << "{\"k\":\"" << std::string(kMaxKvFileBytes, 'x') << "\"}";
  std::filesystem::create_symlink(secret, dir.path() / "symlink.json");
  // A hard link is a regular file by type; what gives it away is its link count of two.
  std::filesystem::create_hard_link(secret, dir.path() / "hardlink.json");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);  // opening it must not wait for a writer
  std::filesystem::create_directory(dir.path() / "folder.json");
  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"symlink.json", "is a link"},       {"hardlink.json", "is a link"},
      {"fifo.json", "not a regular file"}, {"folder.json", "not a regular file"},
      {"deep.json", "nested deeper than 64 levels"}, {"big.json", "larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    auto s = KvStore::open(dir.path() / c.name);
    ASSERT_FALSE(s) << c.name;
    EXPECT_NE(s.error().find(c.error), std::string::npos) << c.name << ": " << s.error();
  }
}

TEST(KvStoreRegistry, OneInstancePerFileAndOnlyPlainNames) {
  test::TempDir dir;
  KvStoreRegistry reg;
  auto a = reg.open(dir.path(), "a.json");
  auto b = reg.open(dir.path(), "a.json");
  ASSERT_TRUE(a && b);
  // The same address means that both callers work on one set of values and cannot overwrite each
  // other's changes from separate copies.
  EXPECT_EQ(a->get(), b->get());
  for (const char* bad : {"../escape.json", "sub/a.json", "", ".."}) EXPECT_FALSE(reg.open(dir.path(), bad)) << bad;
}

}  // namespace
}  // namespace brimo::shell
