// The timed run and the program with the real scan engines, on a small tree.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cache/scan_cache.hpp"
#include "platform/bulk_reader.hpp"
#include "scanner/poltranemark.hpp"
#include "subprocess.hpp"
#include "test_files.hpp"

namespace poltrane_test {
namespace {

// root/{a, data (10,000 bytes), sub/{b, deeper/c}, hl -> sub/b, sl -> a}
struct Fixture {
  // Must stay above root: members are initialised in declaration order, and root is built from
  // tmp.
  TempDir tmp;
  std::string root = tmp / "root";
  std::uint64_t data_bytes = 0;

  Fixture() {
    write_text(root + "/a", "");
    write_text(root + "/data", std::string(10000, 'x'));
    write_text(root + "/sub/b", "");
    write_text(root + "/sub/deeper/c", "");
    // hl is a second name for the inode of sub/b, so this tree has five names of regular files but
    // four distinct ones.
    if (link((root + "/sub/b").c_str(), (root + "/hl").c_str()) != 0)
      throw std::runtime_error("link");
    if (symlink("a", (root + "/sl").c_str()) != 0) throw std::runtime_error("symlink");
    struct stat st;
    ::lstat((root + "/data").c_str(), &st);
    // st_blocks counts units of 512 bytes, so this is the allocated size, not the length. With
    // 4096-byte blocks, 10,000 bytes take three blocks: 24 units, or 12,288 bytes.
    data_bytes = static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
};

TEST(RealEngines, BothEnginesAgreeOnTheTree) {
  Fixture f;
  const auto parallel = scanner::run_poltranemark(f.root, 8, {}, "parallel");
  // The run returns either a result or an error text. The assertion has to end the test on an
  // error, because std::get for the other alternative throws.
  ASSERT_TRUE(std::holds_alternative<scanner::BenchmarkResult>(parallel))
      << std::get<std::string>(parallel);
  const auto& p = std::get<scanner::BenchmarkResult>(parallel);
  EXPECT_EQ(p.engine, "parallel");
  // The other files are empty, so the total must equal the allocation of data alone, with nothing
  // added for folders or the symbolic link.
  EXPECT_EQ(p.total_size, f.data_bytes);
  EXPECT_EQ(p.large_files_count, 0u);
  // A lower bound: a, data, sub/b, sub/deeper/c and hl make five, and counting sl would make six.
  // Likewise sub and sub/deeper make two folders before the root.
  EXPECT_GE(p.files_found, 5u);
  EXPECT_GE(p.dirs_found, 2u);
  EXPECT_NE(cache::find_valid(f.root), nullptr);  // stored, as a scan is

  if (!platform::supports_bulk_attrs(f.root)) GTEST_SKIP() << "no bulk reads on this volume";
  // A second run on the same root, cache not emptied: replaces the entry.
  const auto bulk = scanner::run_poltranemark(f.root, 8, {}, "bulk-attrs");
  ASSERT_TRUE(std::holds_alternative<scanner::BenchmarkResult>(bulk))
      << std::get<std::string>(bulk);
  const auto& b = std::get<scanner::BenchmarkResult>(bulk);
  EXPECT_EQ(b.engine, "bulk-attrs");
  // Compared with the first run, since the fixture gives just a lower bound for the file count.
  EXPECT_EQ(b.files_found, p.files_found);
  EXPECT_EQ(b.total_size, p.total_size);
}

TEST(RealEngines, BulkEngineRefusesAnotherFileSystem) {
  ASSERT_FALSE(platform::supports_bulk_attrs("/proc"));
  const auto out = scanner::run_poltranemark("/proc", 8, {}, "bulk-attrs");
  EXPECT_EQ(std::get<std::string>(out),
            "bulk-attrs is unsupported on this volume (expected apfs/hfs)");
  // A refused run must not leave a cache entry behind.
  EXPECT_EQ(cache::find_valid("/proc"), nullptr);
}

TEST(RealProgram, RunsAndReports) {
  Fixture f;
  // This lies beside the root folder, not in it, so it does not affect the totals. Its content
  // must come back as dataset_metadata.
  write_text(f.tmp / "root.tessaly-dataset.json", R"({"name": "fixture"})");
  const Outcome o = run_program(POLTRANE_BIN,
                                {"--root", f.root, "--engine", "parallel", "--cold-runs", "2",
                                 "--warm-runs", "3", "--output", f.tmp / "r.json"},
                                f.tmp.path());
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.err, "");

  const std::regex line(
      R"((cold|warm) run (\d): \d+ ms \| files \d+ \| dirs \d+ \| total (\d+) bytes \| post-walk \d+ ms)");
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = o.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(o.out.substr(at, end - at));
  }
  // Two cold runs, three warm runs and the closing line make six. The loop above drops text after
  // the last newline.
  ASSERT_EQ(lines.size(), 6u) << o.out;
  const char* expected[] = {"cold run 1", "cold run 2", "warm run 1", "warm run 2", "warm run 3"};
  for (int i = 0; i < 5; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
    // The first ten characters hold phase and run number; numbering restarts at 1 for the warm
    // phase.
    EXPECT_EQ(lines[i].substr(0, 10), expected[i]);
    EXPECT_EQ(m[3].str(), std::to_string(f.data_bytes));
  }
  EXPECT_EQ(lines[5], "report written to " + (f.tmp / "r.json"));

  const auto report = nlohmann::json::parse(read_text(f.tmp / "r.json"));
  EXPECT_EQ(report["dataset_metadata"], nlohmann::json({{"name", "fixture"}}));
  EXPECT_EQ(report["machine"]["fs_type"].get<std::string>().empty(), false);
  ASSERT_EQ(report["runs"].size(), 5u);
  std::vector<std::uint64_t> warm;
  for (const auto& run : report["runs"]) {
    EXPECT_EQ(run["result"]["engine"], "parallel");
    if (run["phase"] == "warm") warm.push_back(run["result"]["elapsed_ms"]);
  }
  // Timings vary, so the expected median comes from the report's own runs: the middle one of three
  // after sorting.
  std::sort(warm.begin(), warm.end());
  EXPECT_EQ(report["summary"]["warm"]["count"], 3);
  EXPECT_EQ(report["summary"]["warm"]["median_ms"], warm[1]);
  EXPECT_EQ(report["summary"]["cold"]["count"], 2);
}

}  // namespace
}  // namespace poltrane_test
