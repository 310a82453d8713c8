/*
 * Checks measuring and emptying the Trash against real folders built under a temporary HOME. A
 * test lays out files/ and info/ by hand or through the freedesktop trash, hands the places to
 * cleanup's blocking calls, then compares the reply, the log and what is left on disk. The places
 * carry a mount table of the test's own, which keeps the machine's volumes out of reach. Tests
 * that mount something skip themselves when they cannot, and several watch whether emptying
 * dropped the scan cache.
 */
#include "cleanup/trash.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cleaners_fixtures.hpp"
#include "cleanup/dir_size.hpp"
#include "common/deep_tree.hpp"
#include "common/trash_cli.hpp"
#include "common/trash_info.hpp"
#include "platform/freedesktop_trash.hpp"

namespace {

using cleaners_test::allocated;
using cleaners_test::exists;
using cleaners_test::make_dirs;
using cleaners_test::make_link;
using cleaners_test::ScopedEnv;
using cleaners_test::TempDir;
using cleaners_test::TempHome;
using cleaners_test::write_file;
using cleanup::TrashPlaces;
using test_common::trash_list;

// The home trash of a temporary HOME, with no volume trash folders.
TrashPlaces home_only(const TempHome& h, const TempDir& scratch) {
  TrashPlaces p;
  p.home = platform::HomeDirs::for_home(h.path(), platform::HomeProfile::Linux);
  // Set outright, so that the data folder lies in the temporary home whatever for_home picked.
  p.home->data_home = h / ".local/share";
  p.mount_table = scratch / "no-mounts";
  // An empty mount table lists no volumes, so the search ends with the home trash.
  write_file(p.mount_table, 0);
  p.uid = ::getuid();
  return p;
}

// Pins the script by length and line count, then feeds the parser possible replies. A good one is
// two fields split by a comma, with blanks around them ignored: 12,3 gives 12 * 1024 = 12288 bytes
// and 3 items. A size that is no unsigned 64-bit number counts as 0 and leaves the item count
// standing, whereas a wrong number of fields fails the whole reply.
TEST(Trash, FinderScriptsAndOutput) {
  EXPECT_EQ(cleanup::kFinderSizeScript.size(), 385u);
  EXPECT_EQ(std::count(cleanup::kFinderSizeScript.begin(), cleanup::kFinderSizeScript.end(), '\n'),
            10);
  // A null `error` marks a reply that must parse. In the wrapping case 18014398509481985 is 2^54 +
  // 1; times 1024 that is 2^64 + 1024, of which 64 bits keep 1024.
  struct Case {
    const char* out;
    std::uint64_t size, count;
    const char* error;
  } cases[] = {
      {"0,0", 0, 0, nullptr},
      {"12,3", 12288, 3, nullptr},
      {"  12 ,\t3 \n", 12288, 3, nullptr},
      {"+12,3", 12288, 3, nullptr},
      {"abc,3", 0, 3, nullptr},
      {"-1,3", 0, 3, nullptr},
      {"18446744073709551616,1", 0, 1, nullptr},  // beyond 64 bits
      {"18014398509481985,1", 1024, 1, nullptr},  // the product wraps
      {"12", 0, 0, "unexpected Finder output: 12"},
      {"1,2,3\n", 0, 0, "unexpected Finder output: 1,2,3"},
  };
  for (const auto& c : cases) {
    const auto r = cleanup::parse_finder_size_output(c.out);
    // Error cases end here, before r.value is read. The expected text quotes the reply without its
    // final newline.
    if (c.error) {
      EXPECT_EQ(r.error, c.error) << c.out;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.out;
    EXPECT_EQ(r.value->size, c.size) << c.out;
    EXPECT_EQ(r.value->item_count, c.count) << c.out;
  }
}

TEST(Trash, WithoutOsascriptTheFolderIsMeasuredDirectly) {
  TempHome h;
  TempDir scratch;
  ScopedEnv path("PATH", scratch.path());  // no osascript anywhere
  const std::string files = h / ".local/share/Trash/files";
  write_file(files + "/ten", 10);
  write_file(files + "/.hidden", 5000);
  make_link(h / "Documents", files + "/link");
  write_file(files + "/folder/inner", 9000);
  cleaners_test::LogLines log;
  const auto r = cleanup::get_trash_size_blocking(home_only(h, scratch));
  ASSERT_TRUE(r.ok()) << r.error;
  // Items are the four entries directly in files/: the hidden file and the link count, while
  // `inner` belongs to its folder. The link adds no bytes to the expected sum.
  EXPECT_EQ(cleanup::trash_info_to_json(*r.value),
            "{\"size\":" +
                std::to_string(allocated(files + "/ten") + allocated(files + "/.hidden") +
                               cleanup::compute_dir_size_accurate(files + "/folder")) +
                ",\"item_count\":4}");
  EXPECT_TRUE(
      log.has_ending("[brenvik_lib::cleanup][WARN] [trash] Finder AppleScript failed: osascript "
                     "failed: No such file or directory (os error 2), falling back to direct FS"));
}

TEST(Trash, NoTrashOrHomeNotSet) {
  TempHome h;
  TempDir scratch;
  cleaners_test::CacheWithEntry cache;
  const auto places = home_only(h, scratch);
  const auto size = cleanup::get_trash_size_blocking(places);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(cleanup::trash_info_to_json(*size.value), "{\"size\":0,\"item_count\":0}");
  const auto emptied = cleanup::empty_trash_blocking(places);
  ASSERT_TRUE(emptied.ok());
  EXPECT_EQ(*emptied.value, 0u);
  // Nothing was removed, so the cached scan still holds and is kept.
  EXPECT_TRUE(cache.still_holds_entry());
  // These calls take no places and depend on the environment. A HOME of / gets the same refusal as
  // an unset one, so that no Trash is looked for at the root of the file system.
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>("/")}) {
    ScopedEnv env("HOME", home);
    EXPECT_EQ(cleanup::get_trash_size_blocking().error, "HOME not set");
    EXPECT_EQ(cleanup::empty_trash_blocking().error, "HOME not set");
  }
}

