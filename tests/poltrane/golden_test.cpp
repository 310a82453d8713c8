// The whole report of a scripted benchmark, byte for byte, with the time
// stamp and the machine facts normalised. UPDATE_GOLDEN=1 rewrites the file.
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "subprocess.hpp"
#include "test_files.hpp"

namespace poltrane_test {
namespace {

// Runs the scripted program once from start to finish and compares the report it writes with a
// stored golden file. normalise() replaces the values that depend on the moment or the machine
// with constants, so everything else can be compared byte for byte. The time stamp has to be read
// from the raw report first, because the file name is checked against it.
std::string normalise(const std::string& report) {
  std::string s = report;
  s = std::regex_replace(s, std::regex(R"("timestamp_unix_secs": \d+)"),
                         R"("timestamp_unix_secs": 0)");
  s = std::regex_replace(s, std::regex(R"("os": "[^"]*")"), R"("os": "OS")");
  s = std::regex_replace(s, std::regex(R"("arch": "[^"]*")"), R"("arch": "ARCH")");
  s = std::regex_replace(s, std::regex(R"("logical_cores": \d+)"), R"("logical_cores": 0)");
  s = std::regex_replace(s, std::regex(R"("fs_type": "[^"]*")"), R"("fs_type": "FS")");
  return s;
}

TEST(GoldenReport, ScriptedRuns) {
  TempDir t;
  std::filesystem::create_directories(t / "data/set1/sub");
  // The content is picked for cases that are easy to alter on the way into the report: a repeated
  // key, unsorted keys, the largest unsigned 64-bit number, and "é" both escaped and plain.
  write_text(t / "data/set1.tessaly-dataset.json", R"({
    "name": "set1",
    "seed": 42,
    "counts": {"files": 1000000, "dirs": 100000, "dirs": 100001},
    "a_first": [3, -1, 2.5, 18446744073709551615, true, null, {}, []],
    "Zeta": "caf\u00e9 \"quoted\" tab\there",
    "nested": {"z": {"y": 1, "b": 2}, "a": "é"}
  })");
  // Relative paths with the temporary folder as working folder keep its changing name out of the
  // report. The six scripted items cover two cold runs, 120 and 80, and four warm ones.
  const Outcome o =
      run_program(POLTRANE_FAKE_BIN,
                  {"--root", "data/set1", "--engine", "parallel", "--label", "golden run",
                   "--output-dir", "results", "--exclude", "/x/y", "--exclude", "data/set1/sub",
                   "--cold-runs", "2", "--warm-runs", "4", "--tree-depth", "12"},
                  t.path(), {{"POLTRANE_FAKE_RUNS", "120,80,10,40,20,30"}});
  ASSERT_EQ(o.exit_code, 0) << o.err;

  std::vector<std::filesystem::path> written;
  for (const auto& e : std::filesystem::directory_iterator(t / "results")) {
    written.push_back(e.path());
  }
  ASSERT_EQ(written.size(), 1u);
  const std::string name = written[0].filename().string();
  const std::string report = read_text(written[0].string());

  // The file name carries the report's own time stamp.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex(R"("timestamp_unix_secs": (\d+))")));
  EXPECT_EQ(name, m[1].str() + "_golden_run_parallel.json");
  // The run lines come first in the output, so only the part from the last "report written to" is
  // compared.
  EXPECT_EQ(o.out.substr(o.out.rfind("report written to ")),
            "report written to results/" + name + "\n");

  const std::string golden_path = std::string(POLTRANE_TEST_DATA) + "/golden_report.json";
  const std::string actual = normalise(report);
  // Setting the variable to any value rewrites the file, and the comparison below then reads back
  // what was just written.
  if (std::getenv("UPDATE_GOLDEN") != nullptr) write_text(golden_path, actual);
  EXPECT_EQ(actual, read_text(golden_path));
}

}  // namespace
}  // namespace poltrane_test
