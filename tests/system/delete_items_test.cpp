#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "cache/scan_cache.hpp"
#include "common/cache_with_entry.hpp"
#include "common/trash_info.hpp"
#include "fixtures.hpp"
#include "lib/commands.hpp"
#include "lib/delete_items.hpp"
#include "platform/freedesktop_trash.hpp"
#include "platform/path_text.hpp"
#include "platform/sys_calls.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::exists;
using fixtures::read_file;
using fixtures::ScopedEnv;
using fixtures::TempDir;
using fixtures::write_file;

const std::string kBlocked = ": blocked — path is a protected system directory";

// A Trash that moves nothing: what reaches it stays where it is.
class KeepingTrash : public platform::TrashService {
 public:
  std::optional<std::string> move_item(const platform::Item&) override {
    asked = true;
    return "kept";
  }
  bool asked = false;
};

class DeleteItemsTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home_); }

  lib::Reply run(const nlohmann::json& paths) {
    lib::Payload payload = nlohmann::json{{"paths", paths}};
    lib::ArgReader args("delete_items", payload);
    lib::AppHandle app;
    return lib::commands::delete_items(args, app);
  }
  std::string trash_files() const { return home_ + "/.local/share/Trash/files"; }

  // delete_items' refusal of one path, or nullopt when the path passed the
  // checks (it reached the Trash, which here keeps it, or it is gone).
  std::optional<std::string> refusal(const std::string& path) {
    KeepingTrash trash;
    const auto reply = lib::delete_paths({path}, trash, home_);
    if (reply.ok || trash.asked || reply.body.ends_with("(os error 2)")) return std::nullopt;
    return reply.body;
  }

  TempDir t_;
  std::string home_ = t_ / "home";
  ScopedEnv env_home_{"HOME", home_};
  ScopedEnv env_data_{"XDG_DATA_HOME", std::nullopt};
  test_common::CacheWithEntry cache_;
};

TEST_F(DeleteItemsTest, RefusedPaths) {
  const std::string above_home = t_.path();  // three or more components
  fs::create_directory_symlink(t_.path(), home_ + "/link-to-parent");
  struct Case {
    std::string path;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"/", "/" + kBlocked},
      {"/Users", "/Users" + kBlocked},
      {"/Users/", "/Users/" + kBlocked},
      {"//Users//", "//Users//" + kBlocked},
      {"", kBlocked},
      {"a", "a" + kBlocked},
      {"a/b/c", "a/b/c: refused — the path is not absolute"},
      {"./a/b", "./a/b: refused — the path is not absolute"},
      {"/a/../b", "/a/../b: refused — the path contains a \"..\" component"},
      {"/a/b/..", "/a/b/..: refused — the path contains a \"..\" component"},
      {std::string("/a/b\0c", 6),
       "/a/b\xEF\xBF\xBD"
       "c: refused — the path contains a NUL character"},
      {home_, home_ + ": blocked — path is the home folder or a folder that holds it"},
      {home_ + "/", home_ + "/: blocked — path is the home folder or a folder that holds it"},
      {home_ + "/./", home_ + "/./: blocked — path is the home folder or a folder that holds it"},
      {above_home, above_home + ": blocked — path is the home folder or a folder that holds it"},
      {home_ + "/link-to-parent/home/",
       home_ +
           "/link-to-parent/home/: blocked — path is the home folder or a folder that holds it"},
      // Close to the root, yet not a protected folder: the Trash decides.
      {"/Users/alice", std::nullopt},
      {home_ + "/docs", std::nullopt},
      {home_ + "/link-to-parent", std::nullopt},  // the link itself may go
      {home_ + "x", std::nullopt},                // a sibling sharing the prefix
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.path), c.message) << c.path;
  }
}

TEST_F(DeleteItemsTest, MovesWhatItMayAndReportsTheRestInOrder) {
  const std::string a = home_ + "/a.txt", dir = home_ + "/folder", b = home_ + "/b.txt";
  write_file(a, "a");
  write_file(dir + "/inner", "i");
  write_file(b, "b");
  const std::string missing = home_ + "/gone";
  const auto reply = run({a, "/", missing, dir, "/Users/", b});
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "/" + kBlocked + "\n" + missing +
                            ": No such file or directory (os error 2)\n/Users/" + kBlocked);
  EXPECT_FALSE(exists(a));
  EXPECT_FALSE(exists(dir));
  EXPECT_FALSE(exists(b));
  EXPECT_EQ(read_file(trash_files() + "/a.txt"), "a");
  EXPECT_EQ(read_file(trash_files() + "/folder/inner"), "i");
  EXPECT_EQ(read_file(trash_files() + "/b.txt"), "b");
  auto info = read_file(home_ + "/.local/share/Trash/info/folder.trashinfo");
  ASSERT_TRUE(info);
  EXPECT_EQ(test_common::parse_trash_info(*info)->path, dir);
  // Something moved, although the reply is an error.
  EXPECT_EQ(cache::entry_count(), 0u);
}

// What went with a path moved earlier in the call is no failure: the same
// path again, or a child after its parent. A path missing from the start
// still is.
TEST_F(DeleteItemsTest, RepeatsAndChildrenOfMovedPathsAreSkipped) {
  const std::string d = home_ + "/d";
  write_file(d + "/b/sub/file", "f");
  write_file(home_ + "/x", "x");
  const auto reply =
      run({d + "/b", d + "/b/sub", d + "/b", d + "/b/sub/file", home_ + "/x", home_ + "/x"});
  EXPECT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(read_file(trash_files() + "/b/sub/file"), "f");
  EXPECT_EQ(read_file(trash_files() + "/x"), "x");
  const auto missing = run({d + "/b/sub"});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, d + "/b/sub: No such file or directory (os error 2)");
}