// Following the link would delete files/precious from a folder that is not the Trash. Such a link
// reads as an empty Trash instead: no items, 0 bytes freed.
TEST(Trash, ATrashFolderThatIsALinkIsLeftAlone) {
  TempHome h;
  TempDir scratch, elsewhere;
  write_file(elsewhere / "files/precious", 4000);
  make_link(elsewhere.path(), h / ".local/share/Trash");
  const auto places = home_only(h, scratch);
  EXPECT_EQ(cleanup::get_trash_size_blocking(places).value->item_count, 0u);
  EXPECT_EQ(*cleanup::empty_trash_blocking(places).value, 0u);
  EXPECT_TRUE(exists(elsewhere / "files/precious"));
}

// Moves a file, a folder and an item on a second volume to the Trash, then measures and empties
// both trash folders. The folder holds a link to `outside`, which has to go as a link and leave
// secret.txt in place.
TEST(Trash, RoundTripAcrossTwoVolumes) {
  TempHome h;
  TempDir outside;
  write_file(outside / "secret.txt", 10);
  write_file(h / "junk/a.log", 3000);
  write_file(h / "junk/folder/b", 6000);
  make_link(outside.path(), h / "junk/folder/escape");
  cleaners_test::ScopedMount volume(h / "vol");
  if (!volume.mounted()) GTEST_SKIP() << "a second volume needs root to mount";
  write_file(h / "vol/c.bin", 12000);
  cleaners_test::CacheWithEntry cache;

  platform::FreedesktopTrash trash(platform::TrashEnv::from_process());
  for (const char* p : {"junk/a.log", "junk/folder", "vol/c.bin"}) {
    ASSERT_EQ(test_common::move_path(trash, h / p), std::nullopt) << p;
  }
  // An item goes to the trash folder of its own volume, named after the user id, and is not copied
  // into the home trash.
  ASSERT_TRUE(exists(h / "vol/.Trash-" + std::to_string(::getuid()) + "/files/c.bin"));
  // Leftovers a crashed program may leave: an info file without its item.
  write_file(h / ".local/share/Trash/info/ghost.trashinfo", 40);
  write_file(h / ".local/share/Trash/directorysizes", 40);
  // The ghost info file has no item behind it, so it is not listed.
  ASSERT_EQ(trash_list(h.path()),
            (std::vector<std::string>{h / "junk/a.log", h / "junk/folder", h / "vol/c.bin"}));

  // Only the fixture's volume: the machine's own trash folders stay untouched.
  auto places = TrashPlaces::for_home(platform::HomeDirs::for_home(h.path()));
  places.mount_table = h / "mountinfo";
  write_file(places.mount_table, 0);
  // One line in the format of /proc/self/mountinfo: mount id, parent id, device, root, mount
  // point, options, a dash, then type, source and super options.
  std::ofstream(places.mount_table) << "100 1 0:99 / " << h / "vol"
                                    << " rw,relatime - tmpfs tmpfs rw\n";
  const auto before = cleanup::get_trash_size_blocking(places);
  ASSERT_TRUE(before.ok()) << before.error;
  EXPECT_EQ(before.value->item_count, 3u);
  // The files hold 3000 + 6000 + 12000 = 21000 bytes. Neither the 9000 at home nor the 12000 on
  // the volume would pass 20000 alone, so both must have been counted.
  EXPECT_GT(before.value->size, 20000u);

  const auto emptied = cleanup::empty_trash_blocking(places);
  ASSERT_TRUE(emptied.ok()) << emptied.error;
  EXPECT_EQ(*emptied.value, before.value->size);
  EXPECT_TRUE(trash_list(h.path()).empty());
  EXPECT_EQ(cleanup::get_trash_size_blocking(places).value->item_count, 0u);
  // The info and files folders themselves stay, but ghost.trashinfo has to be gone too, although
  // no item went with it.
  for (const std::string& dir :
       {h / ".local/share/Trash", h / "vol/.Trash-" + std::to_string(::getuid())}) {
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/info")) << dir;
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/files")) << dir;
  }
  EXPECT_FALSE(exists(h / ".local/share/Trash/directorysizes"));
  EXPECT_TRUE(exists(outside / "secret.txt"));
  EXPECT_FALSE(cache.still_holds_entry());
}

