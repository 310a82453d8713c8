#include "platform/mount_watch.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"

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
    m.source = source;
    m.fs_type = "fuse.sshfs";
    out.push_back(m);
  }
  return out;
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

// A volume that missed its limit is silent without a new helper, however
// often it is asked, while its helper still waits.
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
  {
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->started, 2);
  }
  gate->release();
}

// The way to a path is followed name by name, links read, without looking
// at a silent volume: it is named wherever the way enters it.
TEST(MountWatch, FindsTheSilentVolumeOnTheWay) {
  test_common::TempDir t;
  const std::string dead = t / "dead", live = t / "live";
  std::filesystem::create_directories(dead + "/inner");
  std::filesystem::create_directories(live);
  std::filesystem::create_directories(t / "a");
  std::filesystem::create_directory_symlink("dead", t / "to-dead");
  std::filesystem::create_directory_symlink(dead, t / "to-dead-absolute");
  std::filesystem::create_directory_symlink("to-dead", t / "to-link");
  std::filesystem::create_directory_symlink("live", t / "to-live");
  std::ofstream(t / "mountinfo") << "1 0 8:1 / " << dead << " rw - fuse.sshfs dead rw\n"
                                 << "2 0 8:2 / " << live << " rw - nfs4 live:/ rw\n"
                                 << "3 0 8:3 / " << dead << "/inner rw - tmpfs tmpfs rw\n";
  const auto mounts = platform::watched_mounts(t / "mountinfo");
  // Make `dead` miss its limit once: from then on it is silent at once.
  auto gate = std::make_shared<Gate>();
  MountEntry d;
  d.mount_point = dead;
  d.source = "dead";
  platform::probe_mounts<int>(
      {d},
      [gate](const std::string&) {
        gate->wait();
        return 1;
      },
      std::chrono::milliseconds(50));

  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {dead + "/x", dead},           {dead, dead},
      {t / "to-dead/x", dead},       {t / "to-dead-absolute/x", dead},
      {t / "to-link/inner/x", dead}, {t / "a/../dead/x", dead},
      {live + "/x", std::nullopt},   {t / "to-live/x", std::nullopt},
      {t / "deadx", std::nullopt},   {t / "a/x", std::nullopt},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(platform::silent_volume_on_way(path, mounts), want) << path;
  }

  // Below the temporary folder, the silent mount point is known by the folder
  // holding it and its name; what lies below it is never reached.
  const auto names = platform::SilentNames::below(t.path(), mounts);
  struct stat top;
  ASSERT_EQ(::stat(t.path().c_str(), &top), 0);
  EXPECT_TRUE(names.holds(top.st_dev, top.st_ino));
  EXPECT_TRUE(names.is_silent(top.st_dev, top.st_ino, "dead"));
  EXPECT_FALSE(names.is_silent(top.st_dev, top.st_ino, "live"));
  EXPECT_FALSE(names.is_silent(top.st_dev, top.st_ino, "inner"));
  gate->release();
}

}  // namespace
