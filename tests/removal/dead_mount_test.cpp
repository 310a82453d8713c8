// A mount that never answers (a FUSE file system whose server never reads a
// request, standing in for a lost network share): every command that meets
// it still replies, leaves it out or names it, and does not pile up helpers
// on it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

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
int mount_dead(const std::string& dir, const char* type = "fuse") {
  removal_test::make_dirs(dir);
  const int server = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (server < 0) {
    std::cerr << "/dev/fuse cannot be opened: " << std::strerror(errno) << "\n";
    ::_exit(77);
  }
  const std::string options =
      "fd=" + std::to_string(server) + ",rootmode=40000,user_id=0,group_id=0";
  if (::mount("dead", dir.c_str(), type, MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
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

// The dead mounts of one case, taken down before the fixture's files.
struct DeadMounts {
  std::vector<std::pair<int, std::string>> fuse;  // server, mount point
  std::vector<std::string> local;
  ~DeadMounts() {
    for (const auto& [server, dir] : fuse) unmount_dead(server, dir);
    for (const auto& dir : local) ::umount2(dir.c_str(), MNT_DETACH);
  }
  void add(const std::string& dir) { fuse.emplace_back(mount_dead(dir, "fuse.sshfs"), dir); }
};

// A lost network share (a FUSE file system of type fuse.sshfs that never
// answers) in every place a command looks, present before the commands run,
// and a local volume mounted below such a share.
TEST(DeadMountInPrivateNamespace, EveryCommandRepliesAndNamesIt) {
  if (!removal_test::in_child(kRole)) {
    GTEST_SKIP() << "runs as the child of DeadMount.TrashCommandsDoNotWaitOnIt";
  }
  removal_test::Fixture f;
  const std::string pip = f.home + "/.cache/pip", app = f.home + "/proj/app";
  removal_test::put(pip + "/wheels/w.whl", "wheel");
  removal_test::put(app + "/package.json", "{}");
  removal_test::put(app + "/node_modules/left-pad/index.js", "module.exports = 1;");
  removal_test::put(f.trash() + "/files/item", "item");
  removal_test::put(f.trash() + "/info/item.trashinfo", "[Trash Info]\nPath=/item\n");
  // The local volume is mounted first, then the share over the folder above
  // it: the way to it asks the share.
  const std::string box = f.root / "box", below = box + "/below";
  removal_test::make_dirs(below);
  ASSERT_EQ(::mount("tmpfs", below.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  removal_test::put(below + "/.Trash-" + std::to_string(::getuid()) + "/files/x", "x");
  DeadMounts dead;
  dead.local.push_back(below);
  for (const auto& d : {pip + "/m", app + "/share", app + "/node_modules/m", box}) dead.add(d);
  // The Trash commands see these volumes and nothing else of the machine.
  std::ofstream(f.root / "table") << "300 1 0:251 / " << below << " rw - tmpfs tmpfs rw\n"
                                  << "301 1 0:252 / " << box << " rw - fuse.sshfs dead rw\n"
                                  << "302 1 0:253 / " << pip << "/m rw - fuse.sshfs dead rw\n";
  cleanup::ScopedMountTable table(f.root / "table");
  test_common::LogLines log;

  struct Case {
    const char* name;
    nlohmann::json args;
    std::function<void(const lib::Reply&)> check;
  };
  const auto ok = [](const lib::Reply& r) { EXPECT_TRUE(r.ok) << r.body; };
  const std::vector<Case> cases{
      {"list_drives", nlohmann::json::object(),
       [&](const lib::Reply& r) {
         ASSERT_TRUE(r.ok) << r.body;
         for (const auto& row : nlohmann::json::parse(r.body)) {
           EXPECT_NE(row.value("fs_type", ""), "fuse.sshfs") << row.dump();
         }
       }},
      {"get_trash_size", nlohmann::json::object(),
       [&](const lib::Reply& r) {
         ASSERT_TRUE(r.ok) << r.body;
         EXPECT_EQ(nlohmann::json::parse(r.body).value("item_count", -1), 1);
       }},
      {"scan_cleanable_items", nlohmann::json::object(), ok},
      {"scan_dev_projects",
       {{"scanPaths", {f.home + "/proj"}}},
       [&](const lib::Reply& r) {
         ASSERT_TRUE(r.ok) << r.body;
         EXPECT_NE(r.body.find("node_modules"), std::string::npos) << r.body;
       }},
      {"clean_items",
       {{"paths", {pip}}, {"permanent", true}},
       [&](const lib::Reply& r) {
         ASSERT_TRUE(r.ok) << r.body;
         EXPECT_FALSE(removal_test::exists(pip + "/wheels")) << r.body;
         EXPECT_NE(r.body.find(pip + "/m"), std::string::npos) << r.body;
       }},
      {"clean_dev_items",
       {{"paths", {app + "/node_modules"}}, {"permanent", true}},
       [&](const lib::Reply& r) {
         ASSERT_TRUE(r.ok) << r.body;
         EXPECT_FALSE(removal_test::exists(app + "/node_modules/left-pad")) << r.body;
       }},
      {"clean_items",
       {{"paths", {pip}}, {"permanent", false}},
       [&](const lib::Reply& r) {
         ASSERT_TRUE(r.ok) << r.body;
         EXPECT_TRUE(removal_test::exists(pip)) << "a folder holding a mount stays";
       }},
      {"delete_items",
       {{"paths", {pip + "/m/x", f.home + "/doc"}}},
       [&](const lib::Reply& r) {
         ASSERT_FALSE(r.ok);
         EXPECT_NE(r.body.find(pip + "/m/x: the volume at " + pip + "/m does not answer"),
                   std::string::npos)
             << r.body;
         EXPECT_FALSE(removal_test::exists(f.home + "/doc")) << "the rest still moves";
       }},
      {"empty_trash", nlohmann::json::object(), ok},
  };
  removal_test::put(f.home + "/doc", "doc");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pending = removal_test::start(c.name, c.args);
    c.check(removal_test::within_bound(pending, c.name));
  }
  EXPECT_TRUE(log.has(box + " did not answer in time: skipped"));
  EXPECT_TRUE(log.has(below + " did not answer in time: skipped"));

  // A share that stopped answering just now: while a Delete waits on its
  // first probe, another command replies.
  const std::string fresh = f.root / "fresh";
  dead.add(fresh);
  auto first = removal_test::start("delete_items", {{"paths", {fresh + "/x"}}});
  auto second = removal_test::start("get_trash_size", nlohmann::json::object());
  EXPECT_TRUE(removal_test::within_bound(second, "get_trash_size").ok);
  EXPECT_NE(first.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the Delete waits on the share's first probe";
  const auto deleted = removal_test::within_bound(first, "delete_items");
  EXPECT_NE(deleted.body.find(fresh + "/x: the volume at " + fresh + " does not answer"),
            std::string::npos)
      << deleted.body;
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
