// Summary statistics, report file names and the report text.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report.hpp"

namespace poltrane {
namespace {

// Numbers the runs from 1 and keeps the order of ms, so unsorted input reaches phase_stats as
// given. Apart from elapsed_ms, the result keeps its defaults.
std::vector<BenchRun> runs_of(const std::string& phase, const std::vector<std::uint64_t>& ms) {
  std::vector<BenchRun> runs;
  for (std::size_t i = 0; i < ms.size(); ++i) {
    BenchRun r{phase, i + 1, {}};
    r.result.elapsed_ms = ms[i];
    runs.push_back(r);
  }
  return runs;
}

TEST(PhaseStats, MinMedianMax) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  struct Case {
    std::vector<std::uint64_t> ms;
    std::uint64_t min, median, max;
  };
  // The input need not be sorted: 10, 40, 20, 30 has the middle values 20 and 30, hence 25. For 10
  // and 15 the mean 12.5 becomes 12. Adding kMax and kMax - 2 directly would wrap around in 64
  // bits; the expected mean is kMax - 1.
  const Case cases[] = {
      {{10, 40, 20, 30}, 10, 25, 40},  // even count: mean of the middle two
      {{10, 20, 25}, 10, 20, 25},
      {{10, 15}, 10, 12, 15},  // rounded down
      {{7}, 7, 7, 7},
      {{3, 3, 1, 1}, 1, 2, 3},
      {{kMax, kMax - 2}, kMax - 2, kMax - 1, kMax},  // no overflow in the mean
      {{kMax, kMax}, kMax, kMax, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ms));
    const PhaseStats s = phase_stats(runs_of("warm", c.ms), "warm");
    EXPECT_EQ(s.count, c.ms.size());
    EXPECT_EQ(s.min_ms, c.min);
    EXPECT_EQ(s.median_ms, c.median);
    EXPECT_EQ(s.max_ms, c.max);
  }
}

TEST(PhaseStats, OnlyTheNamedPhaseCounts) {
  // If the cold runs leaked in, the five values would give a median of 30 and a maximum of 900
  // instead of 20 and 30.
  auto runs = runs_of("cold", {500, 900});
  const auto warm = runs_of("warm", {10, 20, 30});
  runs.insert(runs.end(), warm.begin(), warm.end());
  const PhaseStats w = phase_stats(runs, "warm");
  EXPECT_EQ(w.count, 3u);
  EXPECT_EQ(w.median_ms, 20u);
  EXPECT_EQ(w.max_ms, 30u);

  const PhaseStats none = phase_stats(runs_of("cold", {1}), "warm");
  EXPECT_EQ(none.count, 0u);
  // A phase without runs has no statistics, and the report shows them as null rather than 0.
  EXPECT_FALSE(none.min_ms || none.median_ms || none.max_ms);
}

TEST(ReportFileName, PartsAreSanitised) {
  struct Case {
    std::string label, engine, name;
  };
  // The name is time, label and engine joined by "_". ASCII letters, digits, "-" and "_" stay, and
  // each other code point in the cases becomes one "_". The accented case has four such code
  // points, which with the separator give five underscores. An empty label becomes "benchmark",
  // while an empty engine stays empty.
  const Case cases[] = {
      {"my run.x", "parallel", "1700000000_my_run_x_parallel.json"},
      {"", "bulk-attrs", "1700000000_benchmark_bulk-attrs.json"},
      {"a_b-C9", "parallel", "1700000000_a_b-C9_parallel.json"},
      // One "_" per code point, whatever its length in bytes.
      {"caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80", "parallel", "1700000000_caf_____parallel.json"},
      {"../../etc/passwd", "parallel", "1700000000_______etc_passwd_parallel.json"},
      // The engine cannot lead the report out of the output folder either.
      {"x", "../../../tmp/evil", "1700000000_x__________tmp_evil.json"},
      {"x", "", "1700000000_x_.json"},
      {"/", "/", "1700000000____.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " / " + c.engine);
    const std::string name = report_file_name(1700000000, c.label, c.engine);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(name.find('/'), std::string::npos);
  }
  EXPECT_EQ(sanitize_label(""), "benchmark");
  // The fallback is for an empty label, not for one that consists of underscores.
  EXPECT_EQ(sanitize_label("_"), "_");
}

TEST(RenderReport, EmptyRunsAndNullStatistics) {
  // Runs, excluded paths and dataset metadata keep their defaults, so this covers the empty form
  // of each.
  BenchReport r;
  r.label = "l";
  r.root = "r";
  r.engine = "e";
  r.machine = {"linux", "x86_64", 8, "ext4"};
  const std::string text = render_report(r);
  EXPECT_NE(text.find("\"exclude_paths\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"dataset_metadata\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"runs\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"cold\": {\n      \"count\": 0,\n      \"min_ms\": null,\n"
                      "      \"median_ms\": null,\n      \"max_ms\": null\n    }"),
            std::string::npos)
      << text;
  // The text ends at its last character, without a final newline.
  EXPECT_NE(text.back(), '\n');
}

}  // namespace
}  // namespace poltrane
