// Scans of a volume that stops answering: a local tree is read through the
// gate as if it were remote, and the read of one folder never answers (the
// folder hook holds it until the test lets it go), so the scan meets a
// worker stuck in the volume.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cache/scan_cache.hpp"
#include "common/log_lines.hpp"
#include "platform/mount_watch.hpp"
#include "scanner/engines.hpp"
#include "scanner/fixture_tree.hpp"
#include "scanner/scan_command.hpp"
#include "walk/scan_gate.hpp"
#include "walk/walk_rules.hpp"

namespace {

using fixture::allocated;
using fixture::make_dir;
using fixture::make_file;
using fixture::TempDir;

// A folder read that does not answer until released. The hook holds it
// through a shared pointer, so a worker still inside after the test ends
// never reaches freed memory.
struct Stuck {
  std::string at;
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  int inside = 0;

  int hold(const std::string& path) {
    if (path != at) return 0;
    std::unique_lock l(m);
    ++inside;
    cv.notify_all();
    cv.wait(l, [&] { return released; });
    --inside;
    cv.notify_all();
    return 0;
  }
  bool is_inside() {
    std::lock_guard g(m);
    return inside > 0;
  }
  void wait_inside() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return inside > 0; });
  }
  void release_and_wait() {
    std::unique_lock l(m);
    released = true;
    cv.notify_all();
    cv.wait(l, [&] { return inside == 0; });
  }
};

struct Engine {
  const char* name;
  const char* id;  // the scan command's engine
  walk::EngineResult (*run)(const std::string&, std::uint32_t, const std::vector<std::string>&,
                            lib::EventSink*);
};

// How long a cancelled scan may take to return while a read is stuck.
constexpr std::chrono::milliseconds kCancelBound{1500};

const Engine kEngines[] = {{"parallel", "parallel", scanner::scan_with_parallel},
                           {"bulk", "bulk-attrs", macos_walker::scan_with_bulk_attrs}};

// a/one, a/sub/deep, b/two.
void build_tree(const TempDir& t) {
  make_dir(t / "a");
  make_file(t / "a/one", 10000);
  make_dir(t / "a/sub");
  make_file(t / "a/sub/deep", 200000);
  make_dir(t / "b");
  make_file(t / "b/two", 5000);
}

class StuckVolume : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    cache::detail::reset_for_testing();
    cache::scan_cancel_flag() = false;
  }
  void TearDown() override {
    if (stuck_) stuck_->release_and_wait();
    walk::testing::set_folder_hook(nullptr);
    walk::testing::set_scan_volume(std::nullopt);
    cache::scan_cancel_flag() = false;
    cache::detail::reset_for_testing();
  }
  // Scans of any root read through the gate, as on a volume mounted at `t`
  // (a new one for each test).
  void read_through_gate(const TempDir& t) {
    walk::testing::set_scan_volume(platform::RemoteVolume{t.path(), "test-volume:" + t.path()});
  }
  void hold(const std::string& folder) {
    stuck_ = std::make_shared<Stuck>();
    stuck_->at = folder;
    walk::testing::set_folder_hook([s = stuck_](const std::string& p) { return s->hold(p); });
  }
  std::shared_ptr<Stuck> stuck_;
};

TEST_P(StuckVolume, AFolderThatDoesNotAnswerIsLeftOutAndTheVolumeIsNamed) {
  TempDir t;
  build_tree(t);
  read_through_gate(t);
  hold(t / "a/sub");
  test_common::LogLines log;
  const auto r = GetParam().run(t.path(), 64, {}, nullptr);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(stuck_->is_inside());  // the scan ended while the read still waits
  EXPECT_EQ(r.data->files_found, 2u);
  EXPECT_EQ(r.data->total_size, allocated(t / "a/one") + allocated(t / "b/two"));
  EXPECT_TRUE(log.has_ending("scan error: " + t / "a/sub" + ": the volume at " + t.path() +
                             " does not answer (the folder was left out)"));

  // The volume is silent now: its root is refused at once, with its name.
  const auto again = GetParam().run(t.path(), 64, {}, nullptr);
  EXPECT_EQ(again.error,
            "Cannot scan " + t.path() + ": the volume at " + t.path() + " does not answer");
}

TEST_P(StuckVolume, CancelEndsTheScanWhileAReadIsStuckAndTheNextScanRuns) {
  TempDir stuck_tree, next_tree;
  build_tree(stuck_tree);
  build_tree(next_tree);
  read_through_gate(stuck_tree);
  hold(stuck_tree / "a/sub");
  std::promise<walk::EngineResult> done;
  auto result = done.get_future();
  std::thread scan([&] {
    done.set_value(scanner::scan_directory_blocking(stuck_tree.path(), std::nullopt, std::nullopt,
                                                    GetParam().id, nullptr));
  });
  stuck_->wait_inside();
  cache::scan_cancel_flag() = true;
  // Well before the gate's limit for the stuck read could have passed.
  static_assert(kCancelBound < platform::kStepLimit);
  const bool returned = result.wait_for(kCancelBound) == std::future_status::ready;
  scan.join();
  EXPECT_TRUE(returned) << "the cancelled scan waited out the stuck read";
  EXPECT_EQ(result.get().error, "Scan cancelled");
  EXPECT_TRUE(stuck_->is_inside());

  // The scan lock is free again: the next scan (of a local tree) runs.
  walk::testing::set_scan_volume(std::nullopt);
  const auto next = scanner::scan_directory_blocking(next_tree.path(), std::nullopt, std::nullopt,
                                                     GetParam().id, nullptr);
  ASSERT_TRUE(next.ok()) << next.error;
  EXPECT_EQ(next.data->files_found, 3u);
}

INSTANTIATE_TEST_SUITE_P(Engines, StuckVolume, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
