/*
 * Checks the bulk folder reader against what lstat and readdir report for the same temporary
 * folders. The tests build files, folders, links and pipes, read the folder in one call, and
 * compare types, sizes, identities, link counts, names and order. Others cover names that are not
 * UTF-8, folders larger than one buffer, failures, and a handler that reads another folder while
 * it holds a batch of items. The last two decide from a filesystem's type whether bulk reading
 * applies.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/bulk_reader.hpp"
#include "scanner/fixture_tree.hpp"

namespace {

using namespace platform;
using fixture::TempDir;

// Keyed by the shown name. A second entry with the same name would be dropped, which the size
// check in the caller would reveal.
std::map<std::string, BulkEntry> by_name(const BulkRead& r) {
  std::map<std::string, BulkEntry> m;
  for (const auto& e : r.entries) m.emplace(e.name, e);
  return m;
}

TEST(ReadDirBulk, EmptyFolderGivesNoEntries) {
  TempDir t;
  auto r = read_dir_bulk(t.path());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.entries.empty());
}

TEST(ReadDirBulk, ReportsTypesSizesLinksAndDevices) {
  TempDir t;
  fixture::make_file(t / "file", 100000);
  fixture::make_dir(t / "dir");
  ASSERT_EQ(::symlink("file", (t / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0644), 0);
  fixture::make_file(t / "linked", 5000);
  ASSERT_EQ(::link((t / "linked").c_str(), (t / "linked2").c_str()), 0);
  ASSERT_EQ(::link((t / "linked").c_str(), (t / "linked3").c_str()), 0);

  auto r = read_dir_bulk(t.path());
  ASSERT_TRUE(r.ok());
  auto m = by_name(r);
  // The seven are file, dir, link, pipe and the three names of the linked file. The check comes
  // first because m[...] would quietly insert a blank entry for a missing name.
  ASSERT_EQ(m.size(), 7u);
  EXPECT_FALSE(m.count(".") || m.count(".."));
  struct stat st;
  ASSERT_EQ(::lstat((t / "file").c_str(), &st), 0);
  EXPECT_EQ(m["file"].obj_type, kTypeFile);
  // st_blocks counts units of 512 bytes whatever the filesystem's block size, so this is the space
  // taken on disk and not the length of 100000.
  EXPECT_EQ(m["file"].alloc_size, st.st_blocks * 512);
  EXPECT_EQ(m["file"].file_id, st.st_ino);
  EXPECT_EQ(m["file"].dev_id, st.st_dev);
  EXPECT_EQ(m["file"].link_count, 1u);
  EXPECT_EQ(m["dir"].obj_type, kTypeDir);
  // Folders report one link and no size of their own, whatever lstat says about them.
  EXPECT_EQ(m["dir"].link_count, 1u);
  EXPECT_EQ(m["dir"].alloc_size, 0);
  // st still describes "file"; its device serves for the others because they all lie in the same
  // folder.
  EXPECT_EQ(m["dir"].dev_id, st.st_dev);
  EXPECT_EQ(m["link"].obj_type, kTypeSymlink);  // not followed
  EXPECT_EQ(m["link"].alloc_size, 0);
  EXPECT_EQ(m["link"].dev_id, st.st_dev);
  EXPECT_EQ(m["pipe"].obj_type, kTypeFifo);
  EXPECT_EQ(m["linked"].link_count, 3u);
  EXPECT_EQ(m["linked"].alloc_size, fixture::allocated(t / "linked"));
  EXPECT_EQ(m["linked"].file_id, m["linked3"].file_id);
}

TEST(ReadDirBulk, InvalidUtf8NameKeepsItsBytes) {
  TempDir t;
  const std::string raw = "bad\xff\xfe name";
  fixture::make_file(t / raw, 10);
  auto r = read_dir_bulk(t.path());
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.entries.size(), 1u);
  // Neither byte can start or continue a sequence here, so each gets its own replacement. The
  // shown name therefore no longer opens the file, and bytes() has to return the original.
  EXPECT_EQ(r.entries[0].name, "bad\xEF\xBF\xBD\xEF\xBF\xBD name");
  EXPECT_EQ(r.entries[0].bytes(), raw);
  EXPECT_EQ(r.entries[0].error, 0u);  // measured through the raw bytes
}

TEST(ReadDirBulk, LargeFolderIsReadCompletelyInTheSystemsOrder) {
  TempDir t;
  // Long names: far more than one 256 KiB buffer of records.
  const std::string pad(180, 'n');
  // 6000 names of more than 180 bytes come to over 1,080,000 bytes, more than four buffers of
  // 262,144.
  for (int i = 0; i < 6000; ++i) fixture::make_file(t / (pad + std::to_string(i)), 0);
  std::vector<std::string> expected;
  DIR* d = ::opendir(t.path().c_str());
  while (auto* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") expected.push_back(n);
  }
  ::closedir(d);
  auto r = read_dir_bulk(t.path());
  ASSERT_TRUE(r.ok());
  std::vector<std::string> got;
  for (const auto& e : r.entries) got.push_back(e.name);
  // Compared without sorting, so an entry lost, repeated or moved where one buffer ends and the
  // next begins fails the test.
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(std::all_of(r.entries.begin(), r.entries.end(), [](const BulkEntry& e) {
    return e.error == 0 && e.obj_type == kTypeFile;
  }));
}

TEST(ReadDirBulk, FailuresCarryTheSystemError) {
  TempDir t;
  fixture::make_file(t / "file", 1);
  struct Case {
    std::string path;
    int err;
  };
  // The length of 2 keeps the zero byte in the string. As a C string the path would end there and
  // name the existing folder, so EINVAL shows that it is turned down instead of cut short.
  const Case cases[] = {
      {t / "missing", ENOENT}, {t / "file", ENOTDIR}, {t.path() + std::string("\0x", 2), EINVAL}};
  for (const auto& c : cases) {
    auto r = read_dir_bulk(c.path);
    EXPECT_EQ(r.error, c.err) << c.path;
    EXPECT_TRUE(r.entries.empty()) << c.path;
  }
}

std::uint32_t type_of(mode_t mode) {
  if (S_ISREG(mode)) return kTypeFile;
  if (S_ISDIR(mode)) return kTypeDir;
  if (S_ISLNK(mode)) return kTypeSymlink;
  if (S_ISFIFO(mode)) return kTypeFifo;
  return 0;
}

// Every entry as lstat sees it, whatever its kind or the spelling of its
// name, in a small folder and in one whose buffers are measured by several
// threads.
TEST(ReadDirBulk, EveryEntryIsWhatLstatSays) {
  TempDir t;
  fixture::make_dir(t / "kinds");
  fixture::make_file(t / "kinds/file", 100000);
  fixture::make_dir(t / "kinds/dir");
  ASSERT_EQ(::symlink("file", (t / "kinds/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "kinds/pipe").c_str(), 0644), 0);
  fixture::make_file(t / "kinds/linked", 5000);
  ASSERT_EQ(::link((t / "kinds/linked").c_str(), (t / "kinds/linked2").c_str()), 0);
  fixture::make_file(t / "kinds/bad\xff\xfe name", 10);         // not UTF-8
  fixture::make_file(t / "kinds/plain \xEF\xBF\xBD sign", 10);  // UTF-8, yet not its own path text
  fixture::make_file(t / "kinds/caf\xC3\xA9 long enough for eight", 10);
  // Short names: buffers full enough to be measured by several threads.
  fixture::make_dir(t / "many");
  // Multiples of seven become folders before the size is chosen: 3 is a file of 5000 bytes, 4 an
  // empty file and 21 a folder.
  for (int i = 0; i < 3000; ++i) {
    if (i % 7 == 0) {
      fixture::make_dir(t / ("many/" + std::to_string(i)));
    } else {
      fixture::make_file(t / ("many/" + std::to_string(i)), i % 3 == 0 ? 5000 : 0);
    }
  }

  const struct {
    const char* folder;
    std::size_t entries;
  } folders[] = {{"kinds", 9}, {"many", 3000}};
  for (const auto& [folder, entries] : folders) {
    SCOPED_TRACE(folder);
    const auto r = read_dir_bulk(t / folder);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.entries.size(), entries);
    for (const BulkEntry& e : r.entries) {
      const std::string bytes(e.bytes());
      SCOPED_TRACE(e.name);
      struct stat st;
      // Looked up by the raw bytes, since the shown name of a file that is not UTF-8 does not
      // exist on disk.
      ASSERT_EQ(::lstat((t / folder + "/" + bytes).c_str(), &st), 0);
      EXPECT_EQ(e.name, lossy_utf8(bytes));
      // raw_name is filled just for names that cannot serve as their own path text. That includes
      // the valid name with a replacement character, whose path text doubles it.
      EXPECT_EQ(e.raw_name.empty(), is_plain_text(bytes));
      EXPECT_EQ(e.obj_type, type_of(st.st_mode));
      EXPECT_EQ(e.file_id, st.st_ino);
      EXPECT_EQ(e.dev_id, st.st_dev);
      EXPECT_EQ(e.error, 0u);
      const bool file = S_ISREG(st.st_mode);
      EXPECT_EQ(e.alloc_size, file ? st.st_blocks * 512 : 0);
      EXPECT_EQ(e.link_count, file ? st.st_nlink : 1u);
    }
  }
}

TEST(ReadDirBulkItems, NamesStayWhileTheHandlerReadsOtherFolders) {
  TempDir t;
  // Several buffers of records, each handed over while other folders are
  // read on the same thread.
  const std::string pad(180, 'n');
  fixture::make_dir(t / "big");
  for (int i = 0; i < 6000; ++i) fixture::make_file(t / ("big/" + pad + std::to_string(i)), 0);
  fixture::make_dir(t / "other");
  for (int i = 0; i < 50; ++i) fixture::make_file(t / ("other/o" + std::to_string(i)), 0);

  const auto want = read_dir_bulk(t / "big");
  ASSERT_TRUE(want.ok());
  std::vector<std::string> got;
  std::size_t parts = 0;
  const int fd = ::open((t / "big").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The reader works on a descriptor that the caller opened and closes afterwards.
  const int err = read_dir_bulk_items(fd, [&](std::span<BulkItem> items) {
    ++parts;
    EXPECT_EQ(read_dir_bulk(t / "other").entries.size(), 50u);
    // Copied after the nested read, so names that it had overwritten would differ from the
    // expected list.
    for (const auto& i : items) got.emplace_back(i.raw);
  });
  ::close(fd);
  EXPECT_EQ(err, 0);
  // With a single batch no buffer would be refilled between calls, and the test would prove
  // little.
  EXPECT_GT(parts, 1u);
  std::vector<std::string> expected;
  for (const auto& e : want.entries) expected.push_back(e.name);
  EXPECT_EQ(got, expected);
}

TEST(SupportsBulkAttrs, LocalDiskTypesOnly) {
  struct Case {
    const char* type;
    bool bulk;
  };
  const Case cases[] = {{"ext4", true},        {"xfs", true},      {"btrfs", true},
                        {"tmpfs", true},       {"overlay", true},  {"apfs", true},
                        {"hfs", true},         {"nfs", false},     {"nfs4", false},
                        {"cifs", false},       {"smb3", false},    {"fuse", false},
                        {"fuse.sshfs", false}, {"fuseblk", false}, {"vfat", false},
                        {"exfat", false},      {"ntfs", false},    {"ntfs3", false},
                        {"proc", false},       {"", false},        {"EXT4", false}};
  // Names are matched whole and by case: "ext4" passes, "EXT4" does not, and a "fuse." prefix
  // brings no support.
  for (const auto& c : cases) EXPECT_EQ(is_bulk_fs_type(c.type), c.bulk) << c.type;
}

TEST(SupportsBulkAttrs, ReadsTheMountTable) {
  TempDir t;
  EXPECT_EQ(supports_bulk_attrs(t.path()), is_bulk_fs_type(fs_type_of(t.path())));
  EXPECT_FALSE(fs_type_of(t.path()).empty());
  EXPECT_EQ(fs_type_of("/proc"), "proc");
  EXPECT_FALSE(supports_bulk_attrs("/proc"));
  EXPECT_FALSE(supports_bulk_attrs(t / "missing"));
  EXPECT_FALSE(supports_bulk_attrs(t.path() + std::string("\0", 1)));
}

}  // namespace
