/*
 * Checks that removal stays inside the folders it was given and reports truthfully what it freed
 * and what it left. Paths pass through three stages: a base folder is opened and judged by where
 * it really lies, an item below it is reached without following links, and then it is removed
 * through open descriptors. The tests put links, mounts, foreign owners, read-only modes and very
 * deep trees in the way. Checks that need another user, a low limit or private mounts run in a
 * forked child, which answers with its exit status.
 */
#include "platform/safe_removal.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/deep_tree.hpp"
#include "common/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Verdict;
using test_common::TempDir;

// Creates the parent folders too, since opening a stream for writing does not.
void write_file(const std::string& path, std::size_t bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// Uses lstat, so a link whose target is gone still exists. A path that cannot be examined for
// another reason counts as absent.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Space taken on disk, in blocks of 512 bytes, and zero when the path cannot be examined. Ask
// before the removal.
std::uint64_t allocated(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

// Runs `check` in a child process, as `uid` when it is not -1 (root only), and
// returns its exit status: 0 passed, 1 failed, 77 could not be set up.
int in_child(const std::function<int()>& check, int uid = -1) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  // The child leaves through _exit, so it does not run the parent's exit handlers or write out its
  // buffered output a second time. A failed expectation inside the child would not reach the
  // parent's test result, hence the checks return a number.
  if (pid == 0) {
    // Groups go first and the user last: once the user is changed, the process no longer has the
    // right to change its groups.
    if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(uid)) != 0 ||
                     ::setuid(static_cast<uid_t>(uid)) != 0)) {
      ::_exit(77);
    }
    ::_exit(check());
  }
  int status = 0;
  // A child killed by a signal has no exit status, and gives -1 like a failed fork.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// An expectation does not stop the caller, so callers must still test the returned pointer before
// they use it.
platform::FolderPtr open_root(const std::string& path) {
  auto opened = platform::open_base_folder(path, ::geteuid());
  EXPECT_EQ(opened.verdict, Verdict::Reached) << path << ": " << opened.why;
  return opened.folder;
}

