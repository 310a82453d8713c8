// The timed run with fake engines: which engine runs, what it receives, the
// scan lock and the cancel flag, and how the time is measured.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "cache/scan_cache.hpp"
#include "scanner/poltranemark.hpp"

namespace scanner {
namespace {

// Exercises run_poltranemark_with with fake engines, so the choice of engine, its inputs, the
// timing and the locking are checked without walking a disk. Fakes::set() builds engines that
// record a Call and then return what the replaceable result function gives. They point back to the
// Fakes object, which must outlive the set. The scan lock, the cancel flag and the clock are
// shared between tests, so a test that replaces the clock or holds the lock has to undo that
// before it ends.
struct Call {
  std::string engine, root;
  std::uint32_t depth = 0;
  std::vector<std::string> excludes;
  bool had_sink = false;
  bool cancel_flag_seen = true;
};

struct Fakes {
  std::vector<Call> calls;
  bool bulk_supported = true;
  std::function<walk::EngineResult()> result = [] {
    auto d = std::make_shared<cache::ScanData>();
    d->files_found = 11;
    d->dirs_found = 3;
    d->total_size = 4096;
    d->compute_dir_sizes_ms = 2;
    // Two entries here are what the result later reports as a large_files_count of 2.
    d->large_files = {{"big", "/r/big", cache::kLargeFileThreshold}, {"b2", "/r/b2", 1u << 30}};
    return walk::EngineResult{d, ""};
  };

  EngineSet set() {
    auto engine = [this](const char* name) {
      return [this, name](const std::string& root, std::uint32_t depth,
                          const std::vector<std::string>& excludes, lib::EventSink* sink) {
        // The call is recorded before result() runs, so an engine that fails or throws still
        // leaves its entry, and the cancel flag is the one seen at the start.
        calls.push_back(
            {name, root, depth, excludes, sink != nullptr, cache::scan_cancel_flag().load()});
        return result();
      };
    };
    // The lambda reads bulk_supported when it is asked, so a test may change the field even after
    // the set is built.
    return EngineSet{engine("parallel"), engine("bulk-attrs"),
                     [this](const std::string&) { return bulk_supported; }};
  }
};

TEST(RunPoltranemark, ChoosesTheNamedEngineOnly) {
  struct Case {
    std::string engine;
    bool bulk_supported;
    std::string ran;    // empty: no engine runs
    std::string error;  // empty: success
  };
  // Names must match exactly: a capital letter, an underscore for the hyphen or a trailing space
  // is refused, and the message repeats the name as given.
  const Case cases[] = {
      {"parallel", true, "parallel", ""},
      {"bulk-attrs", true, "bulk-attrs", ""},
      {"bulk-attrs", false, "", "bulk-attrs is unsupported on this volume (expected apfs/hfs)"},
      {"Parallel", true, "", "Unsupported scanner engine: Parallel"},
      {"bulk_attrs", true, "", "Unsupported scanner engine: bulk_attrs"},
      {"parallel ", true, "", "Unsupported scanner engine: parallel "},
      {"", true, "", "Unsupported scanner engine: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("engine '" + c.engine + "'");
    Fakes f;
    f.bulk_supported = c.bulk_supported;
    const BenchmarkOutcome out = run_poltranemark_with(f.set(), "/r", 8, {}, c.engine);
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<BenchmarkResult>(out));
      EXPECT_EQ(std::get<BenchmarkResult>(out).engine, c.engine);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(out));
      EXPECT_EQ(std::get<std::string>(out), c.error);
    }
    // Checking the count shows that a refused engine is not quietly replaced by the other one.
    ASSERT_EQ(f.calls.size(), c.ran.empty() ? 0u : 1u);
    if (!c.ran.empty()) {
      EXPECT_EQ(f.calls[0].engine, c.ran);
    }
  }
}

TEST(RunPoltranemark, EngineGetsInputsUnchangedAndNoSink) {
  Fakes f;
  // The flag is raised as if left over from an earlier cancel; otherwise the check that it gets
  // cleared would prove nothing.
  cache::scan_cancel_flag().store(true);
  // The doubled and trailing slashes and the unsorted excludes would show any tidying or sorting
  // on the way to the engine.
  const auto out = run_poltranemark_with(f.set(), "/data//set1/", 100, {"/b", "/a"}, "parallel");
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].root, "/data//set1/");
  EXPECT_EQ(f.calls[0].depth, 100u);
  EXPECT_EQ(f.calls[0].excludes, (std::vector<std::string>{"/b", "/a"}));
  EXPECT_FALSE(f.calls[0].had_sink);
  EXPECT_FALSE(f.calls[0].cancel_flag_seen);  // cleared before the engine starts

  const auto& r = std::get<BenchmarkResult>(out);
  EXPECT_EQ(r.files_found, 11u);
  EXPECT_EQ(r.dirs_found, 3u);
  EXPECT_EQ(r.total_size, 4096u);
  EXPECT_EQ(r.compute_dir_sizes_ms, 2u);
  EXPECT_EQ(r.large_files_count, 2u);
}