TEST_F(DeleteItemsTest, AllMovedRepliesAnEmptyList) {
  write_file(home_ + "/x", "x");
  const auto reply = run({home_ + "/x"});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "[]");
  EXPECT_EQ(cache::entry_count(), 0u);
}

TEST_F(DeleteItemsTest, CacheIsKeptWhenNothingMoved) {
  struct Case {
    const char* label;
    nlohmann::json paths;
    bool ok;
  };
  const Case cases[] = {
      {"empty list", nlohmann::json::array(), true},
      {"all refused", {"/", "/Users", home_}, false},
      {"all failed", {home_ + "/gone", home_ + "/gone too"}, false},
  };
  for (const auto& c : cases) {
    const auto reply = run(c.paths);
    EXPECT_EQ(reply.ok, c.ok) << c.label;
    if (c.ok) {
      EXPECT_EQ(reply.body, "[]") << c.label;
    }
    EXPECT_EQ(cache::entry_count(), 1u) << c.label;
  }
  EXPECT_TRUE(exists(home_));
}

// The second rename of the call fails with EACCES.
struct SecondRenameFails : platform::SysCalls {
  int renames = 0;
  int renameat_noreplace(int from_dir, const char* from, int to_dir, const char* to) override {
    if (++renames == 2) {
      errno = EACCES;
      return -1;
    }
    return SysCalls::renameat_noreplace(from_dir, from, to_dir, to);
  }
};

TEST_F(DeleteItemsTest, FailureInTheMiddleDoesNotStopTheList) {
  const std::string p1 = home_ + "/one", p2 = home_ + "/two", p3 = home_ + "/three";
  for (const auto& p : {p1, p2, p3}) write_file(p, p);
  SecondRenameFails calls;
  platform::ScopedSysCalls guard(calls);
  const auto reply = run({p1, p2, p3});
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, p2 + ": Permission denied (os error 13)");
  EXPECT_FALSE(exists(p1));
  EXPECT_EQ(read_file(p2), p2);
  EXPECT_FALSE(exists(p3));
  EXPECT_FALSE(exists(home_ + "/.local/share/Trash/info/two.trashinfo"));
  EXPECT_EQ(cache::entry_count(), 0u);
}

TEST_F(DeleteItemsTest, ArgumentErrorMovesNothing) {
  write_file(home_ + "/x", "x");
  lib::Payload payload = nlohmann::json{{"paths", {home_ + "/x", 3}}};
  lib::ArgReader args("delete_items", payload);
  lib::AppHandle app;
  EXPECT_THROW(lib::commands::delete_items(args, app), lib::ArgError);
  EXPECT_TRUE(exists(home_ + "/x"));
  EXPECT_EQ(cache::entry_count(), 1u);
}

// A link or bind mount that leads to the top of the file system does not make
// a top-level folder deletable; fixtures stand in for "/" where they can.
TEST_F(DeleteItemsTest, RealLocationCloseToTheRootIsRefused) {
  fs::create_directory_symlink("/", home_ + "/L");
  struct Case {
    std::string path;
  } cases[] = {
      {home_ + "/L/victim"},
      {home_ + "/L/usr"},
      {"/proc/self/root/victim"},
      {"/proc/self/root/tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.path), c.path + kBlocked) << c.path;
  }
  // Deeper below the link is an ordinary item.
  EXPECT_EQ(refusal(home_ + "/L/usr/share"), std::nullopt);
}

// The bind mount lives in a private mount namespace of a child process, so it
// disappears with the child whatever happens, and nothing can walk into "/"
// when the temporary folder is removed.
TEST_F(DeleteItemsTest, BindMountOfTheRootIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  const std::string name = "brenvik-victim-" + std::to_string(::getpid());
  const std::string victim = "/" + name;
  fs::create_directory(victim);
  const std::string mnt = home_ + "/B";
  fs::create_directories(mnt);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("/", mnt.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(77);
    }
    const auto reply = run({mnt + "/" + name});
    ::_exit(!reply.ok && reply.body == mnt + "/" + name + kBlocked ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const bool kept = exists(victim);
  fs::remove(victim);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no bind mounts here";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(kept);
}

TEST_F(DeleteItemsTest, TrashRecordsTheRealLocation) {
  write_file(home_ + "/real/x", "x");
  fs::create_directory_symlink(home_ + "/real", home_ + "/via");
  const auto reply = run({home_ + "/via/x"});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_FALSE(exists(home_ + "/real/x"));
  EXPECT_TRUE(exists(home_ + "/via"));
  auto info = read_file(home_ + "/.local/share/Trash/info/x.trashinfo");
  ASSERT_TRUE(info);
  EXPECT_EQ(test_common::parse_trash_info(*info)->path, home_ + "/real/x");
}

// Names that read alike (one not valid UTF-8) are different items: the path
// text the page sends names exactly one of them.
TEST_F(DeleteItemsTest, MovesExactlyTheItemItsPathTextNames) {
  const std::string invalid = home_ + "/big\xFF", replacement = home_ + "/big\xEF\xBF\xBD";
  write_file(invalid, "ten megabytes");
  write_file(replacement, "five");
  struct Case {
    std::string raw;
    std::string survivor;
  } cases[] = {{invalid, replacement}, {replacement, invalid}};
  for (const auto& c : cases) {
    write_file(invalid, "ten megabytes");
    write_file(replacement, "five");
    const auto reply = run({platform::path_text(c.raw)});
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_FALSE(exists(c.raw));
    EXPECT_TRUE(exists(c.survivor));
    fs::remove_all(home_ + "/.local/share/Trash");
  }
}

}  // namespace
