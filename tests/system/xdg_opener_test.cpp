#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures.hpp"
#include "lib/xdg_opener.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;

// A stand-in opener that records its arguments and exits with a chosen status.
std::string fake_opener(const TempDir& t, int status) {
  const std::string path = t / ("fake-open-" + std::to_string(status));
  write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"" + t.path() +
                       "/args\"\nexit " + std::to_string(status) + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(XdgOpener, PassesThePathAsOneArgument) {
  TempDir t;
  lib::XdgOpener opener(fake_opener(t, 0));
  EXPECT_EQ(opener.open("/home/u/My Logs; rm -rf ~"), std::nullopt);
  EXPECT_EQ(read_file(t / "args"), "[/home/u/My Logs; rm -rf ~]");
}

TEST(XdgOpener, FailuresBecomeTexts) {
  TempDir t;
  struct Case {
    int status;
    std::string error;
  };
  const Case cases[] = {{2, "/x does not exist"},
                        {3, "no application to open it is installed"},
                        {4, "the application that opens it failed"}};
  for (const auto& c : cases) {
    const std::string program = fake_opener(t, c.status);
    EXPECT_EQ(lib::XdgOpener(program).open("/x"), c.error) << c.status;
  }
  EXPECT_EQ(lib::XdgOpener(fake_opener(t, 1)).open("/x"),
            t / "fake-open-1" + " exited with status 1");
  EXPECT_EQ(lib::XdgOpener("brenvik-no-such-opener").open("/x"),
            "cannot start brenvik-no-such-opener: No such file or directory (os error 2)");
  // Would be read as an option; the program is not even started.
  fs::remove(t / "args");
  EXPECT_EQ(lib::XdgOpener(fake_opener(t, 0)).open("--help"),
            t / "fake-open-0" + " cannot open \"--help\"");
  EXPECT_FALSE(fixtures::exists(t / "args"));
}

}  // namespace
