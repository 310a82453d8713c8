/*
 * Checks how the system's name and version are read from os-release files, with made-up files in a
 * temporary folder. The files are tried in the order given, and the first that can be read
 * decides.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "platform/os_release.hpp"

namespace {

using fixtures::TempDir;
using fixtures::write_file;

TEST(OsRelease, NameAndVersionFromFakeFiles) {
  struct Case {
    const char* label;
    std::string text;
    std::optional<std::string> want;
  };
  // A later NAME replaces an earlier one, and an unquoted value with a blank is skipped as
  // malformed, so that case ends as "Real 3". An empty file still gives the default name, while
  // text that is not UTF-8 gives nothing.
  const Case cases[] = {
      {"debian",
       "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
       "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12"},
      {"unquoted and single quotes", "NAME=Fedora\nVERSION_ID='40'\n", "Fedora 40"},
      {"rolling release without version", "NAME=\"Arch Linux\"\nBUILD_ID=rolling\n", "Arch Linux"},
      {"no name: the format's default", "VERSION_ID=1.2\n", "Linux 1.2"},
      {"escapes, comments, CRLF and blanks",
       "# a comment\r\n\r\n  NAME=\"Say \\\"hi\\\" \\$x\"\r\nVERSION_ID=\" 7 \"\r\n",
       "Say \"hi\" $x 7"},
      {"malformed lines are skipped",
       "NAME=\"unterminated\nNAME=Good OS\nname=lower\nVERSION_ID=3\n=x\nNAME=Real\n", "Real 3"},
      {"empty file", "", "Linux"},
      {"not UTF-8", "NAME=\"Caf\xE9\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir t;
    write_file(t / "os-release", c.text);
    EXPECT_EQ(platform::os_name_and_version({t / "os-release"}), c.want) << c.label;
  }
}

TEST(OsRelease, FallsBackToTheSecondFileAndThenToNothing) {
  TempDir t;
  write_file(t / "usr-lib-os-release", "NAME=Second\nVERSION_ID=2\n");
  EXPECT_EQ(platform::os_name_and_version({t / "missing", t / "usr-lib-os-release"}), "Second 2");
  // The second entry is a folder, which cannot be read as a file. Unlike an empty file, it yields
  // no default name.
  EXPECT_EQ(platform::os_name_and_version({t / "missing", t.path()}), std::nullopt);
}

}  // namespace
