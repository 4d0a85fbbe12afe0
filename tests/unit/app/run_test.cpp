/*
 * Lowers the process's soft limit on open files, lets raise_open_files_limit lift it again, and
 * compares the kernel's own figure with the returned one.
 */
#include "app/run.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "support/open_files_limit.hpp"

namespace brimo {
namespace {

TEST(OpenFilesLimit, TheSoftLimitIsRaisedToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // The final check wants a value strictly above 256, which a hard limit of 256 or less could not
  // give.
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max <= 256) GTEST_SKIP() << "hard limit too low to lower";
  test::LoweredOpenFilesLimit lowered(256);
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  ASSERT_EQ(now.rlim_cur, 256u);

  auto raised = raise_open_files_limit();
  ASSERT_TRUE(raised) << raised.error();
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(*raised, now.rlim_cur);
  if (before.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(now.rlim_cur, before.rlim_max);
  }
  EXPECT_GT(now.rlim_cur, 256u);
  // Already at the hard limit: nothing changes.
  EXPECT_EQ(raise_open_files_limit().value(), now.rlim_cur);
}

}  // namespace
}  // namespace brimo
