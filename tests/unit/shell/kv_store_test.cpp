#include "shell/kv_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "core/fs.hpp"
#include "support/test_app.hpp"

namespace brimo::shell {
namespace {

TEST(KvStore, ChangesAreOnDiskAtOnce) {
  test::TempDir dir;
  auto file = dir.path() / "brimo-auth.json";
  {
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
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(KvStore, ABrokenFileIsAnErrorAndStaysAsItIs) {
  test::TempDir dir;
  auto file = dir.path() / "store.json";
  for (const char* content : {"{broken", "[1,2]"}) {
    std::ofstream(file, std::ios::trunc) << content;
    EXPECT_FALSE(KvStore::open(file)) << content;
    EXPECT_EQ(*fs::read_file(file), content);
  }
}

TEST(KvStoreRegistry, OneInstancePerFileAndOnlyPlainNames) {
  test::TempDir dir;
  KvStoreRegistry reg;
  auto a = reg.open(dir.path(), "a.json");
  auto b = reg.open(dir.path(), "a.json");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  for (const char* bad : {"../escape.json", "sub/a.json", "", ".."}) EXPECT_FALSE(reg.open(dir.path(), bad)) << bad;
}

}  // namespace
}  // namespace brimo::shell
