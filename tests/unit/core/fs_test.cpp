/*
 * Checks the file helpers on a temporary folder: a write that replaces its target whole or not at
 * all, a read with a size limit, and the test for names that stay inside their folder.
 */
#include "core/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_app.hpp"

namespace brimo::fs {
namespace {

TEST(AtomicWrite, ReplacesKeepsBackupAndLeavesNoTemporary) {
  test::TempDir dir;
  auto target = dir.path() / "global.json";
  ASSERT_TRUE(write_atomic(target, "one"));
  ASSERT_TRUE(write_atomic(target, "two", WriteOptions{.mode = 0600, .keep_backup = true}));
  EXPECT_EQ(read_file(target).value(), "two");
  // The backup holds the content from before the second write.
  EXPECT_EQ(read_file(dir.path() / "global.json.bak").value(), "one");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
  // The target and its backup; a temporary file left behind would be a third.
  EXPECT_EQ(files, 2u);
}

TEST(AtomicWrite, FailureLeavesTargetUntouched) {
  test::TempDir dir;
  auto target = dir.path() / "missing-folder" / "x.json";
  EXPECT_FALSE(write_atomic(target, "x"));
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(ReadFile, RefusesOversizedFiles) {
  test::TempDir dir;
  ASSERT_TRUE(write_atomic(dir.path() / "f", std::string(100, 'a')));
  // The limit is inclusive: 100 bytes pass at 100 and fail at 99.
  EXPECT_TRUE(read_file(dir.path() / "f", 100));
  EXPECT_FALSE(read_file(dir.path() / "f", 99));
}

TEST(PlainFileName, Cases) {
  // The explicit length keeps the zero byte; without it the name would be a plain "a".
  for (auto [name, ok] : std::vector<std::pair<std::string, bool>>{
           {"abc", true}, {"p-1_x.json", true}, {"", false}, {".", false}, {"..", false}, {"a/b", false},
           {"a\\b", false}, {std::string("a\0b", 3), false}})
    EXPECT_EQ(is_plain_file_name(name), ok) << name;
}

}  // namespace
}  // namespace brimo::fs
