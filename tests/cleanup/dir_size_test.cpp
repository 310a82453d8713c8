/*
 * Checks the measured size of folder trees built on disk, mostly in both ways: Bulk adds allocated
 * blocks, Fallback adds file lengths. Each case lays out a tree in a fresh temporary folder,
 * measures it, and compares the result with lstat figures or with the lengths written. Links,
 * mounts, unreadable folders and a tree that changes during the walk show what must stay out of
 * the sum. The last two tests turn to measure_in_place, which sizes one item under a base and does
 * not reach it through a link or a mount.
 */
#include "cleanup/dir_size.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "cleaners_fixtures.hpp"
#include "platform/bulk_reader.hpp"

namespace {

using cleaners_test::allocated;
using cleaners_test::make_dirs;
using cleaners_test::make_link;
using cleaners_test::TempDir;
using cleaners_test::write_file;
using cleanup::compute_dir_size_accurate;
using cleanup::compute_dir_size_with;
using cleanup::SizingWay;

constexpr SizingWay kWays[] = {SizingWay::Bulk, SizingWay::Fallback};

const char* way_name(SizingWay w) {
  return w == SizingWay::Bulk ? "bulk" : "fallback";
}

TEST(DirSize, NothingToMeasureIsZero) {
  TempDir t;
  make_dirs(t / "empty");
  write_file(t / "file", 5000);
  // Lies outside the folder of links, so a walk that followed one of them would report at least
  // 100000 bytes instead of zero.
  write_file(t / "big/target", 100000);
  make_dirs(t / "links");
  make_link(t / "big/target", t / "links/to_file");
  make_link(t / "big", t / "links/to_dir");
  make_link(t / "nowhere", t / "links/dangling");
  // The NUL row gives its length of 6 explicitly; without it the string would end at the NUL and
  // name /tmp, a real folder.
  struct Case {
    std::string path;
    const char* why;
  } cases[] = {
      {t / "empty", "an empty folder"},
      {t / "missing", "a path that does not exist"},
      {t / "file", "a regular file"},
      {t / "links", "a folder of symbolic links, however large their targets"},
      {t / "empty/../nowhere", "a path through a missing folder"},
      {std::string("/tmp\0x", 6), "a path holding a NUL byte"},
  };
  for (const auto& c : cases) {
    for (auto w : kWays) {
      EXPECT_EQ(compute_dir_size_with(c.path, w), 0u) << c.why << " (" << way_name(w) << ")";
    }
    EXPECT_EQ(compute_dir_size_accurate(c.path), 0u) << c.why;
  }
}

TEST(DirSize, AddsEveryFileOfTheTreeTheWayItReads) {
  TempDir t;
  write_file(t / "root/a", 10);
  write_file(t / "root/sub/b", 5000);
  write_file(t / "root/sub/deeper/c", 70000);
  // Following this link would count b and c a second time.
  make_link(t / "root/sub", t / "root/link_to_sub");
  const std::string r = t / "root";
  const std::uint64_t blocks =
      allocated(r + "/a") + allocated(r + "/sub/b") + allocated(r + "/sub/deeper/c");
  EXPECT_EQ(compute_dir_size_with(r, SizingWay::Bulk), blocks);
  // Lengths add up to 75010 here, while with 4096-byte blocks the same files occupy 4096 + 8192 +
  // 73728 = 86016 bytes, so the two ways cannot be confused.
  EXPECT_EQ(compute_dir_size_with(r, SizingWay::Fallback), 10u + 5000u + 70000u);
  // The temporary folder is on a local disk, read in bulk.
  ASSERT_TRUE(platform::supports_bulk_attrs(r));
  EXPECT_EQ(compute_dir_size_accurate(r), blocks);
}

TEST(DirSize, RootGivenAsLinkMeasuresTheFolder) {
  TempDir t;
  write_file(t / "real/f", 9000);
  make_link(t / "real", t / "link");
  for (auto w : kWays) {
    EXPECT_EQ(compute_dir_size_with(t / "link", w), compute_dir_size_with(t / "real", w))
        << way_name(w);
    // Without this check, two measurements that both stopped at the link and gave zero would pass
    // as equal.
    EXPECT_GT(compute_dir_size_with(t / "link", w), 0u) << way_name(w);
  }
}

// A file counts once however many of its links lie in the tree.
TEST(DirSize, HardLinksCountOnce) {
  TempDir t;
  write_file(t / "root/one", 20000);
  make_dirs(t / "root/sub");
  ASSERT_EQ(::link((t / "root/one").c_str(), (t / "root/two").c_str()), 0);
  ASSERT_EQ(::link((t / "root/one").c_str(), (t / "root/sub/three").c_str()), 0);
  EXPECT_EQ(compute_dir_size_with(t / "root", SizingWay::Bulk), allocated(t / "root/one"));
  // Counting each name would give 60000.
  EXPECT_EQ(compute_dir_size_with(t / "root", SizingWay::Fallback), 20000u);
}

TEST(DirSize, SparseFileCountsBlocksInBulkAndLengthOtherwise) {
  TempDir t;
  make_dirs(t / "root");
  const std::string f = t / "root/sparse";
  const int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  constexpr off_t kGiB = 1 << 30;
  // Sets the length to 1 GiB without writing data, so the only data blocks are those of the 8192
  // bytes written next at offset 409600.
  ASSERT_EQ(::ftruncate(fd, kGiB), 0);
  const std::string data(8192, 'y');
  ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 4096 * 100), 8192);
  ::close(fd);
  const std::uint64_t blocks = allocated(f);
  // The comparison below means something only if blocks and length differ widely, so a file system
  // that fills the hole stops the test here.
  ASSERT_LT(blocks, 1u << 20) << "the file system did not keep the file sparse";
  EXPECT_EQ(compute_dir_size_with(t / "root", SizingWay::Bulk), blocks);
  EXPECT_EQ(compute_dir_size_with(t / "root", SizingWay::Fallback), std::uint64_t{kGiB});
}

