// The gate in front of remote volumes, met by the commands: a share that
// answers statfs and nothing else, mounted after the program started, and a
// tree that stops answering in the middle of a Delete. Every command replies,
// and what a reply says was done was done.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "common/fuse_servers.hpp"
#include "common/removal_fixture.hpp"
#include "common/temp_dir.hpp"
#include "platform/home_locator.hpp"

namespace {

constexpr const char* kRole = "gate-commands";

#define SKIP_OUTSIDE_CHILD()                                                 \
  if (!removal_test::in_child(kRole)) {                                      \
    GTEST_SKIP() << "runs as the child of GateCommands.InAPrivateNamespace"; \
  }

bool mentions(const lib::Reply& r, const std::string& text) {
  return r.body.find(text) != std::string::npos;
}

// Mounted after the program looked at its mounts: the gate learns of it from
// the table and probes it with a lookup, which never comes back.
TEST(GateCommandsInPrivateNamespace, StatfsOnlyShareMountedAfterStart) {
  SKIP_OUTSIDE_CHILD();
  removal_test::Fixture f;
  removal_test::put(f.home + "/doc", "doc");
  // Asked once before the share exists.
  EXPECT_TRUE(removal_test::call("list_drives", nlohmann::json::object()).ok);
  const std::string share = f.root / "share";
  std::unique_ptr<fuse_test::FuseServer> server;
  MOUNT_OR_LEAVE(server = fuse_test::FuseServer::statfs_only(share));
  // A local link that points into it moves as a link.
  ASSERT_EQ(::symlink((share + "/target").c_str(), (f.home + "/link").c_str()), 0);

  auto deleting = removal_test::start("delete_items", {{"paths", {share + "/x", f.home + "/doc"}}});
  // Nothing queues behind the Delete.
  auto drives = removal_test::start("list_drives", nlohmann::json::object());
  EXPECT_TRUE(removal_test::within_bound(drives, "list_drives").ok);
  const auto deleted = removal_test::within_bound(deleting, "delete_items");
  ASSERT_FALSE(deleted.ok);
  EXPECT_TRUE(mentions(deleted, share + "/x: the volume at " + share + " does not answer"))
      << deleted.body;
  EXPECT_FALSE(removal_test::exists(f.home + "/doc")) << "the rest still moves";

  auto link = removal_test::start("delete_items", {{"paths", {f.home + "/link"}}});
  const auto linked = removal_test::within_bound(link, "delete_items");
  EXPECT_TRUE(linked.ok) << linked.body;
  EXPECT_FALSE(removal_test::exists(f.home + "/link"));
  EXPECT_TRUE(removal_test::exists(f.trash() + "/files/link"));

  // Emptying removes the link, never asking for its target.
  auto emptying = removal_test::start("empty_trash", nlohmann::json::object());
  const auto emptied = removal_test::within_bound(emptying, "empty_trash");
  EXPECT_TRUE(emptied.ok) << emptied.body;
  EXPECT_FALSE(removal_test::exists(f.trash() + "/files/link"));
  EXPECT_FALSE(removal_test::exists(f.trash() + "/info/link.trashinfo"));

  auto sizing = removal_test::start("get_trash_size", nlohmann::json::object());
  EXPECT_TRUE(removal_test::within_bound(sizing, "get_trash_size").ok);
  auto projects = removal_test::start("scan_dev_projects", {{"scanPaths", {share}}});
  EXPECT_TRUE(removal_test::within_bound(projects, "scan_dev_projects").ok);
}

// Ten folders on a tree that stops answering after a number of requests:
// the Delete replies, each item it does not name as failed is in the
// volume's Trash, each item still in place is named, and each item named as
// not answering was not touched.
TEST(GateCommandsInPrivateNamespace, TreeStopsDuringDelete) {
  SKIP_OUTSIDE_CHILD();
  struct Case {
    std::size_t budget;
  };
  for (const Case c : {Case{30}, Case{120}}) {
    SCOPED_TRACE(c.budget);
    removal_test::Fixture f;
    const std::string back = f.root / "back", vol = f.root / "vol";
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
      removal_test::put(back + "/d" + std::to_string(i) + "/f.txt", "data");
      paths.push_back(vol + "/d" + std::to_string(i));
    }
    std::unique_ptr<fuse_test::FuseServer> server;
    MOUNT_OR_LEAVE(server = fuse_test::FuseServer::tree(vol, back, {.type = "fuse.rclone"}));
    std::ofstream(f.root / "table") << server->mountinfo_line() << "\n";
    cleanup::ScopedMountTable table(f.root / "table");
    server->stop_after(c.budget);

    auto deleting = removal_test::start("delete_items", {{"paths", paths}});
    const auto deleted = removal_test::within_bound(deleting, "delete_items");
    const std::string trash = back + "/.Trash-" + std::to_string(::getuid()) + "/files";
    for (int i = 0; i < 10; ++i) {
      const std::string name = "d" + std::to_string(i);
      const bool named = mentions(deleted, vol + "/" + name + ":");
      const bool in_place = removal_test::exists(back + "/" + name);
      if (!named) {
        EXPECT_FALSE(in_place) << name << " is reported moved: " << deleted.body;
        EXPECT_TRUE(removal_test::exists(trash + "/" + name)) << name;
      }
      // One not even tried is where it was.
      if (mentions(deleted, vol + "/" + name + ": the volume at " + vol + " does not answer")) {
        EXPECT_TRUE(in_place) << name;
      }
      if (in_place) {
        EXPECT_TRUE(named) << name << " stayed unreported: " << deleted.body;
      }
    }
    if (!deleted.ok) {
      EXPECT_TRUE(mentions(deleted, "the volume at " + vol)) << deleted.body;
    }
    server.reset();
  }
}

