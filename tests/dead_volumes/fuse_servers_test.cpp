// The FUSE servers of the tests do what the dead-volume tests rely on: the
// statfs-only volume answers statfs and the root's attributes and nothing
// else; the tree shows its folder, carries a move into a trash folder, and
// after its budget holds every request without acting on it; taking a
// server down wakes every caller it held.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "common/fuse_servers.hpp"
#include "common/removal_fixture.hpp"
#include "common/temp_dir.hpp"

namespace {

constexpr const char* kRole = "fuse-servers";

// Waits for a state, at most 10 s (a bound on a hang, not a speed).
bool eventually(const std::function<bool()>& state) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!state()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs `call` on a thread of its own whose end nobody waits for: a future
// of std::async would wait for it on destruction, and it may wait on a
// volume that no longer answers.
std::future<int> in_background(std::function<int()> call) {
  std::promise<int> done;
  auto result = done.get_future();
  std::thread([call = std::move(call), done = std::move(done)]() mutable {
    done.set_value(call());
  }).detach();
  return result;
}

int stat_errno(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
}

std::string read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<" + std::string(std::strerror(errno)) + ">";
  std::string s = removal_test::read_all(fd);
  ::close(fd);
  return s;
}

#define SKIP_OUTSIDE_CHILD()                                                         \
  if (!removal_test::in_child(kRole)) {                                              \
    GTEST_SKIP() << "runs as the child of FuseServers.WorkInAPrivateMountNamespace"; \
  }

