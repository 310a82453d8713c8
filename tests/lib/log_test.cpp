/*
 * Drives the logger end to end, with real files in a temporary folder that each test gets for
 * itself. Tests install targets, log a few records and read the file back at once, so they depend
 * on a record being on disk when the logging call returns. The installed logger is shared by the
 * whole process, so the fixture uninstalls it after each test. Only the line layout test passes in
 * a fixed time; elsewhere the stamps are matched by shape or by length.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lib/log.hpp"

namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as an empty string, so a failed write shows up
// as a failed text check.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart. The folder is only cleared here, not
    // created: a test that writes into it first creates it itself.
    dir_ = fs::temp_directory_path() /
           ("brenvik-log-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override {
    // Uninstalling comes first, so that no installed target still points into the folder being
    // deleted.
    lib::log::uninstall();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(LogTest, LineLayoutIsUtcWithBracketedGroups) {
  // 2025-03-01 09:04:05 UTC
  const auto t = std::chrono::system_clock::from_time_t(1740819845);
  // Los Angeles is eight hours behind UTC on this date, so a layout using local time would print
  // 01:04:05 and fail.
  setenv("TZ", "America/Los_Angeles", 1);
  tzset();
  EXPECT_EQ(lib::log::format_line(t, "brenvik_lib::scanner", lib::log::Level::Warn, "[scan] x"),
            "[2025-03-01][09:04:05][brenvik_lib::scanner][WARN] [scan] x");
  unsetenv("TZ");
  tzset();
}

TEST_F(LogTest, TargetsReceiveRecordsInOrderAndDebugIsDropped) {
  std::vector<std::pair<std::string, lib::log::Level>> page;
  const auto file = dir_ / "logs" / "Brenvik.log";
  lib::log::install({lib::log::keep_one_file_target(file.string()),
                     lib::log::callback_target([&](const std::string& line, lib::log::Level l) {
                       // The file target comes first: the record is already on disk.
                       EXPECT_NE(slurp(file).find(line), std::string::npos);
                       page.emplace_back(line, l);
                     })},
                    lib::log::Level::Info);
  lib::log::info("brenvik_lib", "Brenvik v{} starting", "0.5.0");
  lib::log::debug("brenvik_lib", "hidden {}", 1);
  lib::log::write(lib::log::Level::Trace, "brenvik_lib", "hidden too");
  lib::log::error("brenvik_lib::cleanup", "[trash] failed: {}", "x");

  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[1].second, lib::log::Level::Error);
  // regex_match must cover the whole string, so this also shows that the callback gets the line
  // without the newline the file has.
  const std::regex line(
      R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[brenvik_lib\]\[INFO\] Brenvik v0\.5\.0 starting)");
  EXPECT_TRUE(std::regex_match(page[0].first, line)) << page[0].first;
  const auto text = slurp(file);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_NE(text.find("[brenvik_lib::cleanup][ERROR] [trash] failed: x\n"), std::string::npos);
}

TEST_F(LogTest, OversizedFileIsBegunAnewAtOpening) {
  fs::create_directories(dir_);
  const auto file = dir_ / "Brenvik.log";
  std::ofstream(file) << std::string(100, 'x');
  // The 100 old bytes already fill the limit of 100, so nothing more fits behind them.
  lib::log::install({lib::log::keep_one_file_target(file.string(), 100)});
  lib::log::info("t", "first");
  const auto text = slurp(file);
  EXPECT_EQ(text.find('x'), std::string::npos);
  EXPECT_NE(text.find("first"), std::string::npos);
}

TEST_F(LogTest, KeepOneRotation) {
  fs::create_directories(dir_);
  const auto file = dir_ / "Brenvik.log";
  // Each record is 34 bytes: "[YYYY-MM-DD][HH:MM:SS][t][INFO] " is 32, plus "m" and "\n".
  const std::uint64_t record = 34;
  lib::log::install({lib::log::keep_one_file_target(file.string(), 3 * record)});
  for (int i = 0; i < 3; ++i) lib::log::info("t", "{}", i);
  EXPECT_EQ(fs::file_size(file), 3 * record) << "exactly at the limit is still allowed";
  // Three records fill 102 bytes; a fourth would make 136, so the file restarts and the old
  // records are dropped, not renamed.
  lib::log::info("t", "3");
  EXPECT_EQ(fs::file_size(file), record) << "the next record starts a new file";
  EXPECT_NE(slurp(file).find("] 3\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "Brenvik.log.1"));

  // A record larger than the limit goes whole into an empty file.
  lib::log::info("t", "{}", std::string(200, 'y'));
  // This record takes 32 + 200 + 1 = 233 bytes. The single newline below shows that record "3" is
  // gone and the long one was not split.
  EXPECT_GT(fs::file_size(file), 3 * record);
  const auto big = slurp(file);
  EXPECT_EQ(std::count(big.begin(), big.end(), '\n'), 1);
}

TEST_F(LogTest, UnwritableFolderFailsInstallation) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "file") << "x";
  // A regular file stands where a parent folder is needed, which fails for every user, even one
  // whom permission bits would not stop.
  EXPECT_THROW(lib::log::keep_one_file_target((dir_ / "file" / "logs" / "Brenvik.log").string()),
               std::runtime_error);
}

TEST_F(LogTest, NothingIsWrittenWithoutInstallation) {
  EXPECT_FALSE(lib::log::enabled(lib::log::Level::Error));
  lib::log::info("t", "goes nowhere");
}

}  // namespace
