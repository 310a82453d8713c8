#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/log_lines.hpp"
#include "fixtures.hpp"
#include "lib/xdg_opener.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;
using test_common::LogLines;

// A stand-in opener that records its arguments and exits with a chosen status.
std::string fake_opener(const TempDir& t, int status) {
  const std::string path = t / ("fake-open-" + std::to_string(status));
  write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"" + t.path() +
                       "/args\"\nexit " + std::to_string(status) + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Waits (up to a minute) until the condition holds; false if it never does.
template <typename F>
bool wait_for(F ready) {
  for (int i = 0; i < 6000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(XdgOpener, PassesThePathAsOneArgument) {
  TempDir t;
  lib::XdgOpener opener(fake_opener(t, 0));
  EXPECT_EQ(opener.open("/home/u/My Logs; rm -rf ~"), std::nullopt);
  ASSERT_TRUE(
      wait_for([&] { return read_file(t / "args").value_or("").find(']') != std::string::npos; }));
  EXPECT_EQ(read_file(t / "args"), "[/home/u/My Logs; rm -rf ~]");
}

// An opener that stays in the foreground until the test lets it go: open()
// has already answered while it runs, and it is reaped once it ends.
TEST(XdgOpener, DoesNotWaitForTheOpenerAndReapsIt) {
  TempDir t;
  const std::string program = t / "foreground-open";
  write_file(program, "#!/bin/sh\necho $$ > \"" + t.path() + "/pid\"\nwhile [ ! -e \"" + t.path() +
                          "/release\" ]; do sleep 0.02; done\n");
  fs::permissions(program, fs::perms::owner_all);
  EXPECT_EQ(lib::XdgOpener(program).open("/x"), std::nullopt);
  ASSERT_TRUE(
      wait_for([&] { return read_file(t / "pid").value_or("").find('\n') != std::string::npos; }));
  const pid_t pid = std::stoi(*read_file(t / "pid"));
  EXPECT_EQ(::kill(pid, 0), 0);  // still running
  write_file(t / "release", "");
  EXPECT_TRUE(wait_for([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
}

TEST(XdgOpener, FailuresToStartAreRepliedAndLaterFailuresLogged) {
  TempDir t;
  LogLines log;
  struct Case {
    int status;
    std::string logged;
  };
  const Case cases[] = {{2, "/x does not exist"},
                        {3, "no application to open it is installed"},
                        {4, "the application that opens it failed"},
                        {1, t / "fake-open-1" + " exited with status 1"}};
  for (const auto& c : cases) {
    const std::string program = fake_opener(t, c.status);
    EXPECT_EQ(lib::XdgOpener(program).open("/x"), std::nullopt) << c.status;
    EXPECT_TRUE(wait_for([&] { return log.has(program + " /x: " + c.logged); })) << c.status;
  }
  EXPECT_EQ(lib::XdgOpener("brenvik-no-such-opener").open("/x"),
            "cannot start brenvik-no-such-opener: No such file or directory (os error 2)");
  // Would be read as an option; the program is not even started.
  fs::remove(t / "args");
  EXPECT_EQ(lib::XdgOpener(fake_opener(t, 0)).open("--help"),
            t / "fake-open-0" + " cannot open \"--help\"");
  EXPECT_FALSE(fixtures::exists(t / "args"));
}

}  // namespace