// Known by device and inode from an open folder. Folders this machine lacks
// are left out of the table.
TEST(SafeRemoval, ProtectedSystemFolders) {
  using platform::Protection;
  TempDir t;
  struct Case {
    std::string path;
    std::optional<std::string> home;  // HOME for the XDG rule; none: the HOME rule
    Protection xdg_or_home;
  } cases[] = {
      {"/", "/root", Protection::Root},
      {"/etc", "/root", Protection::System},
      {"/etc/ssl", "/root", Protection::System},
      {"/usr/share", "/root", Protection::System},
      {"/proc/self", "/root", Protection::System},
      {"/lib", "/root", Protection::System},
      {"/home", "/root", Protection::System},
      {"/tmp", "/root", Protection::System},
      {"/var", "/root", Protection::System},
      {"/var/cache", "/root", Protection::System},
      {"/var/tmp", "/root", Protection::System},
      {"/srv", "/root", Protection::System},
      {"/root", t.path(), Protection::System},
      {"/root", "/root", Protection::None},  // HOME stays usable, for root too
      {t.path(), "/root", Protection::None},
      // HOME itself.
      {"/", std::nullopt, Protection::Root},
      {"/etc", std::nullopt, Protection::System},
      {"/usr/share", std::nullopt, Protection::System},
      {"/tmp", std::nullopt, Protection::System},
      {"/root", std::nullopt, Protection::None},
      {"/var/tmp", std::nullopt, Protection::None},  // a service's home may lie there
      {t.path(), std::nullopt, Protection::None},
  };
  for (const auto& c : cases) {
    // O_PATH gives a handle that identifies the folder without needing permission to read it.
    platform::UniqueFd fd(::open(c.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) continue;
    // A row without a home asks whether the folder itself may be HOME. /var/tmp shows the
    // difference: as HOME it is allowed, but as an XDG folder it counts as a system folder.
    if (!c.home) {
      EXPECT_EQ(platform::home_protection_of(fd.get()), c.xdg_or_home) << "HOME=" << c.path;
      continue;
    }
    struct stat home;
    if (::stat(c.home->c_str(), &home) != 0) continue;
    // The rule depends on who lives there: /root is open to a user whose HOME is /root, and a
    // system folder when HOME is elsewhere.
    EXPECT_EQ(platform::protection_of(fd.get(), platform::id_of(home)), c.xdg_or_home)
        << c.path << " with HOME=" << *c.home;
  }
}

// The whitelists' containment tests: bytes compared, "/" holds every
// absolute path, and "strictly" wants a name after the folder.
TEST(SafeRemoval, TextContainment) {
  // A plain prefix test would put "/ab" inside "/a", so the match has to end at a separator. A
  // trailing slash adds no name: "/a/" lies within "/a", but not strictly.
  struct Case {
    const char* path;
    const char* folder;
    bool within;
    bool strictly;
  } cases[] = {
      {"/a/b", "/a", true, true},     {"/a", "/a", true, false},    {"/ab", "/a", false, false},
      {"/a/", "/a", true, false},     {"/x", "/", true, true},      {"/", "/", true, false},
      {"/a/b", "/a/", true, true},    {"/a", "/a/b", false, false}, {"/A/b", "/a", false, false},
      {"/a/b/c", "/a/b", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::lies_within_text(c.path, c.folder), c.within)
        << c.path << " in " << c.folder;
    EXPECT_EQ(platform::lies_strictly_within_text(c.path, c.folder), c.strictly)
        << c.path << " strictly in " << c.folder;
  }
}

TEST(SafeRemoval, RealPathResolvesLinksAndIsEmptyForAMissingPath) {
  TempDir t;
  fs::create_directories(t / "real");
  fs::create_directory_symlink(t / "real", t / "link");
  const std::string real = platform::real_path(t / "real");
  // Holds as long as the temporary folder's own path contains no links.
  EXPECT_EQ(real, t / "real");
  EXPECT_EQ(platform::real_path(t / "link"), real);
  EXPECT_EQ(platform::real_path(t / "link/."), real);
  EXPECT_EQ(platform::real_path(t / "missing"), "");
}

// HOME and the XDG folders count where they really are.
TEST(SafeRemoval, BaseFoldersAreTheUsersOwnOutsideTheSystem) {
  TempDir t;
  fs::create_directories(t / "home/.cache");
  // The path of this link looks like the user's own, but it leads to the root, so judging by text
  // alone would let it through.
  fs::create_directory_symlink("/", t / "to-root");
  fs::create_directory_symlink(t / "home/.cache", t / "cache-link");
  struct Case {
    std::string path;
    Verdict verdict;
  } cases[] = {
      {"/", Verdict::Refused},
      {"/.", Verdict::Refused},
      {"/proc/self/root", Verdict::Refused},
      {"/etc", Verdict::Refused},
      {"/usr/share", Verdict::Refused},
      {t / "to-root", Verdict::Refused},
      {"relative/home", Verdict::Missing},
      {t / "missing", Verdict::Missing},
      {t / "home", Verdict::Reached},
      {t / "cache-link", Verdict::Reached},  // a base folder may be moved by a link
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::open_base_folder(c.path, ::geteuid()).verdict, c.verdict) << c.path;
  }
  // The folder is the same as in the table, and just the expected owner differs.
  EXPECT_EQ(platform::open_base_folder(t / "home", ::geteuid() + 1).verdict, Verdict::Refused)
      << "another user's folder";
  // The location is the resolved path and not the link's, so later comparisons work on where the
  // folder really is.
  EXPECT_EQ(platform::open_base_folder(t / "cache-link", ::geteuid()).folder->location,
            t / "home/.cache");

  const auto home = open_root(t / "home");
  ASSERT_TRUE(home);
  // Below HOME is accepted, but HOME itself or a folder that holds it is refused, because emptying
  // it as a cache would take the user's files along. An empty path counts as missing.
  struct Xdg {
    std::string path;
    Verdict verdict;
  } xdg[] = {
      {t / "home", Verdict::Refused},  // HOME itself
      {t.path(), Verdict::Refused},    // holds HOME
      {t / "home/.cache", Verdict::Reached},
      {"", Verdict::Missing},
  };
  for (const auto& c : xdg) {
    EXPECT_EQ(platform::open_xdg_folder(c.path, *home, ::geteuid()).verdict, c.verdict) << c.path;
  }
}

