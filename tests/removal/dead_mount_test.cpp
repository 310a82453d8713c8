// A mount that never answers (a FUSE file system whose server never reads a
// request, standing in for a lost network share): the Trash commands still
// reply, leave it out, and do not pile up helpers on it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "common/log_lines.hpp"
#include "common/removal_fixture.hpp"
#include "common/temp_dir.hpp"
#include "platform/home_locator.hpp"

namespace {

constexpr const char* kRole = "dead-mount";

nlohmann::json trash_size() {
  const auto r = removal_test::call("get_trash_size", nlohmann::json::object());
  EXPECT_TRUE(r.ok) << r.body;
  return r.ok ? nlohmann::json::parse(r.body) : nlohmann::json();
}

// A FUSE file system at `dir` whose server (the descriptor returned) never
// reads a request, so every lookup below it waits. Where none can be
// mounted, the child ends with 77 and the parent reports the case skipped.
int mount_dead(const std::string& dir) {
  removal_test::make_dirs(dir);
  const int server = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (server < 0) {
    std::cerr << "/dev/fuse cannot be opened: " << std::strerror(errno) << "\n";
    ::_exit(77);
  }
  const std::string options =
      "fd=" + std::to_string(server) + ",rootmode=40000,user_id=0,group_id=0";
  if (::mount("dead", dir.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    std::cerr << "no FUSE file system can be mounted here: " << std::strerror(errno) << "\n";
    ::_exit(77);
  }
  return server;
}

// Closing the server's end aborts the connection: a helper still waiting on
// it wakes with an error and ends.
void unmount_dead(int server, const std::string& dir) {
  ::close(server);
  ::umount2(dir.c_str(), MNT_DETACH);
}

std::string table_with(const std::string& file, const std::string& dead) {
  std::ofstream(file) << "200 1 0:250 / " << dead << " rw,nosuid,nodev - fuse dead rw\n";
  return file;
}

// Runs in the child of DeadMount.TrashCommandsDoNotWaitOnIt, in a mount
// namespace of its own.
TEST(DeadMountInPrivateNamespace, TrashCommandsReplyWithoutIt) {
  if (!removal_test::in_child(kRole)) {
    GTEST_SKIP() << "runs as the child of DeadMount.TrashCommandsDoNotWaitOnIt";
  }
  removal_test::Fixture f;
  const std::string dead = f.root / "dead";
  const int server = mount_dead(dead);
  // The Trash commands see the dead mount and nothing else of the machine.
  table_with(f.root / "mountinfo", dead);
  removal_test::put(f.trash() + "/files/item", "item");
  removal_test::put(f.trash() + "/info/item.trashinfo", "[Trash Info]\nPath=/item\n");
  test_common::LogLines log;

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(trash_size().value("item_count", -1), 1);
  const auto emptied = removal_test::call("empty_trash", nlohmann::json::object());
  EXPECT_TRUE(emptied.ok) << emptied.body;
  EXPECT_EQ(trash_size().value("item_count", -1), 0);
  // A generous bound for "replies at all": each probe waits about 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(log.has(dead + " did not answer in time: skipped"));

  unmount_dead(server, dead);
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A volume that missed its limit is skipped at once while its helper still
// waits: asking again starts no second helper.
TEST(DeadMountInPrivateNamespace, AskingAgainStartsNoSecondHelper) {
  if (!removal_test::in_child(kRole)) {
    GTEST_SKIP() << "runs as the child of DeadMount.TrashCommandsDoNotWaitOnIt";
  }
  test_common::TempDir t;
  const std::string dead = t / "dead";
  const int server = mount_dead(dead);
  const std::string table = table_with(t / "mountinfo", dead);
  const auto first = platform::mounted_trashes(table, ::getuid(), std::chrono::milliseconds(200));
  EXPECT_EQ(first.skipped, std::vector<std::string>{dead});
  // One helper now waits on the dead volume; other threads may end meanwhile,
  // none may start.
  const auto waiting = thread_count();
  for (int i = 0; i < 3; ++i) {
    const auto again = platform::mounted_trashes(table, ::getuid(), std::chrono::milliseconds(200));
    EXPECT_EQ(again.skipped, std::vector<std::string>{dead});
  }
  EXPECT_LE(thread_count(), waiting);
  unmount_dead(server, dead);
}

TEST(DeadMount, TrashCommandsDoNotWaitOnIt) {
  if (removal_test::in_child(kRole)) GTEST_SKIP() << "the child runs the case";
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a FUSE file system needs root";
  const int status = removal_test::run_child_test("DeadMountInPrivateNamespace.*", kRole, [] {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  });
  if (status == 77) GTEST_SKIP() << "no private mount namespace or FUSE mount here (see above)";
  EXPECT_EQ(status, 0) << "the child's case failed (its output is above)";
}

}  // namespace
