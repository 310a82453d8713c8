// The program's steps with a recording run function: what each run receives,
// when the cache is emptied, and where the report goes.
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bench_main.hpp"
#include "test_files.hpp"

namespace poltrane {
namespace {

using poltrane_test::read_text;
using poltrane_test::TempDir;
using poltrane_test::write_text;
using ::testing::ElementsAre;

// Drives bench_main inside the test process with a recording environment in place of real scans,
// then checks the events, the captured streams and the report file. The run, clear and before
// callbacks append to one events vector, so their order can be asserted as a single sequence. The
// callbacks and stream pointers refer back to the Recorder, so it must outlive the bench_main call
// that uses them. A test can replace outcome to make a run fail; by default a run succeeds with 1
// ms.
struct Recorder {
  std::vector<std::string> events;
  std::ostringstream out, err;
  std::function<scanner::BenchmarkOutcome(int call)> outcome = [](int) {
    scanner::BenchmarkResult r;
    r.elapsed_ms = 1;
    return r;
  };

  BenchEnv env() {
    BenchEnv e;
    e.run = [this](const std::string& root, std::uint64_t depth,
                   const std::vector<std::string>& excludes, const std::string& engine) {
      std::string ev = "run " + root + " " + std::to_string(depth) + " " + engine;
      // Excludes keep their order and gain " -" in front, so "/b" is recorded as " -/b" and "--a"
      // as " ---a".
      for (const auto& x : excludes) ev += " -" + x;
      events.push_back(ev);
      // The number passed on counts all events so far, this run included: after "before" and
      // "clear" the first run gets 3.
      return outcome(static_cast<int>(events.size()));
    };
    e.clear_cache = [this] { events.push_back("clear"); };
    e.before_runs = [this] { events.push_back("before"); };
    // A fixed time makes the default report name predictable, as the 1700000000 prefix in the
    // expected names shows.
    e.unix_seconds = [] { return std::uint64_t{1700000000}; };
    e.machine = [](const std::string&) { return MachineInfo{"os", "arch", 4, "fs"}; };
    e.out = &out;
    e.err = &err;
    return e;
  }
};

TEST(BenchMain, ColdRunsEmptyTheCacheFirstWarmRunsDoNot) {
  TempDir t;
  std::filesystem::create_directories(t / "root");
  Recorder rec;
  const int code = bench_main({"--root", t / "root", "--cold-runs", "2", "--warm-runs", "2",
                               "--engine", "parallel", "--output", t / "r.json"},
                              rec.env());
  EXPECT_EQ(code, 0) << rec.err.str();
  // The 8 is the depth a run receives when --tree-depth is not given.
  const std::string run = "run " + (t / "root") + " 8 parallel";
  // Two cold runs give two clear and run pairs, and the two warm runs follow with no clear between
  // them. "before" comes once, ahead of the first clear.
  EXPECT_THAT(rec.events, ElementsAre("before", "clear", run, "clear", run, run, run));
}

TEST(BenchMain, NothingIsPreparedWhenNothingRuns) {
  TempDir t;
  std::filesystem::create_directories(t / "root");
  // Three ways to end without a run: help, a root that does not exist, and both run counts at
  // zero. In none of them may the cache be cleared.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"},
           {"--root", t / "missing"},
           {"--root", t / "root", "--cold-runs", "0", "--warm-runs", "0", "--output", t / "r.json"},
       }) {
    Recorder rec;
    bench_main(args, rec.env());
    EXPECT_TRUE(rec.events.empty()) << ::testing::PrintToString(args);
  }
}

