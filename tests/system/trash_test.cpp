/*
 * Moves real files into trash folders of the freedesktop.org layout and checks both halves of an
 * entry: the item under files and its .trashinfo record under info. The TrashTest fixture fills a
 * TrashEnv for a temporary home, a FreedesktopTrash is built from it, and move_path returns an
 * error text or nothing and can report the chosen folder and name in a TrashedItem. System call
 * failures and foreign volumes come from SysCalls subclasses, which a ScopedSysCalls guard
 * installs while it lives, so the move has to run inside that scope. Further tests use a real
 * tmpfs and the separate trash-cli program to check the same layout from outside.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "common/trash_cli.hpp"
#include "common/trash_info.hpp"
#include "fixtures.hpp"
#include "platform/freedesktop_trash.hpp"
#include "platform/sys_calls.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::exists;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;
using test_common::move_path;

// A fixed clock lets the tests compare a whole info file, date line included, as exact text.
constexpr std::time_t kDeleted = 1'700'000'000;

// Gives each test its own temporary home and an environment pointing at it, so the trash of the
// user running the tests is not touched.
class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    env_.home = home_;
    env_.data_home = home_ + "/.local/share";
    env_.uid = ::getuid();
  }
  // Must stay in step with data_home in SetUp, since the home trash is the Trash folder below it.
  std::string home_trash() const { return home_ + "/.local/share/Trash"; }
  // The parsed info file of a trashed name.
  std::optional<test_common::TrashInfo> info(const std::string& dir, const std::string& name) {
    auto text = read_file(dir + "/info/" + name + ".trashinfo");
    if (!text) return std::nullopt;
    return test_common::parse_trash_info(*text);
  }
  // Reads env_ at the moment of the call, so a test that changes env_, as the volume cases do with
  // mount_table, has to do it first.
  platform::FreedesktopTrash make_home_trash() {
    return platform::FreedesktopTrash(env_, [] { return kDeleted; });
  }

  // The order matters: members are initialised as declared and home_ is built from t_. Being first
  // also makes t_ the last to be destroyed.
  TempDir t_;
  std::string home_ = t_ / "home";
  platform::TrashEnv env_;
};

TEST_F(TrashTest, FileAndFolderGoToTheHomeTrashWithReadableInfo) {
  // The space, percent sign, hash and question mark have a meaning in URLs. They must stay as they
  // are in the name under files and be encoded just in the Path line.
  const std::string file = home_ + "/docs/a b%#?.txt";
  write_file(file, "hello");
  const std::string folder = home_ + "/project";
  write_file(folder + "/src/main.c", "int main;");
  auto trash = make_home_trash();

  platform::TrashedItem where;
  ASSERT_EQ(move_path(trash, file, &where), std::nullopt);
  EXPECT_EQ(where.trash_dir, home_trash());
  EXPECT_EQ(where.name, "a b%#?.txt");
  EXPECT_FALSE(exists(file));
  EXPECT_EQ(read_file(home_trash() + "/files/a b%#?.txt"), "hello");
  EXPECT_EQ(read_file(home_trash() + "/info/a b%#?.txt.trashinfo"),
            "[Trash Info]\nPath=" + platform::encode_trash_path(file) +
                "\nDeletionDate=" + platform::format_deletion_date(kDeleted) + "\n");
  auto parsed = info(home_trash(), "a b%#?.txt");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->path, file);

  // The trailing slash must not count as part of the name: the entry is called project, and the
  // recorded path has no slash at its end.
  ASSERT_EQ(move_path(trash, folder + "/", &where), std::nullopt);
  EXPECT_EQ(where.name, "project");
  EXPECT_EQ(read_file(home_trash() + "/files/project/src/main.c"), "int main;");
  EXPECT_EQ(info(home_trash(), "project")->path, folder);

  // Nobody else may look into the Trash.
  for (const char* d : {"", "/files", "/info"}) {
    // The mask keeps the nine permission bits, so the expected value is mode 0700 whatever special
    // bits the folder carries.
    EXPECT_EQ(fs::status(home_trash() + d).permissions() & fs::perms::all, fs::perms::owner_all)
        << d;
  }
}

// The info file names where the item really was when it moved: a folder
// renamed after the item was reached (and a stranger in its old place) is
// read back from the folder's descriptor, and the info file written before
// the move is replaced.
TEST_F(TrashTest, InfoNamesTheFolderTheItemReallyLeft) {
  write_file(home_ + "/before/item.txt", "x");
  // The item is reached before the rename below, so what it holds refers to the folder itself and
  // not to the path before/item.txt, which stops being true two steps later.
  auto reached = platform::reach_real(home_ + "/before/item.txt");
  ASSERT_TRUE(reached.item);
  fs::rename(home_ + "/before", home_ + "/after");
  fs::create_directory(home_ + "/before");
  auto trash = make_home_trash();
  platform::TrashedItem where;
  ASSERT_EQ(trash.move_item(*reached.item, &where), std::nullopt);
  EXPECT_EQ(read_file(home_trash() + "/files/item.txt"), "x");
  EXPECT_EQ(read_file(home_trash() + "/info/item.txt.trashinfo"),
            "[Trash Info]\nPath=" + platform::encode_trash_path(home_ + "/after/item.txt") +
                "\nDeletionDate=" + platform::format_deletion_date(kDeleted) + "\n");
  // Listing the folder shows that just one record remains, so no earlier draft was left under
  // another name.
  std::vector<std::string> infos;
  for (const auto& e : fs::directory_iterator(home_trash() + "/info")) {
    infos.push_back(e.path().filename().string());
  }
  EXPECT_EQ(infos, std::vector<std::string>{"item.txt.trashinfo"});
}

TEST_F(TrashTest, PathIsPercentEncodedByteForByte) {
  // Slashes and the characters - . _ ~ stay as they are. The ç is two bytes in UTF-8 and becomes
  // %C3%A7, the space becomes %20, and the percent sign becomes %25 so that decoding gives it
  // back.
  EXPECT_EQ(platform::encode_trash_path("/home/u/a b/ç%/x-._~y"), "/home/u/a%20b/%C3%A7%25/x-._~y");
  // The lone byte E9 is not valid UTF-8 but is still written as %E9. The newline becomes %0A,
  // without which it would break the line-based info file.
  EXPECT_EQ(platform::encode_trash_path("/d/caf\xE9\n"), "/d/caf%E9%0A");

  // A name that is not UTF-8 survives the round trip.
  const std::string file = home_ + "/caf\xE9";
  write_file(file, "x");
  auto trash = make_home_trash();
  ASSERT_EQ(move_path(trash, file), std::nullopt);
  EXPECT_EQ(info(home_trash(), "caf\xE9")->path, file);
}

TEST(TrashInfo, DeletionDateIsLocalTime) {
  fixtures::ScopedEnv tz("TZ", "Asia/Kolkata");
  ::tzset();
  // Kolkata is five and a half hours ahead of UTC, so time 0 reads 05:30; a date formatted in UTC
  // would read 00:00.
  EXPECT_EQ(platform::format_deletion_date(0), "1970-01-01T05:30:00");
  const auto parsed = test_common::parse_trash_info(platform::trash_info_text("/a%b", 0));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->path, "/a%b");
  EXPECT_EQ(parsed->deletion_date, "1970-01-01T05:30:00");
}

TEST_F(TrashTest, SameNamesGetDistinctTrashNames) {
  auto trash = make_home_trash();
  // A leftover entry without an info file also holds its name.
  write_file(home_trash() + "/files/x.3", "orphan");
  // Traced through the loop: a/x takes x and b/x finds it held, so it becomes x.2. For c/x the
  // number 3 is held by the orphan, which gives x.4, and d/x gets x.5. The checks after the loop
  // make sure the orphan was neither overwritten nor given an info file.
  std::vector<std::string> names;
  for (const char* dir : {"a", "b", "c", "d"}) {
    const std::string file = home_ + "/" + dir + "/x";
    write_file(file, dir);
    platform::TrashedItem where;
    ASSERT_EQ(move_path(trash, file, &where), std::nullopt) << file;
    names.push_back(where.name);
    EXPECT_EQ(info(home_trash(), where.name)->path, file);
    EXPECT_EQ(read_file(home_trash() + "/files/" + where.name), dir);
  }
  EXPECT_THAT(names, ::testing::ElementsAre("x", "x.2", "x.4", "x.5"));
  EXPECT_EQ(read_file(home_trash() + "/files/x.3"), "orphan");
  EXPECT_FALSE(exists(home_trash() + "/info/x.3.trashinfo"));
}

TEST_F(TrashTest, LongNamesAreShortenedOnACharacterBoundary) {
  // The name is 200 + 20 × 2 = 240 bytes, valid for a file, but with .trashinfo added it would be
  // 250, and the trash also keeps 6 bytes free. That leaves 255 - 10 - 6 = 239 bytes, which would
  // split the last é, so a cut on a character boundary can be at most 238 bytes.
  std::string name(200, 'n');
  for (int i = 0; i < 20; ++i) name += "é";  // 240 bytes in all
  const std::string file = home_ + "/" + name;
  write_file(file, "x");
  auto trash = make_home_trash();
  platform::TrashedItem where;
  ASSERT_EQ(move_path(trash, file, &where), std::nullopt);
  EXPECT_LT(where.name.size(), name.size());
  EXPECT_LE(where.name.size() + std::string(".trashinfo").size() + 6, 255u);
  // The trash name has to be a plain beginning of the original, with nothing replaced or added.
  EXPECT_EQ(name.compare(0, where.name.size(), where.name), 0);
  EXPECT_EQ(where.name.size() % 2, 0u);  // never half of an "é"
  EXPECT_EQ(info(home_trash(), where.name)->path, file);
}

TEST_F(TrashTest, LongNamesOfBytesThatAreNoCharactersKeepTheirBytes) {
  auto trash = make_home_trash();
  // This is 239 bytes. The 6 spare bytes leave room for a number: the third case ends at 239 + 2 =
  // 241 bytes, and its info file name at 251, still within 255.
  const std::size_t limit = 255 - std::string(".trashinfo").size() - 6;
  // The first two names consist of UTF-8 continuation bytes, so stepping back to the start of a
  // character would eat the whole name; the cut stays at 239 instead. The third repeats the first
  // and gets .2. The last is 238 letters and a three-byte sign, 241 bytes in all; a cut at 239
  // would keep one byte of the sign, so the sign goes entirely and 238 letters remain.
  struct Case {
    std::string name;
    std::string trash_name;
  } cases[] = {
      {std::string(240, '\x80'), std::string(limit, '\x80')},
      {std::string(240, '\xBF'), std::string(limit, '\xBF')},
      {std::string(240, '\x80'), std::string(limit, '\x80') + ".2"},
      {std::string(limit - 1, 'n') + "\xE2\x82\xAC", std::string(limit - 1, 'n')},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A numbered folder per case gives the two equal names different original paths, so the check
    // on the info file can tell them apart.
    const std::string file = home_ + "/" + std::to_string(i++) + "/" + c.name;
    write_file(file, "x");
    platform::TrashedItem where;
    ASSERT_EQ(move_path(trash, file, &where), std::nullopt);
    EXPECT_EQ(where.name, c.trash_name);
    EXPECT_EQ(info(home_trash(), where.name)->path, file);
  }
}

TEST_F(TrashTest, LinkGoesToTheTrashNotItsTarget) {
  write_file(home_ + "/target/keep", "keep");
  fs::create_directory_symlink(home_ + "/target", home_ + "/link");
  auto trash = make_home_trash();
  // With a trailing slash the system resolves the link to the folder behind it. The slash has to
  // be dropped before the move, or the target would be handled in place of the link.
  ASSERT_EQ(move_path(trash, home_ + "/link/"), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(home_trash() + "/files/link"));
  EXPECT_EQ(read_file(home_ + "/target/keep"), "keep");
}

TEST_F(TrashTest, ItemsThatCannotMoveAreLeftAlone) {
  write_file(home_trash() + "/files/old", "old");
  auto trash = make_home_trash();
  struct Case {
    std::string path;
    std::string error;
  };
  // The home/.local case is a parent of the trash, so moving it would mean putting a folder inside
  // itself. The two cases before it cover an item already in the trash and the trash folder
  // itself.
  const Case cases[] = {
      {home_ + "/missing", "No such file or directory (os error 2)"},
      {home_trash() + "/files/old", "It is in the Trash already"},
      {home_trash(), "It is in the Trash already"},
      {home_ + "/.local", "It holds the Trash folder " + home_trash()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(move_path(trash, c.path), c.error) << c.path;
  }
  EXPECT_EQ(read_file(home_trash() + "/files/old"), "old");
  // Whether the info folder was created before the refusal does not matter; what counts is that no
  // record describes an item that stayed in place.
  EXPECT_TRUE(!exists(home_trash() + "/info") || fs::is_empty(home_trash() + "/info"));
  // A default TrashEnv has no home folder, and the move must then report that instead of choosing
  // a place of its own.
  platform::FreedesktopTrash homeless(platform::TrashEnv{});
  EXPECT_EQ(move_path(homeless, t_.path()),
            "Cannot find the home folder for the Trash: HOME is not set");
}

// A link where the Trash or its folders should be never takes an item, nor
// an info file, elsewhere.
TEST_F(TrashTest, LinkedTrashFoldersAreRefused) {
  // One folder serves as the target for the three links, and it must still be empty after each
  // attempt.
  TempDir elsewhere;
  struct Case {
    const char* part;  // below the home trash
    std::string error;
  } cases[] = {
      {"", "The Trash folder " + home_trash() + " is not a folder owned by you"},
      {"/files", "The Trash folder " + home_trash() + "/files is not a folder owned by you"},
      {"/info", "The Trash folder " + home_trash() + "/info is not a folder owned by you"},
  };
  for (const auto& c : cases) {
    // Clears the previous round. Where the trash itself was the link, remove_all deletes the link
    // and leaves the folder it points to.
    fs::remove_all(home_trash());
    fs::create_directories(home_trash() + "/files");
    fs::create_directories(home_trash() + "/info");
    // With an empty part this removes the whole trash, so the link takes the place of the top
    // folder; otherwise it replaces one subfolder and the rest stays genuine.
    fs::remove_all(home_trash() + c.part);
    fs::create_directory_symlink(elsewhere.path(), home_trash() + c.part);
    const std::string file = home_ + "/doc.txt";
    write_file(file, "mine");
    auto trash = make_home_trash();
    EXPECT_EQ(move_path(trash, file), c.error) << c.part;
    EXPECT_EQ(read_file(file), "mine") << c.part;
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << c.part;
  }
}

// Real calls, except that chosen ones fail with a chosen errno.
struct FailingCalls : platform::SysCalls {
  // Zero in one of these fields lets the matching call through to the real system.
  int fail_rename_errno = 0;
  int fail_write_errno = 0;
  int fail_mkdir_errno = 0;
  // A failure looks as it does from the kernel: errno is set and -1 is returned, and nothing on
  // the disk has changed.
  int renameat_noreplace(int from_dir, const char* from, int to_dir, const char* to) override {
    if (fail_rename_errno) {
      errno = fail_rename_errno;
      return -1;
    }
    return SysCalls::renameat_noreplace(from_dir, from, to_dir, to);
  }
  ssize_t write(int fd, const void* buf, std::size_t n) override {
    if (fail_write_errno) {
      errno = fail_write_errno;
      return -1;
    }
    return SysCalls::write(fd, buf, n);
  }
  // Both ways of making a folder obey the same field, so the failure occurs whichever of them the
  // trash uses.
  int mkdir(const char* path, mode_t mode) override {
    if (fail_mkdir_errno) {
      errno = fail_mkdir_errno;
      return -1;
    }
    return SysCalls::mkdir(path, mode);
  }
  int mkdirat(int dir, const char* name, mode_t mode) override {
    if (fail_mkdir_errno) {
      errno = fail_mkdir_errno;
      return -1;
    }
    return SysCalls::mkdirat(dir, name, mode);
  }
};

// Breaks a move at different stages. A refused rename comes after the info file is written, and a
// full disk strikes while it is being written, so in both cases a record may exist that has to be
// removed. When the trash cannot be created, there is no info folder at all.
TEST_F(TrashTest, FailedStepRemovesItsInfoFileAndKeepsTheItem) {
  const std::string file = home_ + "/keep.txt";
  write_file(file, "data");
  struct Case {
    const char* label;
    std::function<void(FailingCalls&)> arm;
    std::string error;
  };
  const Case cases[] = {
      {"rename refused", [](FailingCalls& c) { c.fail_rename_errno = EACCES; },
       "Permission denied (os error 13)"},
      {"rename busy", [](FailingCalls& c) { c.fail_rename_errno = EBUSY; },
       "Device or resource busy (os error 16)"},
      {"disk full", [](FailingCalls& c) { c.fail_write_errno = ENOSPC; },
       "Cannot write to the Trash folder " + home_trash() +
           "/info: No space left on device (os error 28)"},
      {"trash not creatable", [](FailingCalls& c) { c.fail_mkdir_errno = EROFS; },
       "Cannot create the Trash folder " + home_trash() + ": Read-only file system (os error 30)"},
  };
  for (const auto& c : cases) {
    fs::remove_all(home_trash());  // each case makes it afresh
    // Declared outside the inner block so that it outlives the guard that refers to it.
    FailingCalls calls;
    c.arm(calls);
    {
      // The guard ends with the block, so the checks after it run with the real calls back in
      // place.
      platform::ScopedSysCalls guard(calls);
      auto trash = make_home_trash();
      EXPECT_EQ(move_path(trash, file), c.error) << c.label;
    }
    EXPECT_EQ(read_file(file), "data") << c.label;
    EXPECT_TRUE(!exists(home_trash() + "/info") || fs::is_empty(home_trash() + "/info")) << c.label;
  }
}

// Everything under `volume` reports another device, as if mounted there.
struct OtherVolume : platform::SysCalls {
  std::string volume;
  // The comparison includes the slash, so for a volume /t/vol the path /t/vol/a counts as inside
  // while /t/vol2 does not. Just the device number changes; the other fields keep their real
  // values.
  void fake(const char* path, struct stat* st) const {
    const std::string p = path;
    if (p == volume || p.rfind(volume + "/", 0) == 0) st->st_dev = 4242;
  }
  int lstat(const char* path, struct stat* st) override {
    const int r = SysCalls::lstat(path, st);
    // After a failed call the structure holds nothing usable, so it is altered just on success.
    if (r == 0) fake(path, st);
    return r;
  }
  int stat(const char* path, struct stat* st) override {
    const int r = SysCalls::stat(path, st);
    if (r == 0) fake(path, st);
    return r;
  }
  // The calls on open folders: the path read back from the descriptor.
  int fstat(int fd, struct stat* st) override {
    const int r = SysCalls::fstat(fd, st);
    if (r == 0) fake(where(fd).c_str(), st);
    return r;
  }
  // The name is joined to the folder's own path. An empty name gives the volume path and a slash,
  // which still counts as inside.
  int fstatat(int dir, const char* name, struct stat* st, int flags) override {
    const int r = SysCalls::fstatat(dir, name, st, flags);
    if (r == 0) fake((where(dir) + "/" + name).c_str(), st);
    return r;
  }
  // If the path cannot be read back, the result is empty and matches none of the volumes set here,
  // so the real device number stands.
  static std::string where(int fd) { return platform::real_path_of(fd).value_or(""); }
};

TEST_F(TrashTest, ItemOnAnotherVolumeGoesToThatVolumesTrash) {
  const std::string uid = std::to_string(::getuid());
  struct Case {
    const char* label;
    std::function<void(const std::string& vol)> prepare;
    std::string trash_dir;  // relative to the volume; empty: refused
  };
  // A shared .Trash is used when it is a real folder with the sticky bit, which keeps users from
  // removing each other's entries. Without that bit, or when it is a link, the choice falls to
  // .Trash-uid. If that name is itself a link there is nothing further to fall back on, and the
  // move is refused.
  const Case cases[] = {
      {"no trash yet", [](const std::string&) {}, ".Trash-" + uid},
      {"shared sticky .Trash",
       [](const std::string& vol) {
         fs::create_directory(vol + "/.Trash");
         fs::permissions(vol + "/.Trash", fs::perms::all | fs::perms::sticky_bit);
       },
       ".Trash/" + uid},
      {".Trash without the sticky bit",
       [](const std::string& vol) {
         fs::create_directory(vol + "/.Trash");
         fs::permissions(vol + "/.Trash", fs::perms::all);
       },
       ".Trash-" + uid},
      {".Trash as a link to a sticky folder",
       [](const std::string& vol) {
         fs::create_directory(vol + "/elsewhere");
         fs::permissions(vol + "/elsewhere", fs::perms::all | fs::perms::sticky_bit);
         fs::create_directory_symlink(vol + "/elsewhere", vol + "/.Trash");
       },
       ".Trash-" + uid},
      {".Trash-uid as a link",
       [&uid](const std::string& vol) {
         fs::create_directory(vol + "/elsewhere");
         fs::create_directory_symlink(vol + "/elsewhere", vol + "/.Trash-" + uid);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir t;
    const std::string vol = t / "vol";
    const std::string file = vol + "/dir/file name";
    write_file(file, "x");
    c.prepare(vol);
    // The volume as the mount table lists it, on the device the calls report.
    env_.mount_table = t / "mountinfo";
    // One line in the format of /proc/self/mountinfo. Device 4242 splits into major 16 and minor
    // 146 (16 × 256 + 146), matching what OtherVolume reports. The unnamed stream closes at the
    // end of the statement, so the line is on disk before the trash is built.
    std::ofstream(env_.mount_table) << "100 1 " << major(4242) << ":" << minor(4242) << " / " << vol
                                    << " rw - ext4 /dev/vol rw\n";
    OtherVolume calls;
    calls.volume = vol;
    platform::ScopedSysCalls guard(calls);
    auto trash = make_home_trash();
    platform::TrashedItem where;
    const auto error = move_path(trash, file, &where);
    // A refusal must leave the file in place and must not have made a files folder through the
    // link.
    if (c.trash_dir.empty()) {
      EXPECT_EQ(error,
                "The Trash folder " + vol + "/.Trash-" + uid + " is not a folder owned by you");
      EXPECT_TRUE(exists(file));
      EXPECT_FALSE(exists(vol + "/elsewhere/files"));
      continue;
    }
    ASSERT_EQ(error, std::nullopt);
    EXPECT_EQ(where.trash_dir, vol + "/" + c.trash_dir);
    EXPECT_EQ(fs::status(where.trash_dir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(read_file(where.trash_dir + "/files/file name"), "x");
    // Relative to the volume's top folder, so the volume may be mounted elsewhere.
    EXPECT_EQ(info(where.trash_dir, "file name")->path, "dir/file name");
    // A fallback to the home trash would be a copy across volumes, so that folder must not even be
    // created.
    EXPECT_FALSE(exists(home_trash()));
  }
}

TEST_F(TrashTest, MountedVolumeItselfIsNotMoved) {
  const std::string vol = t_ / "vol";
  fs::create_directories(vol);
  OtherVolume calls;
  // The folder now reports device 4242 while its parent reports the real one, which is how a mount
  // point looks to a program that compares the two.
  calls.volume = vol;
  platform::ScopedSysCalls guard(calls);
  auto trash = make_home_trash();
  EXPECT_EQ(move_path(trash, vol),
            "It is a mounted volume: eject or unmount it instead of moving it to the Trash");
  EXPECT_TRUE(exists(vol));
}

// On a real second file system (a tmpfs in a private mount namespace, where
// the machine lets us make one): rename never crosses volumes.
TEST_F(TrashTest, RealSecondVolume) {
  // The temporary home also goes into the environment, because trash-cli is a separate program
  // that finds its folders there and knows nothing of env_.
  fixtures::ScopedEnv home("HOME", home_);
  fixtures::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  const std::string vol = t_ / "vol";
  fs::create_directories(vol);
  // The mount is made in a child because unshare changes the process that calls it, and the test
  // runner must keep its own view of the file system.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Making the mounts private first keeps the tmpfs from spreading back to the parent's
    // namespace. If a step is not permitted, the child exits with 77, which the parent turns into
    // a skip.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        ::mount("tmpfs", vol.c_str(), "tmpfs", 0, "mode=0755") != 0) {
      ::_exit(77);
    }
    // From here the child reports through its exit code and stderr. It leaves with _exit, so the
    // fixture's destructors do not run in it and delete the temporary folder the parent still
    // uses.
    write_file(vol + "/sub/f", "x");
    auto trash = make_home_trash();
    platform::TrashedItem where;
    const auto error = move_path(trash, vol + "/sub/f", &where);
    const std::string want_dir = vol + "/.Trash-" + std::to_string(::getuid());
    // The info file is tested for presence before its path is read, so a missing record makes ok
    // false instead of reading an empty optional.
    const bool ok = !error && where.trash_dir == want_dir && read_file(want_dir + "/files/f") &&
                    info(want_dir, "f") && info(want_dir, "f")->path == "sub/f" &&
                    !exists(home_trash());
    if (!ok) std::cerr << (error ? *error : where.trash_dir) << "\n";
    // Another implementation of the same layout finds it on the volume too.
    const bool seen = !test_common::trash_cli_installed() ||
                      test_common::trash_list(vol) == std::vector<std::string>{vol + "/sub/f"};
    if (!seen) std::cerr << "trash-list does not show " << vol << "/sub/f\n";
    ::_exit(ok && seen ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal has no exit code to read, so that case fails here before the code
  // is examined.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission to mount a tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// trash-cli, an independent reader of the layout, lists what we moved and
// puts it back where it was.
TEST_F(TrashTest, AnotherTrashProgramListsAndRestoresTheItems) {
  if (!test_common::trash_cli_installed()) GTEST_SKIP() << "trash-cli is not installed";
  fixtures::ScopedEnv home("HOME", home_);
  fixtures::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  const std::string odd = home_ + "/docs/a b%20é#1.txt";
  const std::string twin1 = home_ + "/one/x", twin2 = home_ + "/two/x";
  // Each file holds its own path as its content, so a file restored to the wrong place would show.
  for (const auto& p : {odd, twin1, twin2}) write_file(p, p);
  // No clock is passed here, unlike in make_home_trash, as the dates are not compared.
  platform::FreedesktopTrash trash(env_);
  for (const auto& p : {odd, twin1, twin2}) ASSERT_EQ(move_path(trash, p), std::nullopt) << p;

  EXPECT_EQ(test_common::trash_list(home_), (std::vector<std::string>{odd, twin1, twin2}));
  // Both twins were called x, so their names under files differ from the originals and the
  // recorded path is what links them to their folders. Asking for home/two must bring back the
  // second and leave the first in the trash.
  const auto restored = test_common::trash_restore(home_ + "/two");
  ASSERT_TRUE(restored.succeeded()) << restored.out << restored.err;
  EXPECT_EQ(read_file(twin2), twin2);
  EXPECT_FALSE(exists(twin1));
}

TEST(TrashEnvironment, HomeAndDataHomeFromTheEnvironment) {
  struct Case {
    std::optional<std::string> home, data_home;
    std::string want_home, want_data;
  };
  // The second case shows that slashes are tidied: /h/u/ loses its last one and /d//data/ becomes
  // /d/data. A relative or empty XDG_DATA_HOME gives the same result as an unset one, .local/share
  // below the home folder.
  const Case cases[] = {
      {"/h/u", std::nullopt, "/h/u", "/h/u/.local/share"},
      {"/h/u/", "/d//data/", "/h/u", "/d/data"},
      {"/h/u", "relative/data", "/h/u", "/h/u/.local/share"},  // ignored when relative
      {"/h/u", "", "/h/u", "/h/u/.local/share"},
  };
  for (const auto& c : cases) {
    fixtures::ScopedEnv home("HOME", c.home);
    fixtures::ScopedEnv data("XDG_DATA_HOME", c.data_home);
    const auto env = platform::TrashEnv::from_process();
    EXPECT_EQ(env.home, c.want_home) << c.home.value_or("(unset)");
    EXPECT_EQ(env.data_home, c.want_data) << c.data_home.value_or("(unset)");
    EXPECT_EQ(env.uid, platform::user_id());
  }
  // Without HOME, or with an empty one, there is no home trash: the Trash
  // card says "HOME not set", and nothing moves where it could not see it.
  for (const auto& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    fixtures::ScopedEnv home("HOME", unset);
    fixtures::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    const auto env = platform::TrashEnv::from_process();
    EXPECT_TRUE(env.home.empty()) << unset.value_or("(unset)");
    TempDir t;
    write_file(t / "doc", "doc");
    platform::FreedesktopTrash trash(env);
    EXPECT_EQ(move_path(trash, t / "doc"),
              "Cannot find the home folder for the Trash: HOME is not set");
    EXPECT_TRUE(exists(t / "doc"));
  }
}

}  // namespace