// A link at each level: the row, a folder on the way, the item itself.
TEST(SafeRemoval, ReachNeverFollowsALink) {
  TempDir t, outside;
  write_file(outside / "secret/file", 10);
  write_file(t / "cache/real/file", 10);
  fs::create_directory_symlink(outside / "secret", t / "cache/link");
  fs::create_directory_symlink(outside.path(), t / "row-link");
  fs::create_symlink(outside / "secret/file", t / "cache/real/file-link");
  const auto cache = open_root(t / "cache");
  ASSERT_TRUE(cache);
  // A link on the way is refused even if nothing exists behind it, so the answer does not depend
  // on the far side. A link as the last name is reached as itself, which allows deleting the link
  // without touching its target. A path with ".." is refused although it would lead back inside,
  // and "cachex" although its text starts with "cache".
  struct Case {
    std::string path;
    Verdict verdict;
    std::string location;
  } cases[] = {
      {t / "cache/link/file", Verdict::Refused, ""},
      {t / "cache/link/missing/deeper", Verdict::Refused, ""},
      {t / "cache/link", Verdict::Reached, t / "cache/link"},  // the link itself
      {t / "cache/real/file-link", Verdict::Reached, t / "cache/real/file-link"},
      {t / "cache/real/file", Verdict::Reached, t / "cache/real/file"},
      {t / "cache/real/gone", Verdict::Missing, ""},
      {t / "cache/real/file/below", Verdict::Missing, ""},  // below a file
      {t / "cache", Verdict::Reached, t / "cache"},         // the root itself
      {t / "cache/../cache/real", Verdict::Refused, ""},
      {t / "cachex/real", Verdict::Refused, ""},
  };
  for (const auto& c : cases) {
    const auto r = platform::reach(*cache, c.path);
    EXPECT_EQ(r.verdict, c.verdict) << c.path;
    if (r.item) {
      EXPECT_EQ(r.item->location, c.location) << c.path;
    }
  }
  // A row that is itself a link admits nothing.
  const auto base = open_root(t.path());
  ASSERT_TRUE(base);
  EXPECT_EQ(platform::open_folder_below(*base, t / "row-link", ::geteuid()).verdict,
            Verdict::Refused);
  EXPECT_EQ(platform::open_folder_below(*base, t / "row-link/secret", ::geteuid()).verdict,
            Verdict::Refused);
  EXPECT_EQ(platform::open_folder_below(*base, t / "cache/real", ::geteuid()).verdict,
            Verdict::Reached);
  EXPECT_TRUE(exists(outside / "secret/file"));
}

TEST(SafeRemoval, ReachRealMovesTheFolderItResolvedOnce) {
  TempDir t;
  write_file(t / "real/x", 10);
  fs::create_directory_symlink(t / "real", t / "via");
  // Unlike reach, this follows the link on the way and records the resolved place.
  const auto r = platform::reach_real(t / "via/x");
  ASSERT_TRUE(r.item);
  EXPECT_EQ(r.item->location, t / "real/x");
  // The folder is held: renaming the path away does not change what is reached.
  fs::rename(t / "real", t / "moved");
  // The descriptor stays with the folder through a rename, so its current path is "moved". Looking
  // the old path up again would find nothing, or whatever had been put there since.
  EXPECT_EQ(platform::real_path_of(r.item->parent.get()), t / "moved");
}

// Deeper than any path may be long, with the open files held to a few.
TEST(SafeRemoval, DeepTreeIsRemovedWithFewOpenFiles) {
  TempDir t;
  fs::create_directories(t / "top/deep");
  test_common::make_deep_tree(t / "top/deep", 5000);
  write_file(t / "top/beside", 100);
  const std::uint64_t beside = allocated(t / "top/beside");
  const int status = in_child([&] {
    // Both limits drop to 64, so one descriptor held for each level would run out long before the
    // bottom. The hard limit cannot be raised again without privilege, hence the child.
    const rlimit few{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return 77;
    const int top = ::open((t / "top").c_str(), O_RDONLY | O_DIRECTORY);
    std::uint64_t freed = 0;
    bool all = true;
    // The callback gets the result of each entry removed. One incomplete entry fails the check for
    // good, even when the call itself returns 0.
    const int err = platform::empty_folder(
        top, t / "top", [&](const std::string&, const platform::EntryRemoval& e) {
          freed += e.freed_bytes;
          all = all && e.complete();
        });
    return err == 0 && all && freed == beside + 4096 ? 0 : 1;
  });
  // A child that could not lower its limit would have tested nothing, so this stops the test.
  ASSERT_NE(status, 77);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::is_empty(t / "top"));
}