TEST(BenchMain, OptionsReachEveryRunAsTyped) {
  TempDir t;
  std::filesystem::create_directories(t / "root");
  Recorder rec;
  // Repeated options replace; --exclude adds; a value may begin with "--".
  const int code = bench_main(
      {"--engine",     "bulk-attrs", "--root",       t / "nope", "--root",      t / "root/",
       "--tree-depth", "+5",         "--tree-depth", "100",      "--exclude",   "/b",
       "--exclude",    "--a",        "--cold-runs",  "1",        "--warm-runs", "0",
       "--label",      "--root",     "--engine",     "--x",      "--output",    t / "r.json"},
      rec.env());
  ASSERT_EQ(code, 0) << rec.err.str();
  // The later --tree-depth and --engine values win, and the excludes arrive in the order typed.
  // The exit code of 0 also shows that "+5" is accepted as an integer, although 100 replaces it.
  EXPECT_THAT(rec.events,
              ElementsAre("before", "clear", "run " + (t / "root/") + " 100 --x -/b ---a"));
  const auto report = nlohmann::json::parse(read_text(t / "r.json"));
  EXPECT_EQ(report["label"], "--root");
  EXPECT_EQ(report["root"], t / "root/");  // as typed, not made canonical
  EXPECT_EQ(report["tree_depth"], 100);
  EXPECT_EQ(report["exclude_paths"], nlohmann::json::array({"/b", "--a"}));
}

TEST(BenchMain, AnExceptionFromARunIsAFailedRun) {
  TempDir t;
  std::filesystem::create_directories(t / "root");
  Recorder rec;
  // The return type must be spelled out: a body that only throws would be deduced as void, which
  // does not fit the outcome function.
  rec.outcome = [](int) -> scanner::BenchmarkOutcome { throw std::runtime_error("out of memory"); };
  EXPECT_EQ(bench_main({"--root", t / "root", "--output", t / "r.json"}, rec.env()), 1);
  EXPECT_EQ(rec.err.str(), "cold run failed: out of memory\n");
  EXPECT_FALSE(std::filesystem::exists(t / "r.json"));
}

TEST(BenchMain, DefaultReportPathAndBareFileName) {
  TempDir t;
  std::filesystem::create_directories(t / "root");
  // The working folder belongs to the whole process, so it is saved here and put back before the
  // temporary folder goes out of scope.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(t.path());
  {
    Recorder rec;
    EXPECT_EQ(bench_main({"--root", "root", "--engine", "../../escape", "--label", "a b",
                          "--cold-runs", "0", "--warm-runs", "0"},
                         rec.env()),
              0);
    // The space in the label and each of the six characters of "../../" become "_". With the "_"
    // that joins label and engine, seven stand before "escape", and the name can no longer climb
    // out of the folder.
    EXPECT_EQ(rec.out.str(), "report written to bench-results/1700000000_a_b_______escape.json\n");
  }
  {
    Recorder rec;
    EXPECT_EQ(bench_main({"--root", "root", "--output", "plain.json", "--cold-runs", "0",
                          "--warm-runs", "0"},
                         rec.env()),
              0);
    EXPECT_EQ(rec.out.str(), "report written to plain.json\n");
  }
  {
    Recorder rec;  // an empty output folder means the working folder
    EXPECT_EQ(
        bench_main({"--root", "root", "--output-dir", "", "--cold-runs", "0", "--warm-runs", "0"},
                   rec.env()),
        0);
    // Without --label and --engine the name uses "benchmark" and "bulk-attrs"; the hyphen is kept.
    EXPECT_EQ(rec.out.str(), "report written to 1700000000_benchmark_bulk-attrs.json\n");
  }
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(
      std::filesystem::is_regular_file(t / "bench-results/1700000000_a_b_______escape.json"));
  EXPECT_TRUE(std::filesystem::is_regular_file(t / "plain.json"));
  EXPECT_TRUE(std::filesystem::is_regular_file(t / "1700000000_benchmark_bulk-attrs.json"));
  // Nothing landed outside the working folder.
  EXPECT_FALSE(std::filesystem::exists(t.path() + "/../escape.json"));
}

TEST(BenchMain, ReplacesAnExistingReport) {
  TempDir t;
  std::filesystem::create_directories(t / "root");
  // The old content is far longer than a new report, so writing over it without cutting it off
  // would leave "x" characters behind and make the parse throw.
  write_text(t / "r.json", std::string(100000, 'x'));
  Recorder rec;
  ASSERT_EQ(
      bench_main({"--root", t / "root", "--output", t / "r.json", "--warm-runs", "0"}, rec.env()),
      0);
  EXPECT_NO_THROW(nlohmann::json::parse(read_text(t / "r.json")));
}

}  // namespace
}  // namespace poltrane