TEST(DirSize, TreeThousandsOfLevelsDeep) {
  TempDir t;
  // Built through descriptors: the full path is far longer than a path may be.
  // Sized by descriptors, so each level costs the same however deep it lies.
  constexpr int kDepth = 20000;
  int fd = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "level", 0755), 0);
    // The child is opened before its parent is closed, and the parent is closed before the check,
    // so one descriptor is held between rounds whatever the depth. As a path, 20000 times "level/"
    // would be 120000 characters.
    const int next = ::openat(fd, "level", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  const int file = ::openat(fd, "bottom", O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "12345", 5), 5);
  struct stat st;
  ASSERT_EQ(::fstat(file, &st), 0);
  ::close(file);
  ::close(fd);
  EXPECT_EQ(compute_dir_size_with(t / "level", SizingWay::Bulk),
            static_cast<std::uint64_t>(st.st_blocks) * 512);
  EXPECT_EQ(compute_dir_size_with(t / "level", SizingWay::Fallback), 5u);
  // Taken down level by level: the temporary folder's own removal goes by
  // full paths, which are too long here.
  const std::string top = t / "level", next = t / "next";
  // Each round moves the second level out to "next", removes the emptied top and puts "next" in
  // its place, so the paths stay short and the tree loses one level. The loop ends when the top
  // has no "level" inside; that last folder, with "bottom" in it, is left to the temporary
  // folder's removal.
  while (::rename((top + "/level").c_str(), next.c_str()) == 0) {
    ASSERT_EQ(::rmdir(top.c_str()), 0);
    ASSERT_EQ(::rename(next.c_str(), top.c_str()), 0);
  }
}

TEST(DirSize, UnreadableFolderContributesNothing) {
  TempDir t;
  // The user nobody must be able to pass through the temporary folder, or even the open part would
  // measure as zero.
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  write_file(t / "root/open/f", 4000);
  write_file(t / "root/secret/hidden", 40000);
  ASSERT_EQ(::chmod((t / "root/secret").c_str(), 0700), 0);
  const std::string root = t / "root";
  const std::uint64_t open_blocks = allocated(t / "root/open/f");
  // The child must change its user, which takes root; if it cannot, it exits with 3 and ok is
  // false, just as for a wrong size. Both expected figures are fixed before the fork, so the child
  // only measures and compares.
  const bool ok = cleaners_test::as_nobody([&] {
    return compute_dir_size_with(root, SizingWay::Bulk) == open_blocks &&
           compute_dir_size_with(root, SizingWay::Fallback) == 4000u;
  });
  EXPECT_TRUE(ok) << "as nobody, the readable part alone must be measured";
}

