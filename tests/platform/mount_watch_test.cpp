#include "platform/mount_watch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.hpp"
#include "platform/sys_calls.hpp"

namespace {

using platform::MountEntry;
using platform::WatchedMounts;

TEST(MountWatch, KnowsRemoteVolumesAndThoseBelowThem) {
  test_common::TempDir t;
  std::ofstream(t / "mountinfo") << "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                    "2 1 0:40 / /mnt/nas rw - nfs4 server:/export rw\n"
                                    "3 2 8:17 / /mnt/nas/usb rw - ext4 /dev/sdb1 rw\n"
                                    "4 1 8:33 / /mnt/nasty rw - ext4 /dev/sdc1 rw\n"
                                    "5 1 0:41 / /home/u/share rw - fuse.sshfs u@host: rw\n"
                                    "6 5 0:42 / /home/u/share/tmp rw - tmpfs tmpfs rw\n"
                                    "7 1 0:43 / /run/user/1000/doc rw - fuse.portal portal rw\n"
                                    "8 1 0:44 / /media/stick rw - vfat /dev/sdd1 rw\n"
                                    "9 1 0:45 / /srv/c rw - cifs //srv/c rw\n";
  const std::vector<std::pair<std::string, bool>> expected{{"/", false},
                                                           {"/mnt/nas", true},
                                                           {"/mnt/nas/usb", true},
                                                           {"/mnt/nasty", false},
                                                           {"/home/u/share", true},
                                                           {"/home/u/share/tmp", true},
                                                           {"/run/user/1000/doc", true},
                                                           {"/media/stick", false},
                                                           {"/srv/c", true}};
  const auto mounts = platform::watched_mounts(t / "mountinfo");
  ASSERT_EQ(mounts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(mounts[i].entry.mount_point, expected[i].first);
    EXPECT_EQ(mounts[i].remote, expected[i].second) << expected[i].first;
  }
}

// A work that waits until the test opens it; started counts the helpers.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int started = 0;
  int open_at = 0;  // opens by itself once this many have started (0: never)