// Go keeps its module cache read-only; the owner may still empty it.
TEST(SafeRemoval, ReadOnlyFoldersOfTheUserAreEmptied) {
  TempDir t;
  const std::string mod = t / "mod";
  write_file(mod + "/golang.org/x/text@v0.3.0/LICENSE", 1000);
  write_file(mod + "/cache/download/list", 10);
  fs::create_directories(mod + "/locked");
  // Deleting a name needs write permission on the folder that holds it, so mode 0555 blocks the
  // removal until the mode is changed; the files' own 0444 does not matter. "locked" loses its
  // remaining bits after the walk, which could not enter it otherwise.
  for (const auto& e : fs::recursive_directory_iterator(mod)) {
    ::chmod(e.path().c_str(), e.is_directory() ? 0555 : 0444);
  }
  ::chmod((mod + "/locked").c_str(), 0);  // not even listable
  ::chmod(mod.c_str(), 0555);
  const bool root = ::geteuid() == 0;
  // The tree goes to user 65534, because an owner may change the modes of his own folders. The
  // temporary folder above has to be passable for that user as well.
  if (root) {
    ::chmod(t.path().c_str(), 0755);
    for (const auto& e : fs::recursive_directory_iterator(mod)) {
      ::lchown(e.path().c_str(), 65534, 65534);
    }
    ::chown(mod.c_str(), 65534, 65534);
  }
  // As root the bits never deny: the user nobody shows the fault.
  const int status = in_child(
      [&] {
        // Opened inside the child, so the permission check applies to the user who does the
        // removal.
        const int fd = ::open(mod.c_str(), O_RDONLY | O_DIRECTORY);
        bool all = fd >= 0;
        const int err = platform::empty_folder(
            fd, mod, [&](const std::string&, const platform::EntryRemoval& e) {
              all = all && e.complete();
            });
        return err == 0 && all ? 0 : 1;
      },
      root ? 65534 : -1);
  ASSERT_NE(status, 77);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::is_empty(mod));
}

TEST(SafeRemoval, WhatStaysIsNamedAndNotCounted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the tree another owner";
  TempDir t;
  write_file(t / "item/free", 4096);
  write_file(t / "item/theirs/inner", 4096);  // root's: nobody may not empty it
  ::chmod(t.path().c_str(), 0755);
  ::chown((t / "item").c_str(), 65534, 65534);
  ::chown((t / "item/free").c_str(), 65534, 65534);
  // Measured now, since the file will be gone when the child's result is compared.
  const std::uint64_t free_bytes = allocated(t / "item/free");
  const int status = in_child(
      [&] {
        const int dir = ::open(t.path().c_str(), O_PATH | O_DIRECTORY);
        const auto r = platform::remove_entry(dir, "item", t / "item");
        // "theirs" belongs to root, so the child can neither delete in it nor change its mode. The
        // report names "inner", where the removal got stuck, and not the folders that stay because
        // of it. The freed bytes are those of "free" alone.
        return r.left && r.left->path == t / "item/theirs/inner" && r.left->error == EACCES &&
                       r.freed_bytes == free_bytes
                   ? 0
                   : 1;
      },
      65534);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(exists(t / "item/free"));
  EXPECT_TRUE(exists(t / "item/theirs/inner"));
}

// A mount inside is never entered, and a mount point is never an item. In a
// private mount namespace of a child, so the mounts go with it.
TEST(SafeRemoval, MountsAreLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  TempDir t, outside;
  write_file(outside / "precious", 10);
  write_file(t / "cache/item/data", 4096);
  fs::create_directories(t / "cache/item/bound");
  fs::create_directories(t / "cache/mnt");
  const int status = in_child([&] {
    // Making the whole tree private keeps the two bind mounts from spreading to the parent's
    // namespace. One lies inside an item, the other directly in the cache folder. Both temporary
    // folders may share a filesystem, so a device number need not reveal the mount.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(outside.path().c_str(), (t / "cache/item/bound").c_str(), nullptr, MS_BIND,
                nullptr) != 0 ||
        ::mount(outside.path().c_str(), (t / "cache/mnt").c_str(), nullptr, MS_BIND, nullptr) !=
            0) {
      return 77;
    }
    auto cache = platform::open_base_folder(t / "cache", ::geteuid());
    if (!cache.folder) return 1;
    const auto mnt = platform::reach(*cache.folder, t / "cache/mnt");
    const auto below = platform::reach(*cache.folder, t / "cache/mnt/precious");
    // Each check returns a number of its own, so the exit status tells which one failed.
    if (mnt.verdict != Verdict::Refused || mnt.error != EXDEV) return 2;
    if (below.verdict != Verdict::Refused) return 3;
    const auto r = platform::remove_entry(cache.folder->fd.get(), "item", t / "cache/item");
    // The mount point is reported as left with EXDEV, yet "data" beside it must be gone: one
    // obstacle does not stop the rest of the removal.
    if (!r.left || r.left->path != t / "cache/item/bound" || r.left->error != EXDEV) return 4;
    return exists(outside / "precious") && !exists(t / "cache/item/data") ? 0 : 5;
  });
  if (status == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(exists(outside / "precious"));
}

}  // namespace