TEST(DirSize, StaysOnTheVolumeOfTheFolder) {
  TempDir t;
  write_file(t / "root/mine", 3000);
  // Declared after the temporary folder, so it is unmounted before that folder is removed.
  cleaners_test::ScopedMount mnt(t / "root/mounted");
  if (!mnt.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  // Written after mounting, so the file lands on the tmpfs and not in the folder beneath it.
  write_file(t / "root/mounted/other_volume", 500000);
  EXPECT_EQ(compute_dir_size_with(t / "root", SizingWay::Bulk), allocated(t / "root/mine"));
  EXPECT_EQ(compute_dir_size_with(t / "root", SizingWay::Fallback), 3000u);
  // Measured as a root of its own, the mounted volume counts.
  EXPECT_GT(compute_dir_size_accurate(t / "root/mounted"), 0u);
}

TEST(DirSize, DoesNotEnterABindMountOfTheSameVolume) {
  TempDir t;
  write_file(t / "root/mine", 3000);
  write_file(t / "elsewhere/theirs", 500000);
  // Same device as the tree, so only the mount itself tells it apart.
  cleaners_test::ScopedMount bind(t / "root/bound", t / "elsewhere");
  // Without the mount "bound" is a plain empty folder, and the sizes below would match without
  // testing anything.
  if (!bind.mounted()) GTEST_SKIP() << "a bind mount needs root";
  EXPECT_EQ(compute_dir_size_with(t / "root", SizingWay::Bulk), allocated(t / "root/mine"));
  EXPECT_EQ(compute_dir_size_with(t / "root", SizingWay::Fallback), 3000u);
}

// A folder of the tree exchanged for a link out, over and over, while the
// tree is measured: a walk that opens folders by their full path follows the
// link at some point and counts what lies outside.
TEST(DirSize, FolderSwappedForALinkDuringTheWalkIsNotFollowed) {
  TempDir t;
  constexpr std::uint64_t kInside = 1000, kOutside = 1'000'000;
  write_file(t / "root/a/b/c/d/small", kInside);
  // Repeats the b/c/d levels found under a, so a walk by full path that meets the link halfway
  // still finds every folder it asks for.
  write_file(t / "outside/b/c/d/big", kOutside);
  make_link(t / "outside", t / "swap");
  const std::string a = t / "root/a", swap = t / "swap";
  std::atomic<bool> stop{false};
  // The exchange is atomic: "a" exists at every moment, either as the real folder or as the link,
  // and no walk sees it missing.
  std::thread swapper([&] {
    while (!stop) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
  });
  std::uint64_t most = 0;
  for (int round = 0; round < 2000; ++round) {
    // Only the largest result matters. A round that meets the link in place of the folder may
    // rightly count nothing, so there is no lower bound to check.
    most = std::max(most, compute_dir_size_with(t / "root", SizingWay::Fallback));
  }
  stop = true;
  // The thread uses the local strings and the flag by reference, so it must end before they go out
  // of scope and before the folder is removed.
  swapper.join();
  EXPECT_LE(most, kInside) << "a walk counted a file outside the tree";
}

TEST(MeasureInPlace, TakesTheItemAsARemovalWould) {
  TempDir t;
  using Kind = cleanup::InPlaceSize::Kind;
  const std::string base = t / "base";
  write_file(base + "/folder/f", 6000);
  write_file(base + "/file", 7000);
  write_file(t / "outside/big", 900000);
  make_link(t / "outside", base + "/to_folder");
  make_link(t / "outside/big", base + "/to_file");
  make_link(t / "nowhere", base + "/dangling");
  // A target long enough that the link holds a block of its own.
  make_link(t / "outside" + std::string(200, 'x'), base + "/long_link");
  make_link(t / "outside", base + "/via");
  // The base itself must not be a link either, unlike the root given to compute_dir_size_with,
  // which may be one.
  make_link(base, t / "base_link");
  struct Case {
    std::string base;
    std::string rel;
    std::optional<Kind> kind;  // nullopt: cannot be reached without a link
    std::uint64_t bytes;
  } cases[] = {
      {base, "folder", Kind::Folder, compute_dir_size_accurate(base + "/folder")},
      {base, "file", Kind::Other, allocated(base + "/file")},
      {base, "to_folder", Kind::Link, allocated(base + "/to_folder")},
      {base, "to_file", Kind::Link, allocated(base + "/to_file")},
      {base, "dangling", Kind::Link, allocated(base + "/dangling")},
      {base, "long_link", Kind::Link, allocated(base + "/long_link")},
      {base, "via/big", std::nullopt, 0},
      {base, "../outside/big", std::nullopt, 0},
      {base, "missing", std::nullopt, 0},
      {base, "", std::nullopt, 0},
      {t / "base_link", "folder", std::nullopt, 0},
      {base, std::string("fi\0le", 5), std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto got = cleanup::measure_in_place(c.base, c.rel);
    // ASSERT, because the lines below dereference both optionals and rely on them being filled or
    // empty together.
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << c.base << " + " << c.rel;
    if (!got) continue;
    EXPECT_EQ(got->kind, *c.kind) << c.rel;
    EXPECT_EQ(got->bytes, c.bytes) << c.rel;
  }
  EXPECT_GT(allocated(base + "/long_link"), 0u) << "the fixture's long link holds no block";
}

TEST(MeasureInPlace, AMountPointIsNotReached) {
  TempDir t;
  write_file(t / "elsewhere/theirs", 500000);
  cleaners_test::ScopedMount bind(t / "base/bound", t / "elsewhere");
  if (!bind.mounted()) GTEST_SKIP() << "a bind mount needs root";
  // Neither the mount point nor a file below it is reached, although both are on the same device
  // as the base.
  EXPECT_FALSE(cleanup::measure_in_place(t / "base", "bound"));
  EXPECT_FALSE(cleanup::measure_in_place(t / "base", "bound/theirs"));
}

}  // namespace
