#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/process_runner.hpp"

namespace {

TEST(ProcessRunner, ArgumentsReachTheProgramUntouched) {
  // Blanks, quotes and shell syntax stay inside their own argument.
  const auto r = platform::run_process({"printf", "%s|", "a b", "$(id)", "'q'", ";ls"});
  ASSERT_TRUE(r.started());
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.out, "a b|$(id)|'q'|;ls|");
}

TEST(ProcessRunner, ExitStatusOutputAndErrorAreKeptApart) {
  const auto r = platform::run_process(
      {"sh", "-c", "head -c 200000 /dev/zero; echo oops >&2; read x || exit 3", "ignored"});
  ASSERT_TRUE(r.started());
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 3);  // standard input is empty
  EXPECT_EQ(r.out.size(), 200000u);
  EXPECT_EQ(r.err, "oops\n");
}

TEST(ProcessRunner, MissingProgramIsNotStarted) {
  const auto r = platform::run_process({"brenvik-no-such-program-x"});
  EXPECT_FALSE(r.started());
  EXPECT_EQ(r.start_error, ENOENT);
  EXPECT_EQ(platform::run_process({}).start_error, EINVAL);
}

TEST(ProcessRunner, SignalIsReported) {
  const auto r = platform::run_process({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(r.started());
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, 15);
}

}  // namespace