TEST(RunPoltranemark, DepthsBeyondTheEnginesRangeDoNotWrap) {
  Fakes f;
  // Cut to 32 bits, 2^32 + 5 would become a depth of 5. Both values must arrive as the largest
  // 32-bit number, 4294967295.
  run_poltranemark_with(f.set(), "/r", (std::uint64_t{1} << 32) + 5, {}, "parallel");
  run_poltranemark_with(f.set(), "/r", UINT64_MAX, {}, "parallel");
  ASSERT_EQ(f.calls.size(), 2u);
  EXPECT_EQ(f.calls[0].depth, UINT32_MAX);
  EXPECT_EQ(f.calls[1].depth, UINT32_MAX);
}

TEST(RunPoltranemark, EngineErrorsComeBackUnchanged) {
  Fakes f;
  f.result = [] { return walk::EngineResult{nullptr, "Scan cancelled"}; };
  const auto out = run_poltranemark_with(f.set(), "/r", 8, {}, "bulk-attrs");
  EXPECT_EQ(std::get<std::string>(out), "Scan cancelled");
}

TEST(RunPoltranemark, TimesTheEngineInWholeMilliseconds) {
  using namespace std::chrono;
  cache::Instant fake{};
  // The clock reads the local variable by reference, so it has to be reset before this test
  // returns.
  cache::set_clock_for_testing([&] { return fake; });
  Fakes f;
  // A copy of the default result is kept because f.result is replaced next; calling f.result from
  // inside itself would never end.
  auto base = f.result;
  f.result = [&] {
    // The fake clock moves 2345.999999 ms while the engine runs. The expected 2345 shows that the
    // fraction is dropped, since rounding would give 2346.
    fake += seconds(2) + nanoseconds(345'999'999);
    return base();
  };
  const auto out = run_poltranemark_with(f.set(), "/r", 8, {}, "parallel");
  cache::set_clock_for_testing({});
  EXPECT_EQ(std::get<BenchmarkResult>(out).elapsed_ms, 2345u);
}

TEST(RunPoltranemark, HeldScanLockRefusesWithoutRunning) {
  std::promise<void> locked, release;
  // The lock is held by a second thread, so the run meets a real conflict. The first promise makes
  // sure it is taken before the run starts, the second keeps it held until the run has returned.
  std::thread holder([&] {
    std::lock_guard g(cache::scan_lock());
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  Fakes f;
  const auto out = run_poltranemark_with(f.set(), "/r", 8, {}, "parallel");
  // The holder is released and joined before the checks, since destroying a thread that is still
  // joinable ends the program.
  release.set_value();
  holder.join();
  EXPECT_EQ(std::get<std::string>(out), "Scan already in progress");
  EXPECT_TRUE(f.calls.empty());
}

TEST(RunPoltranemark, ReleasesTheLockOnEveryPath) {
  Fakes f;
  f.bulk_supported = false;
  // Four ways out are tried in turn: an unknown engine, an unsupported volume, an error from the
  // engine and an exception.
  run_poltranemark_with(f.set(), "/r", 8, {}, "nope");
  run_poltranemark_with(f.set(), "/r", 8, {}, "bulk-attrs");
  f.result = [] { return walk::EngineResult{nullptr, "Scan cancelled"}; };
  run_poltranemark_with(f.set(), "/r", 8, {}, "parallel");
  f.result = []() -> walk::EngineResult { throw std::runtime_error("boom"); };
  EXPECT_THROW(run_poltranemark_with(f.set(), "/r", 8, {}, "parallel"), std::runtime_error);

  // Taken from another thread: the lock is free, not merely re-entered.
  auto free_now = std::async(std::launch::async, [] {
    // Trying instead of waiting turns a lock that was kept into a failed check rather than a test
    // that hangs.
    std::unique_lock l(cache::scan_lock(), std::try_to_lock);
    return l.owns_lock();
  });
  EXPECT_TRUE(free_now.get());
}

}  // namespace
}  // namespace scanner