// Mounts Documents inside a trashed folder, where a plain recursive delete would reach keep.txt.
// Emptying has to stop at the mount and report it with EXDEV, which is error 18.
TEST(Trash, EmptyingNeverEntersAMountPlantedInAnItem) {
  TempHome h;
  TempDir scratch;
  write_file(h / "Documents/keep.txt", 10);
  const std::string t = h / ".local/share/Trash";
  write_file(t + "/files/item/data", 100);
  write_file(t + "/info/item.trashinfo", 10);
  cleaners_test::ScopedMount bound(t + "/files/item/bound", h / "Documents");
  if (!bound.mounted()) GTEST_SKIP() << "mounting needs root";
  cleaners_test::LogLines log;
  const auto r = cleanup::empty_trash_blocking(home_only(h, scratch));
  // Not emptied: the reply says what stayed, and where.
  EXPECT_EQ(r.error, "1 item could not be removed from the Trash: " + t +
                         "/files/item/bound: Invalid cross-device link (os error 18)");
  EXPECT_TRUE(exists(h / "Documents/keep.txt"));
  EXPECT_TRUE(exists(t + "/files/item/bound/keep.txt"));
  // Removal goes as far as it can: the plain file beside the mount is gone, although the item as a
  // whole stays.
  EXPECT_FALSE(exists(t + "/files/item/data"));
  // The item that could not go keeps its info file.
  EXPECT_TRUE(exists(t + "/info/item.trashinfo"));
  EXPECT_TRUE(log.has_ending("Failed to remove " + t +
                             "/files/item/bound: Invalid cross-device link (os error 18)"));
}

// Empties as uid 65534 with one folder left to root. Removing a name takes write access to the
// folder holding it, so nobody can drop `free` from files/ but not `inner` from locked/.
TEST(Trash, AnItemThatCannotBeRemovedStaysAndTheRestIsEmptied) {
  TempHome h;
  TempDir scratch;
  const std::string t = h / ".local/share/Trash";
  write_file(t + "/files/free", 100);
  write_file(t + "/info/free.trashinfo", 10);
  write_file(t + "/files/locked/inner", 100);  // root's folder: nobody cannot empty it
  write_file(t + "/info/locked.trashinfo", 10);
  // files/locked is left out here and stays root's. Its info file lies in a folder that nobody may
  // write to as owner, so its survival shows a choice of the emptying, not a denied delete.
  for (const char* p :
       {"", "/files", "/info", "/files/free", "/info/free.trashinfo", "/info/locked.trashinfo"}) {
    ASSERT_EQ(::chown((t + p).c_str(), 65534, 65534), 0) << p;
  }
  // HOME and the data folder holding the Trash are nobody's own too.
  for (const char* p : {"", ".local", ".local/share"}) {
    ASSERT_EQ(::chown((h / p).c_str(), 65534, 65534), 0) << p;
  }
  auto places = home_only(h, scratch);
  places.uid = 65534;
  cleaners_test::LogLines log;
  const std::string left = t + "/files/locked/inner: Permission denied (os error 13)";
  // Reply and log are judged inside the call and come out as one bool; the files are looked at
  // afterwards.
  const bool ok = cleaners_test::as_nobody([&] {
    const auto r = cleanup::empty_trash_blocking(places);
    return r.error == "1 item could not be removed from the Trash: " + left &&
           log.has_ending("[brenvik_lib::cleanup][WARN] Failed to remove " + left);
  });
  EXPECT_TRUE(ok);
  EXPECT_FALSE(exists(t + "/files/free"));
  EXPECT_FALSE(exists(t + "/info/free.trashinfo"));
  EXPECT_TRUE(exists(t + "/files/locked/inner"));
  EXPECT_TRUE(exists(t + "/info/locked.trashinfo"));
}