// A volume's trash on a tree that stops answering while the Trash card is
// measured and the Trash emptied: both reply; an emptying that replies ok
// emptied that trash or left it whole (skipped as a volume that does not
// answer), and one that stopped part-way says so.
TEST(GateCommandsInPrivateNamespace, TreeStopsDuringTheTrash) {
  SKIP_OUTSIDE_CHILD();
  for (const std::size_t budget : {std::size_t{15}, std::size_t{60}, std::size_t{200}}) {
    SCOPED_TRACE(budget);
    removal_test::Fixture f;
    const std::string back = f.root / "back", vol = f.root / "vol";
    const std::string trash = back + "/.Trash-" + std::to_string(::getuid());
    constexpr int kEntries = 6;
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = "e" + std::to_string(i);
      removal_test::put(trash + "/files/" + name + "/f.txt", "data");
      removal_test::put(trash + "/info/" + name + ".trashinfo",
                        "[Trash Info]\nPath=" + name + "\n");
    }
    std::unique_ptr<fuse_test::FuseServer> server;
    MOUNT_OR_LEAVE(server = fuse_test::FuseServer::tree(vol, back, {.type = "fuse.s3fs"}));
    std::ofstream(f.root / "table") << server->mountinfo_line() << "\n";
    cleanup::ScopedMountTable table(f.root / "table");
    server->stop_after(budget);

    auto sizing = removal_test::start("get_trash_size", nlohmann::json::object());
    EXPECT_TRUE(removal_test::within_bound(sizing, "get_trash_size").ok);
    auto emptying = removal_test::start("empty_trash", nlohmann::json::object());
    const auto emptied = removal_test::within_bound(emptying, "empty_trash");
    int left = 0;
    for (int i = 0; i < kEntries; ++i) {
      left += removal_test::exists(trash + "/files/e" + std::to_string(i));
    }
    if (emptied.ok) {
      EXPECT_TRUE(left == 0 || left == kEntries) << left << " left, yet: " << emptied.body;
    } else {
      EXPECT_TRUE(mentions(emptied, "the volume at " + vol)) << emptied.body;
    }
    server.reset();
  }
}

TEST(GateCommands, InAPrivateNamespace) {
  if (removal_test::in_child(kRole)) GTEST_SKIP() << "the child runs the cases";
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a FUSE file system needs root";
  const int status = removal_test::run_child_test("GateCommandsInPrivateNamespace.*", kRole,
                                                  fuse_test::private_mount_namespace);
  if (status == 77) GTEST_SKIP() << "no private mount namespace or FUSE mount here (see above)";
  EXPECT_EQ(status, 0) << "the child's cases failed (their output is above)";
}

}  // namespace
