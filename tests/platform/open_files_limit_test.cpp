/*
 * Lowers the process's soft limit on open files to 64, has it raised again, and checks that it
 * meets the unchanged hard limit.
 */
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/open_files_limit.hpp"

namespace {

TEST(OpenFilesLimit, SoftLimitIsRaisedToTheHardLimit) {
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  if (old.rlim_max < 64) GTEST_SKIP() << "the hard limit is too low to lower the soft one";
  struct rlimit low = old;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  EXPECT_EQ(platform::raise_open_files_limit(), std::nullopt);
  struct rlimit now;
  // Read before the old limits go back.
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(now.rlim_cur, old.rlim_max);
  EXPECT_EQ(now.rlim_max, old.rlim_max);
}

}  // namespace