// Deeper than any path may be long: the Trash empties entirely.
TEST(Trash, DeepTreeEmptiesFully) {
  TempHome h;
  TempDir scratch;
  cleaners_test::CacheWithEntry cache;
  const std::string t = h / ".local/share/Trash";
  make_dirs(t + "/files/deep");
  write_file(t + "/info/deep.trashinfo", 10);
  // 5000 folders named d make a path of about 10000 bytes, past Linux's PATH_MAX of 4096, so the
  // leaf cannot be named by its full path.
  test_common::make_deep_tree(t + "/files/deep", 5000, 8192);
  const auto r = cleanup::empty_trash_blocking(home_only(h, scratch));
  ASSERT_TRUE(r.ok()) << r.error;
  // The leaf's 8192 bytes are the whole reply; the folders add nothing to it.
  EXPECT_EQ(*r.value, 8192u);
  EXPECT_TRUE(std::filesystem::is_empty(t + "/files"));
  EXPECT_TRUE(std::filesystem::is_empty(t + "/info"));
  EXPECT_FALSE(cache.still_holds_entry());
}

// Go's module cache is read-only on purpose; moved to the Trash, it still
// empties (as the user nobody: root is never denied).
TEST(Trash, ReadOnlyModuleCacheEmpties) {
  TempHome h;
  TempDir scratch;
  const std::string t = h / ".local/share/Trash";
  const std::string mod = t + "/files/mod";
  write_file(mod + "/golang.org/x/text@v0.3.0/LICENSE", 1000);
  write_file(mod + "/cache/download/list", 10);
  write_file(t + "/info/mod.trashinfo", 10);
  // Mode 0555 denies even the owner the removal of names, yet keeps the read and search rights
  // this walk needs to go on. The walk does not yield `mod` itself, which gets its mode
  // afterwards.
  for (const auto& e : std::filesystem::recursive_directory_iterator(mod)) {
    ::chmod(e.path().c_str(), e.is_directory() ? 0555 : 0444);
  }
  ::chmod(mod.c_str(), 0555);
  auto places = home_only(h, scratch);
  const bool root = ::geteuid() == 0;
  // Root passes over permission bits, which would make the test prove nothing. Under root the home
  // is therefore handed to nobody and emptied as that user; otherwise the current user empties it.
  if (root) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(h.path())) {
      ::lchown(e.path().c_str(), 65534, 65534);
    }
    ::lchown(h.path().c_str(), 65534, 65534);
    places.uid = 65534;
  }
  const auto empty = [&] {
    const auto r = cleanup::empty_trash_blocking(places);
    return r.ok() && std::filesystem::is_empty(t + "/files") &&
           std::filesystem::is_empty(t + "/info");
  };
  EXPECT_TRUE(root ? cleaners_test::as_nobody(empty) : empty());
}

}  // namespace

namespace {

// A file's blocks count once in the Trash's size however many links to it
// the Trash holds, and emptying frees only what lost its last link.
TEST(Trash, HardLinksCountOnce) {
  constexpr std::size_t kFive = 5 << 20;
  struct Case {
    const char* label;
    bool outside_link;  // one more link to the file outside the Trash
    bool freed;         // emptying frees the file
  } cases[] = {
      {"three links in the Trash", false, true},
      {"three links in the Trash and one outside", true, false},
  };
  // With the links in the Trash alone, emptying takes the link count from 3 to 0 and frees the
  // blocks. With `kept` outside it goes from 4 to 1: the blocks stay in use and the reply is 0
  // bytes, although three names are gone.
  for (const auto& c : cases) {
    TempHome h;
    TempDir scratch;
    ScopedEnv path("PATH", scratch.path());  // no osascript anywhere
    const std::string files = h / ".local/share/Trash/files";
    write_file(files + "/one", kFive);
    make_dirs(files + "/folder");
    ASSERT_EQ(::link((files + "/one").c_str(), (files + "/two").c_str()), 0);
    ASSERT_EQ(::link((files + "/one").c_str(), (files + "/folder/three").c_str()), 0);
    make_dirs(h / "Documents");
    if (c.outside_link) {
      ASSERT_EQ(::link((files + "/one").c_str(), (h / "Documents/kept").c_str()), 0);
    }
    const std::uint64_t blocks = allocated(files + "/one");
    const auto size = cleanup::get_trash_size_blocking(home_only(h, scratch));
    ASSERT_TRUE(size.ok()) << size.error;
    EXPECT_EQ(size.value->size, blocks) << c.label;
    // The items are one, two and folder; the link named three lies inside folder and is no item of
    // its own.
    EXPECT_EQ(size.value->item_count, 3u) << c.label;
    const auto emptied = cleanup::empty_trash_blocking(home_only(h, scratch));
    ASSERT_TRUE(emptied.ok()) << emptied.error;
    EXPECT_EQ(*emptied.value, c.freed ? blocks : 0u) << c.label;
    EXPECT_EQ(exists(h / "Documents/kept"), c.outside_link) << c.label;
  }
}

}  // namespace
