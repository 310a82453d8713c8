#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "common/scoped_env.hpp"
#include "common/temp_dir.hpp"
#include "fixtures.hpp"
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

// A limited run ends on time, with whatever the child started (which still
// holds the output open), and keeps only the bytes it was told to.
TEST(ProcessRunner, ATimeLimitEndsTheChildAndWhatItStarted) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    const char* script;
    bool timed_out;
    int signal;
    std::string out;
  };
  const Case cases[] = {
      {"a child that never ends", "echo started; exec sleep 60", true, SIGKILL, "started\n"},
      {"a child that leaves a sleeper on its output", "sleep 60 & echo left", false, 0, "left\n"},
      {"more output than kept", "head -c 100000 /dev/zero | tr '\\0' x", false, 0,
       std::string(1000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ProcessOptions options;
    options.time_limit = 1500ms;
    options.output_limit = 1000;
    const auto started = std::chrono::steady_clock::now();
    const auto r = platform::run_process({"sh", "-c", c.script}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // not the sleeper's minute
    ASSERT_TRUE(r.started());
    EXPECT_EQ(r.timed_out, c.timed_out);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.exited, !c.timed_out);
    EXPECT_EQ(r.out, c.out);
  }
}

// The process is ending: a limited child's group goes at once, long before
// its limit, and no other starts. In a child, as it lasts for the process.
TEST(ProcessRunner, EndingLimitedProcessesEndsTheirGroupsAndStartsNoMore) {
  using namespace std::chrono_literals;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test_common::TempDir dir;
  const std::string started = dir / "started";
  const auto ending = [&] {
    platform::ProcessOptions options;
    options.time_limit = 600s;
    platform::ProcessResult r;
    std::thread run([&] {
      r = platform::run_process({"sh", "-c", "sleep 600 & : > \"$0\"; wait", started}, options);
    });
    while (::access(started.c_str(), F_OK) != 0) ::usleep(1000);
    platform::end_limited_processes();
    run.join();
    const bool ended = r.started() && !r.timed_out && r.signal == SIGKILL;
    const auto next = platform::run_process({"true"}, options);
    std::exit(ended && next.start_error == ECANCELED ? 0 : 1);
  };
  EXPECT_EXIT(ending(), ::testing::ExitedWithCode(0), "");
}

TEST(ProcessRunner, AGivenEnvironmentIsTheWholeOne) {
  ::setenv("BRENVIK_RUNNER_PROBE", "ours", 1);
  platform::ProcessOptions options;
  options.environment = std::vector<std::string>{"ONLY=this"};
  EXPECT_EQ(platform::run_process({"/usr/bin/env"}, options).out, "ONLY=this\n");
  options.environment = std::vector<std::string>{};
  EXPECT_EQ(platform::run_process({"/usr/bin/env"}, options).out, "");
  EXPECT_NE(platform::run_process({"env"}).out.find("BRENVIK_RUNNER_PROBE=ours"),
            std::string::npos);
  ::unsetenv("BRENVIK_RUNNER_PROBE");
}

// A program is found in the system's own folders, never on PATH: a PATH
// entry may lie on a volume that does not answer.
TEST(ProcessRunner, ProgramsComeFromTheSystemFoldersNeverFromPath) {
  fixtures::TempDir t;
  const std::string own = t / "brenvik-path-only";
  fixtures::write_file(own, "#!/bin/sh\necho ran\n");
  std::filesystem::permissions(own, std::filesystem::perms::owner_all);
  test_common::ScopedEnv path("PATH", t.path());
  test_common::ScopedEnv dir("BRENVIK_TEST_PROGRAM_DIR", std::nullopt);
  EXPECT_EQ(platform::system_program("brenvik-path-only"), std::nullopt);
  EXPECT_EQ(platform::run_process({"brenvik-path-only"}).start_error, ENOENT);
  // sh is in a system folder although PATH no longer names one.
  const auto sh = platform::system_program("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_TRUE(sh->starts_with("/usr/") || sh->starts_with("/bin/") || sh->starts_with("/sbin/"))
      << *sh;
  EXPECT_TRUE(platform::run_process({"sh", "-c", "exit 0"}).succeeded());
  // A path is its own; a name with a NUL is nothing.
  EXPECT_EQ(platform::system_program(own), own);
  EXPECT_EQ(platform::run_process({own}).out, "ran\n");
  EXPECT_EQ(platform::system_program(std::string("sh\0x", 4)), std::nullopt);
}

}  // namespace