TEST(FuseServersInPrivateNamespace, StatfsOnlyAnswersNoLookup) {
  SKIP_OUTSIDE_CHILD();
  test_common::TempDir t;
  std::unique_ptr<fuse_test::FuseServer> server;
  MOUNT_OR_LEAVE(server = fuse_test::FuseServer::statfs_only(t / "share"));
  EXPECT_NE(server->mountinfo_line().find(" - fuse.sshfs brenvik-test "), std::string::npos)
      << server->mountinfo_line();
  struct statvfs vfs;
  ASSERT_EQ(::statvfs((t / "share").c_str(), &vfs), 0) << std::strerror(errno);
  EXPECT_EQ(vfs.f_bsize, 4096u);
  struct stat st;
  ASSERT_EQ(::stat((t / "share").c_str(), &st), 0) << std::strerror(errno);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // A lookup and a read of the root folder wait until the server goes.
  auto lookup = in_background([p = t / "share/x"] { return stat_errno(p); });
  auto listing = in_background([p = t / "share"] {
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? errno : 0;
  });
  ASSERT_TRUE(eventually([&] { return server->held() >= 2; })) << server->held();
  EXPECT_EQ(lookup.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  server.reset();
  EXPECT_NE(lookup.get(), 0);
  EXPECT_NE(listing.get(), 0);
}

TEST(FuseServersInPrivateNamespace, TreeCarriesAMoveToTheVolumesTrash) {
  SKIP_OUTSIDE_CHILD();
  test_common::TempDir t;
  const std::string back = t / "back", vol = t / "vol";
  removal_test::put(back + "/docs/a.txt", "alpha");
  removal_test::put(back + "/docs/old/b.txt", "beta");
  std::unique_ptr<fuse_test::FuseServer> server;
  MOUNT_OR_LEAVE(server = fuse_test::FuseServer::tree(vol, back, {.type = "fuse.rclone"}));
  EXPECT_NE(server->mountinfo_line().find(" - fuse.rclone "), std::string::npos);

  EXPECT_EQ(read_file(vol + "/docs/a.txt"), "alpha");
  ASSERT_EQ(::mkdir((vol + "/.Trash-0").c_str(), 0700), 0) << std::strerror(errno);
  ASSERT_EQ(::mkdir((vol + "/.Trash-0/files").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((vol + "/.Trash-0/info").c_str(), 0700), 0);
  ASSERT_EQ(::rename((vol + "/docs/old").c_str(), (vol + "/.Trash-0/files/old").c_str()), 0)
      << std::strerror(errno);
  removal_test::put(vol + "/.Trash-0/info/old.trashinfo", "[Trash Info]\nPath=/docs/old\n");
  // The moved folder is reached by its new name.
  EXPECT_EQ(read_file(vol + "/.Trash-0/files/old/b.txt"), "beta");
  ASSERT_EQ(::unlink((vol + "/.Trash-0/files/old/b.txt").c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(::rmdir((vol + "/.Trash-0/files/old").c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(::chmod((vol + "/docs").c_str(), 0500), 0) << std::strerror(errno);

  EXPECT_EQ(read_file(back + "/.Trash-0/info/old.trashinfo"), "[Trash Info]\nPath=/docs/old\n");
  EXPECT_FALSE(removal_test::exists(back + "/docs/old"));
  EXPECT_FALSE(removal_test::exists(back + "/.Trash-0/files/old"));
  struct stat st;
  ASSERT_EQ(::stat((back + "/docs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0500u);
}

TEST(FuseServersInPrivateNamespace, StoppedTreeHoldsRequestsWithoutActing) {
  SKIP_OUTSIDE_CHILD();
  test_common::TempDir t;
  const std::string back = t / "back", vol = t / "vol";
  removal_test::put(back + "/keep.txt", "keep");
  std::unique_ptr<fuse_test::FuseServer> server;
  MOUNT_OR_LEAVE(server = fuse_test::FuseServer::tree(vol, back));
  EXPECT_EQ(read_file(vol + "/keep.txt"), "keep");

  server->stop_after(0);
  const auto answered = server->answered();
  auto unlink =
      in_background([p = vol + "/keep.txt"] { return ::unlink(p.c_str()) == 0 ? 0 : errno; });
  ASSERT_TRUE(eventually([&] { return server->held() >= 1; }));
  EXPECT_EQ(unlink.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(server->answered(), answered);
  server.reset();
  EXPECT_NE(unlink.get(), 0);
  EXPECT_EQ(read_file(back + "/keep.txt"), "keep") << "a held request has no effect";
}

// A budget of requests is spent in order: a walk below the volume gets that
// far and then waits; a slow volume answers everything, late.
TEST(FuseServersInPrivateNamespace, BudgetAndDelay) {
  SKIP_OUTSIDE_CHILD();
  test_common::TempDir t;
  const std::string back = t / "back";
  removal_test::make_chain(back, 20, "leaf");
  std::unique_ptr<fuse_test::FuseServer> stopping, slow;
  MOUNT_OR_LEAVE(stopping = fuse_test::FuseServer::tree(t / "stopping", back));
  MOUNT_OR_LEAVE(slow = fuse_test::FuseServer::tree(t / "slow", back,
                                                    {.delay = std::chrono::milliseconds(2)}));
  std::string deep = "/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/leaf";
  EXPECT_EQ(read_file(t / "slow" + deep), "leaf");

  stopping->stop_after(5);
  auto walk = in_background([p = t / "stopping" + deep] { return stat_errno(p); });
  ASSERT_TRUE(eventually([&] { return stopping->held() >= 1; }));
  EXPECT_EQ(stopping->held(), 1u);
  stopping.reset();
  EXPECT_NE(walk.get(), 0);
}

TEST(FuseServers, WorkInAPrivateMountNamespace) {
  if (removal_test::in_child(kRole)) GTEST_SKIP() << "the child runs the cases";
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a FUSE file system needs root";
  const int status = removal_test::run_child_test("FuseServersInPrivateNamespace.*", kRole,
                                                  fuse_test::private_mount_namespace);
  if (status == 77) GTEST_SKIP() << "no private mount namespace or FUSE mount here (see above)";
  EXPECT_EQ(status, 0) << "the child's cases failed (their output is above)";
}

}  // namespace