  void wait() {
    std::unique_lock lock(mutex);
    ++started;
    if (open_at > 0 && started >= open_at) open = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

std::vector<MountEntry> entries(const std::string& dir, int n, const std::string& source) {
  std::vector<MountEntry> out;
  for (int i = 0; i < n; ++i) {
    MountEntry m;
    m.mount_point = dir + "/v" + std::to_string(i);
    std::filesystem::create_directories(m.mount_point);
    m.source = source;
    m.fs_type = "fuse.sshfs";
    m.id = 1000 + i;
    out.push_back(m);
  }
  return out;
}

// The volumes of a table of real folders under a test's own folder.
platform::RemoteVolume volume(const test_common::TempDir& t, const std::string& source, int id) {
  MountEntry m;
  m.mount_point = t / source;
  std::filesystem::create_directories(m.mount_point);
  m.source = source;
  m.id = id;
  return platform::remote_volume(m);
}

int waiting(const std::shared_ptr<Gate>& gate) {
  std::lock_guard lock(gate->mutex);
  return gate->started;
}

// Every volume is asked at once: the works only answer when all of them
// have started, which they never would one after another.
TEST(MountWatch, ProbesSideBySide) {
  test_common::TempDir t;
  auto gate = std::make_shared<Gate>();
  gate->open_at = 12;
  const auto mounts = entries(t.path(), 12, "side-by-side");
  const auto answers = platform::probe_mounts<int>(
      mounts,
      [gate](const std::string&) {
        gate->wait();
        return 1;
      },
      std::chrono::seconds(10));
  for (const auto& a : answers) EXPECT_EQ(a.value_or(0), 1);
}

// A volume whose call missed its limit is silent at once, however often it
// is asked, while its worker still waits; nothing new starts there.
TEST(MountWatch, SilentVolumeIsLeftAlone) {
  test_common::TempDir t;
  auto gate = std::make_shared<Gate>();
  const auto mounts = entries(t.path(), 2, "left-alone");
  const auto work = [gate](const std::string&) {
    gate->wait();
    return 1;
  };
  const auto first = platform::probe_mounts<int>(mounts, work, std::chrono::milliseconds(100));
  for (int i = 0; i < 3; ++i) {
    const auto again = platform::probe_mounts<int>(mounts, work, std::chrono::milliseconds(100));
    for (const auto& a : again) EXPECT_FALSE(a.has_value());
  }
  for (const auto& a : first) EXPECT_FALSE(a.has_value());
  EXPECT_EQ(waiting(gate), 2);
  gate->release();
}

// A local path runs on the caller's thread; a call on a remote volume runs
// on a worker, and its caller waits at most the limit: the worker, left
// behind with all it owns, ends when the work does.
TEST(Gate, RunsLocallyOrWaitsAtMostTheLimit) {
  test_common::TempDir t;
  const auto caller = std::this_thread::get_id();
  const auto local = platform::run_gated(std::nullopt, [&] { return std::this_thread::get_id(); });
  ASSERT_TRUE(local.answered());
  EXPECT_EQ(*local.value, caller);

  const auto v = volume(t, "deadline", 2001);
  const auto quick = platform::run_gated(v, [] { return std::this_thread::get_id(); });
  ASSERT_TRUE(quick.answered());
  EXPECT_NE(*quick.value, caller);

  auto gate = std::make_shared<Gate>();
  auto owned = std::make_shared<std::string>("kept alive by the worker");
  std::weak_ptr<std::string> watch = owned;
  const auto start = std::chrono::steady_clock::now();
  auto stuck = platform::run_gated(
      v,
      [gate, owned = std::move(owned)] {
        gate->wait();
        return owned->size();
      },
      std::chrono::milliseconds(200));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(stuck.outcome, platform::GateOutcome::LeftBehind);
  EXPECT_EQ(stuck.mount_point, t / "deadline");
  EXPECT_FALSE(stuck.value);
  EXPECT_FALSE(watch.expired());

  // Silent now: the next call is not started.
  bool ran = false;
  const auto next = platform::run_gated(v, [&ran] { return ran = true; });
  EXPECT_EQ(next.outcome, platform::GateOutcome::Silent);
  EXPECT_FALSE(ran);

  gate->release();
  for (int i = 0; i < 500 && !watch.expired(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(watch.expired());
  // The worker's end is an answer: the volume is asked again.
  const auto after = platform::run_gated(v, [] { return 7; });
  EXPECT_TRUE(after.answered());
}

// A long call that notes progress is not left behind for being long.
TEST(Gate, ProgressExtendsTheLimit) {
  test_common::TempDir t;
  const auto v = volume(t, "progress", 2002);
  const auto r = platform::run_gated(
      v,
      [] {
        for (int i = 0; i < 10; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          platform::note_progress();
        }
        return 1;
      },
      std::chrono::milliseconds(150));
  EXPECT_TRUE(r.answered());
}

// A call that throws on a worker throws to its caller.
TEST(Gate, ThrowsToTheCaller) {
  test_common::TempDir t;
  const auto v = volume(t, "throws", 2003);
  EXPECT_THROW(platform::run_gated(v, []() -> int { throw std::runtime_error("no"); }),
               std::runtime_error);
}

// However many ask at once, at most kStepWorkers calls of one volume run;
// once that many are left behind, askers get Silent at once.
TEST(Gate, BoundsWorkersPerVolume) {
  test_common::TempDir t;
  const auto v = volume(t, "bound", 2004);
  ASSERT_TRUE(platform::run_gated(v, [] { return 0; }).answered());  // answered just now
  auto gate = std::make_shared<Gate>();
  std::vector<std::thread> askers;
  std::atomic<int> silent{0}, behind{0};
  for (int i = 0; i < 3 * platform::kStepWorkers; ++i) {
    askers.emplace_back([&, gate] {
      const auto r = platform::run_gated(
          v,
          [gate] {
            gate->wait();
            return 0;
          },
          std::chrono::milliseconds(300));
      (r.outcome == platform::GateOutcome::Silent ? silent : behind)++;
    });
  }
  for (auto& a : askers) a.join();
  EXPECT_EQ(waiting(gate), platform::kStepWorkers);
  EXPECT_EQ(behind.load(), platform::kStepWorkers);
  EXPECT_EQ(silent.load(), 2 * platform::kStepWorkers);
  gate->release();
}

// Lookups of the name "hang" wait on the gate; everything else is real.
struct HangingLookups : platform::SysCalls {
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  int fstatat(int dir, const char* name, struct stat* st, int flags) override {
    if (std::string_view(name) == "hang") gate->wait();
    return SysCalls::fstatat(dir, name, st, flags);
  }
};

// The probe looks a name up below the mount point: a volume that answers
// everything but lookups is silent. Concurrent askers share the probe in
// flight, and a new mount at the same place is probed afresh.
TEST(Gate, ProbeLooksANameUpSharedByAskers) {
  test_common::TempDir t;
  static auto* calls = new HangingLookups;  // a stuck probe may outlive the test
  platform::ScopedSysCalls installed(*calls);
  MountEntry m;
  m.mount_point = t / "no-lookup";
  std::filesystem::create_directories(m.mount_point + "/hang");
  m.source = "server:/share";
  m.fs_type = "fuse.sshfs";
  m.id = 2005;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::silent_among({m}, std::chrono::milliseconds(200)),
            std::vector<std::string>{m.mount_point});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  std::vector<std::thread> askers;
  for (int i = 0; i < 8; ++i) {
    askers.emplace_back([m] {
      EXPECT_EQ(platform::silent_among({m}).size(), 1u);
      EXPECT_EQ(platform::run_gated(platform::remote_volume(m), [] { return 0; }).outcome,
                platform::GateOutcome::Silent);
    });
  }
  for (auto& a : askers) a.join();
  EXPECT_EQ(waiting(calls->gate), 1);

  // Unmounted and mounted again at the same place: a new mount id.
  MountEntry again = m;
  again.id = 2006;
  std::filesystem::remove(m.mount_point + "/hang");
  EXPECT_TRUE(platform::silent_among({again}, std::chrono::seconds(10)).empty());
  EXPECT_TRUE(platform::run_gated(platform::remote_volume(again), [] { return 0; }).answered());
  calls->gate->release();
}

void wait_started(const std::shared_ptr<Gate>& gate, int n) {
  std::unique_lock lock(gate->mutex);
  gate->cv.wait(lock, [&] { return gate->started >= n; });
}

// A call of `v` on another thread, with a limit it never reaches and `stop`.
std::future<platform::Gated<int>> ask_stoppable(const platform::RemoteVolume& v,
                                                std::function<int()> work,
                                                const std::atomic<bool>& stop) {
  return std::async(std::launch::async, [v, work = std::move(work), &stop] {
    return platform::run_gated(v, work, std::chrono::minutes(10), &stop);
  });
}

// A raised stop ends the caller's wait at once. A started call is left
// behind with all it owns; the volume is not taken as silent for it.
TEST(Gate, AStopEndsTheWaitWhileACallIsStuck) {
  test_common::TempDir t;
  const auto v = volume(t, "stopped", 2007);
  ASSERT_TRUE(platform::run_gated(v, [] { return 0; }).answered());
  auto gate = std::make_shared<Gate>();
  auto owned = std::make_shared<std::string>("kept alive by the worker");
  std::weak_ptr<std::string> watch = owned;
  std::atomic<bool> stop{false};
  auto stuck = ask_stoppable(
      v,
      [gate, owned = std::move(owned)] {
        gate->wait();
        return int(owned->size());
      },
      stop);
  wait_started(gate, 1);
  stop = true;
  ASSERT_EQ(stuck.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto r = stuck.get();
  EXPECT_EQ(r.outcome, platform::GateOutcome::Stopped);
  EXPECT_EQ(r.mount_point, t / "stopped");
  EXPECT_FALSE(r.value);
  EXPECT_FALSE(watch.expired());

  // Not silent: the next call runs; one raised before it never starts.
  EXPECT_TRUE(platform::run_gated(v, [] { return 7; }).answered());
  bool ran = false;
  const auto late = platform::run_gated(
      v, [&ran] { return ran = true; }, platform::kStepLimit, &stop);
  EXPECT_EQ(late.outcome, platform::GateOutcome::Stopped);
  EXPECT_FALSE(ran);

  gate->release();
  for (int i = 0; i < 500 && !watch.expired(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(watch.expired());
}

// The same for a probe that does not answer; the call never starts.
TEST(Gate, AStopEndsTheWaitForAStuckProbe) {
  test_common::TempDir t;
  static auto* calls = new HangingLookups;  // a stuck probe may outlive the test
  platform::ScopedSysCalls installed(*calls);
  MountEntry m;
  m.mount_point = t / "stuck-probe";
  std::filesystem::create_directories(m.mount_point + "/hang");
  m.source = "server:/stuck-probe";
  m.fs_type = "fuse.sshfs";
  m.id = 2008;
  std::atomic<bool> stop{false};
  bool ran = false;
  auto asked = ask_stoppable(
      platform::remote_volume(m), [&ran] { return ran = true; }, stop);
  wait_started(calls->gate, 1);
  stop = true;
  ASSERT_EQ(asked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(asked.get().outcome, platform::GateOutcome::Stopped);
  EXPECT_FALSE(ran);
  calls->gate->release();
}

// Calls left behind by a stop count against the volume's bound: once that
// many are stuck, askers get Silent at once.
TEST(Gate, StoppedCallsCountAgainstTheBound) {
  test_common::TempDir t;
  const auto v = volume(t, "stopped-bound", 2009);
  ASSERT_TRUE(platform::run_gated(v, [] { return 0; }).answered());
  auto gate = std::make_shared<Gate>();
  const auto wait = [gate] {
    gate->wait();
    return 0;
  };
  std::atomic<bool> stop{false};
  std::vector<std::future<platform::Gated<int>>> stuck;
  for (int i = 0; i < platform::kStepWorkers; ++i) stuck.push_back(ask_stoppable(v, wait, stop));
  wait_started(gate, platform::kStepWorkers);
  stop = true;
  for (auto& f : stuck) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(f.get().outcome, platform::GateOutcome::Stopped);
  }
  EXPECT_EQ(platform::run_gated(v, wait).outcome, platform::GateOutcome::Silent);
  EXPECT_EQ(waiting(gate), platform::kStepWorkers);
  gate->release();
}

// The way to a path is followed name by name, links read, up to the first
// remote volume, never into it: it is named wherever the way enters it.
TEST(Gate, FindsTheRemoteVolumeOnTheWay) {
  test_common::TempDir t;
  const std::string dead = t / "dead", live = t / "live";
  std::filesystem::create_directories(dead + "/inner");
  std::filesystem::create_directories(live);
  std::filesystem::create_directories(t / "a");
  std::filesystem::create_directory_symlink("dead", t / "to-dead");
  std::filesystem::create_directory_symlink(dead, t / "to-dead-absolute");
  std::filesystem::create_directory_symlink("to-dead", t / "to-link");
  std::filesystem::create_directory_symlink("live", t / "to-live");
  std::ofstream(t / "mountinfo") << "3101 0 8:1 / " << dead << " rw - fuse.sshfs dead rw\n"
                                 << "3102 0 8:2 / " << live << " rw - nfs4 live:/ rw\n"
                                 << "3103 0 8:3 / " << dead << "/inner rw - tmpfs tmpfs rw\n";
  const auto mounts = platform::watched_mounts(t / "mountinfo");
  ASSERT_EQ(mounts.size(), 3u);
  const auto on_way = [&](const std::string& path) -> std::optional<std::string> {
    const auto v = platform::remote_volume_on_way(path, mounts);
    return v ? std::optional(v->mount_point) : std::nullopt;
  };
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {dead + "/x", dead},           {dead, dead},
      {t / "to-dead/x", dead},       {t / "to-dead-absolute/x", dead},
      {t / "to-link/inner/x", dead}, {t / "a/../dead/x", dead},
      {live + "/x", live},           {t / "to-live/x", live},
      {t / "deadx", std::nullopt},   {t / "a/x", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(on_way(path), want) << path;
  // A path known to hold no link is placed by its text alone: the deepest mount.
  const std::vector<std::pair<std::string, std::optional<std::string>>> texts{
      {dead + "/inner/x", dead + "/inner"},
      {dead + "/x", dead},
      {live, live},
      {t / "deadx", std::nullopt},
  };
  for (const auto& [path, want] : texts) {
    const auto v = platform::remote_volume_of_text(path, mounts);
    EXPECT_EQ(v ? std::optional(v->mount_point) : std::nullopt, want) << path;
  }

  // Make `dead` miss its limit once: from then on it is silent at once.
  auto gate = std::make_shared<Gate>();
  platform::probe_mounts<int>(
      {mounts[0].entry},
      [gate](const std::string&) {
        gate->wait();
        return 1;
      },
      std::chrono::milliseconds(50));
  EXPECT_EQ(platform::silent_volume_on_way(t / "to-link/inner/x", mounts), dead);
  EXPECT_EQ(platform::silent_volume_on_way(t / "to-live/x", mounts), std::nullopt);

  // Below the temporary folder, the silent mount point is known by the folder
  // holding it and its name; what lies below it is never reached.
  const auto names = platform::SilentNames::below(t.path(), mounts);
  struct stat top;
  ASSERT_EQ(::stat(t.path().c_str(), &top), 0);
  EXPECT_TRUE(names.holds(top.st_dev, top.st_ino));
  EXPECT_TRUE(names.is_silent(top.st_dev, top.st_ino, "dead"));
  EXPECT_FALSE(names.is_silent(top.st_dev, top.st_ino, "live"));
  EXPECT_FALSE(names.is_silent(top.st_dev, top.st_ino, "inner"));
  // A walk that never enters another mount leaves every remote one unasked.
  const auto remote = platform::SilentNames::remote_below(t.path(), mounts);
  EXPECT_TRUE(remote.is_silent(top.st_dev, top.st_ino, "dead"));
  EXPECT_TRUE(remote.is_silent(top.st_dev, top.st_ino, "live"));
  EXPECT_FALSE(remote.is_silent(top.st_dev, top.st_ino, "a"));
  gate->release();
}

// A descriptor's volume is known by its mount id, without asking it.
TEST(Gate, KnowsTheVolumeOfADescriptor) {
  test_common::TempDir t;
  platform::UniqueFd fd(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  // The test's own folder is on a local volume: the call runs right here.
  const auto caller = std::this_thread::get_id();
  const auto r = platform::run_on_fd(fd.get(), [&](int) { return std::this_thread::get_id(); });
  ASSERT_TRUE(r.answered());
  EXPECT_EQ(*r.value, caller);
}

}  // namespace
