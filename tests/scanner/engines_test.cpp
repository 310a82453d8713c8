// Both engines against disk fixtures; the expected figures come from the
// fixture itself (allocated sizes read back, an independent reference count).
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "cache/result_tree.hpp"
#include "cache/scan_cache.hpp"
#include "platform/data_parallel_pool.hpp"
#include "platform/path_text.hpp"
#include "scanner/engines.hpp"
#include "scanner/fixture_tree.hpp"
#include "scanner/scan_command.hpp"
#include "walk/walk_rules.hpp"

namespace {

using namespace std::chrono_literals;
using fixture::allocated;
using fixture::make_dir;
using fixture::make_file;
using fixture::TempDir;

// The byte 0xFF occurs nowhere in valid UTF-8, so this name reaches the engines as raw bytes that
// cannot be passed on as text unchanged.
const std::string kBadDir = "bad\xff";
// The text form of that name: the replacement character (EF BF BD), then the bad byte as two hex
// digits. The literal is split because a hex escape takes every hex digit that follows, so
// "\xBDFF" would be read as a single escape.
const std::string kBadDirText =
    "bad\xEF\xBF\xBD"
    "FF";

// One row per engine under test. Both share this call signature, so each TEST_P body runs
// unchanged against either of them.
struct Engine {
  const char* name;
  walk::EngineResult (*run)(const std::string&, std::uint32_t, const std::vector<std::string>&,
                            lib::EventSink*);
  bool counts_special;  // pipes count as files
};

// The names end up in the generated test names, where only letters, digits and underscores are
// allowed. They are not the strings that scan_directory_blocking takes: there the second engine is
// "bulk-attrs".
const Engine kEngines[] = {{"parallel", scanner::scan_with_parallel, true},
                           {"bulk", macos_walker::scan_with_bulk_attrs, false}};

// The cache, the cancel flag and the folder hook belong to the whole process, so they are reset on
// both sides of each test and no result can depend on which test ran before.
class EngineTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    cache::detail::reset_for_testing();
    cache::scan_cancel_flag() = false;
    walk::testing::set_folder_hook(nullptr);
  }
  // Hooks capture locals of the test by reference. Clearing them here also covers a test that an
  // ASSERT ended early; otherwise the next scan would call into a dead stack frame.
  void TearDown() override {
    walk::testing::set_folder_hook(nullptr);
    cache::scan_cancel_flag() = false;
    cache::detail::reset_for_testing();
  }
  // Runs the engine under test without an event sink. The default depth of 64 lies far below
  // anything the fixtures build, so folding happens only in tests that pass a small depth.
  walk::EngineResult scan(const std::string& root, std::uint32_t depth = 64,
                          const std::vector<std::string>& ex = {}) {
    return GetParam().run(root, depth, ex, nullptr);
  }
};

// The rich tree: hard links, symbolic links, a pipe, bundles, hidden entries,
// a name that is not UTF-8, nesting below a small depth limit.
void build_rich(const TempDir& t) {
  // The function returns void because the ASSERT macros need that. Several tests rely on exact
  // counts from this tree: adding a file under /a, for instance, changes the 4 that
  // ExclusionsDropWholeFolders subtracts.
  const std::string r = t.path();
  make_dir(r + "/a");
  make_file(r + "/a/one", 10000);
  make_file(r + "/a/empty", 0);
  make_dir(r + "/a/sub");
  make_file(r + "/a/sub/deep.bin", 200000);
  make_dir(r + "/a/sub/more");
  make_file(r + "/a/sub/more/x", 5000);
  make_dir(r + "/hl");
  make_file(r + "/hl/big", 1 << 20);
  // Three names now share one inode, two in this folder and one in /other, so counting once has to
  // work across folders as well as within one.
  ASSERT_EQ(::link((r + "/hl/big").c_str(), (r + "/hl/big2").c_str()), 0);
  make_dir(r + "/other");
  ASSERT_EQ(::link((r + "/hl/big").c_str(), (r + "/other/big3").c_str()), 0);
  make_dir(r + "/links");
  // One link leads to a folder and one to a file. An engine that followed them would count the
  // bytes of /a again and list entries that the tests expect to be absent.
  ASSERT_EQ(::symlink((r + "/a").c_str(), (r + "/links/to-a").c_str()), 0);
  ASSERT_EQ(::symlink((r + "/hl/big").c_str(), (r + "/links/to-big").c_str()), 0);
  ASSERT_EQ(::mkfifo((r + "/pipe").c_str(), 0644), 0);
  make_dir(r + "/Foo.app");
  make_dir(r + "/Foo.app/Contents");
  make_file(r + "/Foo.app/Contents/Info.plist", 100);
  // A bundle inside a bundle: its 30000-byte file must go into the total of Foo.app and must not
  // produce a second bundle entry.
  make_dir(r + "/Foo.app/Contents/Frameworks");
  make_dir(r + "/Foo.app/Contents/Frameworks/X.framework");
  make_file(r + "/Foo.app/Contents/Frameworks/X.framework/lib", 30000);
  // A relative link back into the same bundle; following it would add Contents to the bundle's
  // total twice.
  ASSERT_EQ(::symlink("Contents", (r + "/Foo.app/link").c_str()), 0);
  make_dir(r + "/.git");
  make_file(r + "/.git/HEAD", 10);
  make_file(r + "/.DS_Store", 700);
  make_dir(r + "/" + kBadDir);
  make_file(r + "/" + kBadDir + "/inner", 3000);
  // A second bad name below the first, so that a path with two converted parts has to be looked up
  // correctly too.
  make_dir(r + "/" + kBadDir + "/sub\xfe");
  make_file(r + "/" + kBadDir + "/sub\xfe/x", 4096);
}

// A folder without a recorded size gives the largest 64-bit value, which no fixture can reach. A
// missing record therefore fails the comparison instead of passing as a size of 0.
std::uint64_t dir_size(const cache::ScanData& d, const std::string& p) {
  return d.dir_size(p).value_or(~0ULL);
}

// The entry `name` of `folder`, or null.
std::unique_ptr<cache::ScanData::Child> child(const cache::ScanData& d, const std::string& folder,
                                              const std::string& name) {
  // Searches the listing in order and compares names in their text form, so a name with invalid
  // bytes must be given as kBadDirText and not as kBadDir.
  const auto f = d.find(folder);
  for (std::size_t i = 0; i < d.entry_count(f); ++i) {
    const auto c = d.child(f, i);
    if (c.name == name) return std::make_unique<cache::ScanData::Child>(c);
  }
  return nullptr;
}

TEST_P(EngineTest, CountsAgreeWithTheReference) {
  TempDir t;
  build_rich(t);
  // Takes a new Reference for each count, because its set of seen links and its totals build up
  // over its lifetime. Pipes are counted or left out to match the engine.
  const auto want = fixture::Reference(GetParam().counts_special).count(t.path());
  auto r = scan(t.path());
  ASSERT_TRUE(r.ok()) << r.error;
  const auto& d = *r.data;
  EXPECT_EQ(d.files_found, want.files);
  EXPECT_EQ(d.dirs_found, want.dirs);
  EXPECT_EQ(d.total_size, want.bytes);
  EXPECT_EQ(dir_size(d, t.path()), want.bytes);
  EXPECT_EQ(d.root, t.path());
  // The figures stated from the fixture: the hard-linked file once, the
  // bundle whole, links and the pipe without size.
  const std::uint64_t stated =
      allocated(t / "a/one") + allocated(t / "a/sub/deep.bin") + allocated(t / "a/sub/more/x") +
      allocated(t / "hl/big") + allocated(t / "Foo.app/Contents/Info.plist") +
      allocated(t / "Foo.app/Contents/Frameworks/X.framework/lib") + allocated(t / ".git/HEAD") +
      allocated(t / ".DS_Store") + allocated(t / (kBadDir + "/inner")) +
      allocated(t / (kBadDir + "/sub\xfe/x"));
  EXPECT_EQ(d.total_size, stated);
  // Compares pointers, not contents: the cache must hold the very result that the scan returned.
  EXPECT_EQ(cache::find_valid(t.path()), r.data);
}

TEST_P(EngineTest, HardLinksCountOnceAndAllAreListed) {
  TempDir t;
  build_rich(t);
  auto r = scan(t.path());
  ASSERT_TRUE(r.ok());
  const auto& d = *r.data;
  // Which of the three names carries the size depends on the order of the walk, so no single one
  // is checked. With S the file's size, a sum of S and a maximum of S together leave only S, 0, 0
  // in some order; a split such as S/2, S/2, 0 fails the maximum.
  const auto a = child(d, t / "hl", "big");
  const auto b = child(d, t / "hl", "big2");
  const auto c = child(d, t / "other", "big3");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->size + b->size + c->size, allocated(t / "hl/big"));
  EXPECT_EQ(std::max({a->size, b->size, c->size}), allocated(t / "hl/big"));
}

TEST_P(EngineTest, BundleIsOneEntryWithItsTotal) {
  TempDir t;
  build_rich(t);
  auto r = scan(t.path());
  ASSERT_TRUE(r.ok());
  const auto app = child(*r.data, t.path(), "Foo.app");
  ASSERT_TRUE(app);
  // A bundle is presented as a file, matching the reference count, which adds it to the files and
  // not to the folders.
  EXPECT_FALSE(app->is_dir);
  EXPECT_EQ(app->size, allocated(t / "Foo.app/Contents/Info.plist") +
                           allocated(t / "Foo.app/Contents/Frameworks/X.framework/lib"));
  EXPECT_FALSE(r.data->has_entries(t / "Foo.app"));
}

TEST_P(EngineTest, SymlinksArePipesMaybeAndHiddenEntriesCount) {
  TempDir t;
  build_rich(t);
  auto r = scan(t.path());
  ASSERT_TRUE(r.ok());
  const auto& d = *r.data;
  EXPECT_EQ(child(d, t / "links", "to-a"), nullptr);
  EXPECT_FALSE(d.has_entries(t / "links"));  // only symbolic links inside
  EXPECT_NE(child(d, t.path(), ".git"), nullptr);
  EXPECT_NE(child(d, t.path(), ".DS_Store"), nullptr);
  const auto pipe = child(d, t.path(), "pipe");
  // The pipe is listed with size 0 or not at all, depending on the engine; in both cases it adds
  // nothing to the total.
  if (GetParam().counts_special) {
    ASSERT_TRUE(pipe);
    EXPECT_EQ(pipe->size, 0u);
  } else {
    EXPECT_EQ(pipe, nullptr);
  }
}

TEST_P(EngineTest, NamesThatAreNotUtf8KeepTheirSizesAndChildren) {
  TempDir t;
  build_rich(t);
  auto r = scan(t.path());
  ASSERT_TRUE(r.ok());
  const auto& d = *r.data;
  // Lookups in the result use the text path, while allocated() calls lstat and needs the raw
  // bytes. That is why the two sides of the comparisons below spell the same folder differently.
  const std::string bad = t / kBadDirText;
  ASSERT_NE(child(d, t.path(), kBadDirText), nullptr);
  EXPECT_EQ(dir_size(d, bad),
            allocated(t / (kBadDir + "/inner")) + allocated(t / (kBadDir + "/sub\xfe/x")));
  EXPECT_EQ(dir_size(d, bad + "/sub\xEF\xBF\xBD"
                              "FE"),
            allocated(t / (kBadDir + "/sub\xfe/x")));
  // The converted path must also work as the starting point of a tree. Its two children are the
  // file "inner" and the folder with the second bad name.
  auto node = cache::assemble_shallow(bad, d, 2);
  ASSERT_EQ(node.children.size(), 2u);
  EXPECT_EQ(node.size, dir_size(d, bad));
}

// Names that read alike once invalid bytes are replaced stay separate items:
// each keeps its own size, children and path, and the path leads back to it.
TEST_P(EngineTest, NamesThatReadAlikeStaySeparateItems) {
  TempDir t;
  const std::string r = t.path();
  const std::string kReplacement = "\xEF\xBF\xBD";
  // The first name ends in a raw 0xFF byte, the second in a genuine replacement character. Shown
  // to a reader both look the same, yet the sizes differ widely, so mixing them up would show.
  make_file(r + "/big\xff", 100000);
  make_file(r + "/big" + kReplacement, 5);
  // Two folders whose names differ in one invalid byte. Each holds one file of its own size, which
  // reveals children attached to the wrong folder.
  make_dir(r + "/d\xfe");
  make_file(r + "/d\xfe/only-in-fe", 8192);
  make_dir(r + "/d\xfd");
  make_file(r + "/d\xfd/only-in-fd", 40960);
  auto res = scan(r);
  ASSERT_TRUE(res.ok()) << res.error;
  const auto tree = cache::assemble_shallow(r, *res.data, 2);
  ASSERT_EQ(tree.children.size(), 4u);
  std::set<std::string> paths;
  for (const auto& node : tree.children) {
    paths.insert(node.path);
    // Turns the text path back into the bytes on disk. The lstat calls below succeed only if that
    // conversion hits the exact item, so the round trip is checked along with the sizes.
    const std::string raw = platform::raw_path(node.path);
    SCOPED_TRACE(node.path);
    // The name shown is the lossy form of the last path part; the +1 skips the slash after the
    // root. Names may therefore coincide, and only the path tells items apart.
    EXPECT_EQ(node.name, platform::lossy_utf8(raw.substr(r.size() + 1)));
    if (node.is_dir) {
      ASSERT_EQ(node.children.size(), 1u);
      EXPECT_EQ(node.children[0].size, allocated(platform::raw_path(node.children[0].path)));
      EXPECT_EQ(node.size, node.children[0].size);
    } else {
      EXPECT_EQ(node.size, allocated(raw));
    }
  }
  // A set drops duplicates, so four paths remain only if no two of the items share one.
  EXPECT_EQ(paths.size(), 4u);
}

TEST_P(EngineTest, DepthLimitFoldsDeeperBytesIntoTheirAncestor) {
  TempDir t;
  build_rich(t);
  const auto want = fixture::Reference(GetParam().counts_special).count(t.path());
  auto r = scan(t.path(), 1);
  ASSERT_TRUE(r.ok());
  const auto& d = *r.data;
  EXPECT_EQ(d.total_size, want.bytes);
  EXPECT_EQ(dir_size(d, t.path()), want.bytes);
  // At depth 1 the folder /a is still an entry of the root, but its own entries are not recorded;
  // their bytes survive only in its totals.
  EXPECT_FALSE(d.has_entries(t / "a"));
  EXPECT_NE(child(d, t.path(), "a"), nullptr);
  const std::uint64_t a_total =
      allocated(t / "a/one") + allocated(t / "a/sub/deep.bin") + allocated(t / "a/sub/more/x");
  EXPECT_EQ(dir_size(d, t / "a"), a_total);
  // None of the entries of /a is recorded by itself, so its deep size equals its full size.
  EXPECT_EQ(d.deep_size(t / "a"), a_total);
  // Depth 0: nothing recorded, everything credited to the root.
  auto z = scan(t.path(), 0);
  ASSERT_TRUE(z.ok());
  EXPECT_EQ(z.data->listed_folder_count(), 0u);
  // The single size left is that of the root, which must still hold every byte of the tree.
  EXPECT_EQ(z.data->dir_size_count(), 1u);
  EXPECT_EQ(dir_size(*z.data, t.path()), want.bytes);
}

// Below the depth limit files are only counted and folded, yet a large one
// is still listed by its name and path.
TEST_P(EngineTest, LargeFileBelowTheDepthLimitIsStillListed) {
  TempDir t;
  make_dir(t / "a");
  make_dir(t / "a/b");
  make_file(t / "a/b/small", 5000);
  const std::string big = t / "a/b/big\xff";
  make_file(big, 0);
  {
    const int fd = ::open(big.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Reserves real disk blocks without writing data. Extending the file with truncate would leave
    // it sparse, and its allocated size would stay below the threshold. The call returns its error
    // code directly instead of setting errno.
    const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(cache::kLargeFileThreshold));
    ::close(fd);
    if (err != 0) GTEST_SKIP() << "no room for a large file: " << err;
  }
  auto r = scan(t.path(), 1);
  ASSERT_TRUE(r.ok());
  const auto& d = *r.data;
  const std::uint64_t sizes = allocated(big) + allocated(t / "a/b/small");
  EXPECT_EQ(d.files_found, 2u);
  EXPECT_EQ(d.total_size, sizes);
  EXPECT_EQ(dir_size(d, t / "a"), sizes);
  ASSERT_EQ(d.large_files.size(), 1u);
  // The listed path is the text form, although the file was created with a raw 0xFF byte in its
  // name.
  EXPECT_EQ(d.large_files[0].path, platform::path_text(big));
  EXPECT_EQ(d.large_files[0].size, allocated(big));
}

TEST_P(EngineTest, ExclusionsDropWholeFolders) {
  TempDir t;
  build_rich(t);
  // The first entry names the folder by its full path with a trailing slash. The checks below
  // allow no loss beyond /a, so the other two entries must not remove anything further.
  auto r = scan(t.path(), 64, {t / "a/", "a", "~/x"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(child(*r.data, t.path(), "a"), nullptr);
  const auto want = fixture::Reference(GetParam().counts_special).count(t.path());
  const std::uint64_t a_total =
      allocated(t / "a/one") + allocated(t / "a/sub/deep.bin") + allocated(t / "a/sub/more/x");
  EXPECT_EQ(r.data->total_size, want.bytes - a_total);
  // The four files are one, empty, sub/deep.bin and sub/more/x. The empty one changes the file
  // count but not the bytes.
  EXPECT_EQ(r.data->files_found, want.files - 4);
}

TEST_P(EngineTest, LargeFolderAndLargeFiles) {
  TempDir t;
  make_dir(t / "many");
  for (int i = 0; i < 20001; ++i)
    make_file(t / ("many/f" + std::to_string(i)), i % 97 == 0 ? 1 : 0);
  // Sparse files: allocated size decides, not length.
  for (const char* n : {"huge1", "huge2"}) {
    make_file(t / n, 0);
    // Gives a length of 4 GiB without allocating data blocks, so the list of large files has to
    // stay empty.
    ASSERT_EQ(::truncate((t / n).c_str(), 1LL << 32), 0);
  }
  auto r = scan(t.path());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.data->entry_count(r.data->find(t / "many")), 20001u);
  EXPECT_EQ(r.data->files_found, 20003u);
  EXPECT_TRUE(r.data->large_files.empty());
  auto node = cache::assemble_shallow(t / "many", *r.data, 1);
  // The tree shows 200 entries and one line for the rest: 20001 - 200 = 19801.
  ASSERT_EQ(node.children.size(), 201u);
  EXPECT_EQ(node.children.back().name, "(19801 other items)");
}

TEST_P(EngineTest, RootThatCannotBeScannedIsAnErrorNamingIt) {
  TempDir t;
  make_file(t / "file", 10);
  struct Case {
    std::string root;
    std::string reason;
  };
  const Case cases[] = {{t / "missing", "No such file or directory (os error 2)"},
                        {t / "file", "Not a directory (os error 20)"}};
  for (const auto& c : cases) {
    auto r = scan(c.root);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, "Cannot scan " + c.root + ": " + c.reason);
  }
  // The cache was empty at the start, so a count of zero shows that neither failed scan left an
  // entry.
  EXPECT_EQ(cache::entry_count(), 0u);
}

// A folder that could not be opened for lack of file descriptors is tried
// again; when it stays unreadable the scan fails instead of answering a
// smaller total, and nothing is cached.
TEST_P(EngineTest, LackOfDescriptorsIsRetriedOrFailsTheScan) {
  TempDir t;
  make_dir(t / "a");
  make_dir(t / "a/starved");
  make_file(t / "a/starved/f", 70000);
  make_file(t / "a/g", 9000);
  const std::string starved = t / "a/starved";
  struct Case {
    const char* label;
    int err;
    int failures;  // how many opens of the folder fail
    bool ok;
  } cases[] = {
      {"EMFILE once", EMFILE, 1, true},
      {"ENFILE three times", ENFILE, 3, true},
      {"EMFILE for good", EMFILE, 1000, false},
      {"ENOMEM for good", ENOMEM, 1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Drops the result of the previous case; a successful scan kept from there would spoil the
    // check that a failure caches nothing.
    cache::detail::reset_for_testing();
    // Atomic because the hook can be called from the engine's walking threads.
    std::atomic<int> left{c.failures};
    // A nonzero result makes the open fail with that error. fetch_sub returns the value before the
    // subtraction: with 3 failures the folder's opens see 3, 2, 1 and fail, and the fourth sees 0
    // and succeeds. The path is compared first, so other folders use up none of the failures.
    walk::testing::set_folder_hook(
        [&](const std::string& p) { return p == starved && left.fetch_sub(1) > 0 ? c.err : 0; });
    auto r = scan(t.path());
    // The hook refers to `left`, which ends with this loop pass, so it must be removed first.
    walk::testing::set_folder_hook(nullptr);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(r.data->total_size, allocated(t / "a/starved/f") + allocated(t / "a/g"));
    } else {
      EXPECT_FALSE(r.ok());
      // rfind with position 0 can match only at the start, which makes this a prefix test; the
      // reason after the bracket is left open.
      EXPECT_EQ(r.error.rfind("Scan incomplete: " + starved + " could not be read (", 0), 0u)
          << r.error;
      EXPECT_EQ(cache::entry_count(), 0u);
    }
  }
}

// Under a real, tight limit the answer is the whole tree or an error.
TEST_P(EngineTest, TightOpenFilesLimitNeverGivesAPartialTotal) {
  TempDir t;
  // Builds 12 top folders with 25 subfolders each, and one more level holding a file: 12 + 300 +
  // 300 = 612 folders and 300 files, far more than the descriptors left available below.
  for (int i = 0; i < 12; ++i) {
    std::string p = t / ("top" + std::to_string(i));
    make_dir(p);
    for (int j = 0; j < 25; ++j) {
      const std::string q = p + "/d" + std::to_string(j);
      make_dir(q);
      make_dir(q + "/e");
      make_file(q + "/e/f", 4096);
    }
  }
  // Counted before the limit is lowered, because the reference keeps one folder open per level and
  // silently takes a folder it cannot open as empty.
  const auto want = fixture::Reference(GetParam().counts_special).count(t.path());
  int open_now = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++open_now;
    ::closedir(d);
  }
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit tight = old;
  // The count includes ".", ".." and the descriptor that was reading the folder, so open_now + 6
  // leaves room for about nine new ones. Only the soft limit is lowered, which lets the process
  // raise it again afterwards.
  tight.rlim_cur = static_cast<rlim_t>(open_now + 6);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto r = scan(t.path());
  ::setrlimit(RLIMIT_NOFILE, &old);
  // Either outcome is accepted, since it depends on how many folders are open at once. What fails
  // the test is a successful scan with too few bytes or folders.
  if (r.ok()) {
    EXPECT_EQ(r.data->total_size, want.bytes);
    EXPECT_EQ(r.data->dirs_found, want.dirs);
  } else {
    EXPECT_EQ(r.error.rfind("Scan incomplete: ", 0), 0u) << r.error;
  }
}

TEST_P(EngineTest, SlashJoinsForARootEndingInSlash) {
  TempDir t;
  make_dir(t / "d");
  make_file(t / "d/f", 100);
  auto r = scan(t.path() + "/");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.data->has_entries(t.path() + "/d"));
  EXPECT_EQ(dir_size(*r.data, t.path() + "/d"), allocated(t / "d/f"));
  // A path joined without regard to the root's own slash would be stored as "//d", and lookups
  // with the normal path would miss it.
  EXPECT_FALSE(r.data->dir_size(t.path() + "//d").has_value());
}

// Holds the walk at one folder until released.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, released = false;
  // Counts folders visited after the engine has returned; anything but zero means that a thread of
  // the walk outlived its scan.
  std::atomic<int> calls_after_return{0};
  std::atomic<bool> returned{false};

  // The hook's body, called by the walking threads. Late calls are counted before the path is
  // compared, so they show up for every folder. It returns 0 because it only delays the open and
  // does not make it fail.
  int on_folder(const std::string& path, const std::string& hold_at) {
    if (returned) ++calls_after_return;
    if (path != hold_at) return 0;
    std::unique_lock l(m);
    reached = true;
    cv.notify_all();
    // The wait ends after 10 seconds at the latest, so a failing test cannot hang for good.
    // `released` stays true, so later visits to the same folder pass straight through.
    cv.wait_for(l, 10s, [&] { return released; });
    return 0;
  }
  // Returns once the walk stands at the held folder, or after 10 seconds. What the caller does
  // next then happens in the middle of the walk.
  void wait_reached() {
    std::unique_lock l(m);
    cv.wait_for(l, 10s, [&] { return reached; });
  }
  void release() {
    std::lock_guard g(m);
    released = true;
    cv.notify_all();
  }
};

TEST_P(EngineTest, CancelMidWalkStopsEverythingAndKeepsThePreviousEntry) {
  TempDir t;
  build_rich(t);
  // These 50 folders lie below the held one, so there is still work to do after the release, and
  // an ignored cancel would show as further hook calls.
  for (int i = 0; i < 50; ++i) make_dir(t / ("a/sub/n" + std::to_string(i)));
  auto first = scan(t.path());
  ASSERT_TRUE(first.ok());

  Gate gate;
  const std::string hold = t / "a/sub";
  walk::testing::set_folder_hook([&](const std::string& p) { return gate.on_folder(p, hold); });
  std::atomic<bool> done{false};
  walk::EngineResult second;
  std::chrono::steady_clock::time_point released_at, returned_at;
  // The time is taken before the flags are set, and join() makes `second` and `returned_at`
  // readable by the test thread without a lock.
  std::thread runner([&] {
    second = scan(t.path());
    returned_at = std::chrono::steady_clock::now();
    gate.returned = true;
    done = true;
  });
  gate.wait_reached();
  cache::scan_cancel_flag() = true;
  std::this_thread::sleep_for(400ms);  // the engine noticed, but the walk still runs
  EXPECT_FALSE(done.load());
  // Taken before the release, so a scan that waited for its walk cannot have an earlier return
  // time.
  released_at = std::chrono::steady_clock::now();
  gate.release();
  runner.join();
  EXPECT_EQ(second.error, "Scan cancelled");
  EXPECT_GE(returned_at, released_at);
  // Gives any leftover thread time to reach the hook before the late calls are counted.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(gate.calls_after_return.load(), 0);
  // The cancelled rescan must neither replace nor drop the first result, and the same object has
  // to come back.
  EXPECT_EQ(cache::find_valid(t.path()), first.data);
}

// The parallel walk waits for room in its queue; with room for one entry
// it waits on nearly every folder.
class TinyWalkQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    cache::detail::reset_for_testing();
    cache::scan_cancel_flag() = false;
  }
  void TearDown() override {
    // The queue limit is process-wide as well, so the limit of one must not carry over into other
    // tests.
    walk::testing::set_walk_queue_limit(0);
    walk::testing::set_folder_hook(nullptr);
    cache::scan_cancel_flag() = false;
    cache::detail::reset_for_testing();
  }
};

TEST_F(TinyWalkQueue, GivesTheSameResult) {
  TempDir t;  // no hard links: which of two links counts depends on the walk's order
  for (int i = 0; i < 30; ++i) {
    const std::string w = "w" + std::to_string(i);
    make_dir(t / w);
    make_dir(t / (w + "/deeper"));
    // Sizes grow with the index, from 0 to 145000 bytes, so entries swapped between folders would
    // change the reply.
    make_file(t / (w + "/deeper/x"), 5000 * i);
    for (int j = 0; j < 40; ++j) make_file(t / (w + "/f" + std::to_string(j)), 100 * j);
  }
  auto roomy = scanner::scan_with_parallel(t.path(), 64, {}, nullptr);
  ASSERT_TRUE(roomy.ok());
  cache::detail::reset_for_testing();
  walk::testing::set_walk_queue_limit(1);
  auto tight = scanner::scan_with_parallel(t.path(), 64, {}, nullptr);
  ASSERT_TRUE(tight.ok());
  // Compares the complete replies, order included. EXPECT_TRUE is used in place of EXPECT_EQ so
  // that a mismatch does not print both long texts.
  EXPECT_TRUE(scanner::scan_reply_json(*tight.data) == scanner::scan_reply_json(*roomy.data));
  EXPECT_EQ(tight.data->files_found, roomy.data->files_found);
  EXPECT_EQ(tight.data->dirs_found, roomy.data->dirs_found);
  EXPECT_EQ(tight.data->entry_total(), roomy.data->entry_total());
}

// The loop stops taking batches while the walk's threads wait for room: the
// cancel must still end them rather than leave the scan hanging.
TEST_F(TinyWalkQueue, CancelWhileTheWalkWaitsForRoom) {
  TempDir t;
  build_rich(t);
  for (int i = 0; i < 50; ++i) make_dir(t / ("a/sub/n" + std::to_string(i)));
  walk::testing::set_walk_queue_limit(1);
  Gate gate;
  const std::string hold = t / "a/sub";
  walk::testing::set_folder_hook([&](const std::string& p) { return gate.on_folder(p, hold); });
  // The first progress event cancels and lets the held folder go, then keeps
  // the loop away while its subfolders queue up.
  struct Sink : lib::EventSink {
    Gate* gate;
    bool first = true;
    // Acts on the first event only. If that event comes before the walk reaches the held folder,
    // nothing is lost: the gate is already open by then and the folder passes without waiting.
    void emit(std::string_view, std::string) override {
      if (!first) return;
      first = false;
      cache::scan_cancel_flag() = true;
      gate->release();
      std::this_thread::sleep_for(300ms);
    }
  } sink;
  sink.gate = &gate;
  auto r = scanner::scan_with_parallel(t.path(), 64, {}, &sink);
  gate.returned = true;
  EXPECT_EQ(r.error, "Scan cancelled");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(gate.calls_after_return.load(), 0);
}

// A folder too large to be handed over at once goes over in parts, filtered
// while the next part is read: each entry once, in the file system's order,
// its subfolders walked, with and without its entries listed.
TEST(ParallelWalk, AFolderReadInPartsKeepsEveryEntryInOrder) {
  cache::detail::reset_for_testing();
  TempDir t;
  const std::string big = t / "big";
  make_dir(big);
  std::uint64_t total = 0;
  for (int i = 0; i < 20'000; ++i) {
    // Every 500th index makes a folder, 40 in all, spread among the files. Of the 19960 files, the
    // 20 with i % 1000 == 1 have contents; the total sums allocated sizes, not lengths.
    if (i % 500 == 0) {
      const std::string d = big + "/d" + std::to_string(i);
      make_dir(d);
      make_file(d + "/inside", 3000);
      total += allocated(d + "/inside");
    } else {
      const std::string f = big + "/f" + std::to_string(i);
      make_file(f, i % 1000 == 1 ? 5000 : 0);
      total += allocated(f);
    }
  }
  std::vector<std::string> order;
  DIR* dir = ::opendir(big.c_str());
  ASSERT_NE(dir, nullptr);
  // Reads the folder with readdir after it is complete and leaves it unchanged afterwards, so this
  // order can serve as the expected one.
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") order.push_back(name);
  }
  ::closedir(dir);

  struct Case {
    std::uint32_t depth;
    bool listed;  // the big folder's entries are in the result
  } cases[] = {{64, true}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    cache::detail::reset_for_testing();
    auto r = scanner::scan_with_parallel(t.path(), c.depth, {}, nullptr);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.data->files_found, 20'000u);  // 19,960 files, 40 inside the subfolders
    // The big folder itself plus its 40 subfolders, also at depth 1, where they are counted but
    // not listed.
    EXPECT_EQ(r.data->dirs_found, 41u);
    EXPECT_EQ(dir_size(*r.data, big), total);
    const auto f = r.data->find(big);
    if (!c.listed) {
      EXPECT_EQ(r.data->entry_count(f), 0u);
      EXPECT_EQ(r.data->deep_size(f), total);
      continue;
    }
    ASSERT_EQ(r.data->entry_count(f), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      // ASSERT stops at the first wrong position, since one shifted entry would otherwise report
      // thousands of failures.
      ASSERT_EQ(r.data->child(f, i).name, order[i]) << i;
    }
    EXPECT_EQ(dir_size(*r.data, big + "/d500"), allocated(big + "/d500/inside"));
  }
  cache::detail::reset_for_testing();
}

TEST_P(EngineTest, SecondScanIsRefusedWhileOneRuns) {
  TempDir t;
  build_rich(t);
  Gate gate;
  walk::testing::set_folder_hook([&](const std::string& p) { return gate.on_folder(p, t / "a"); });
  walk::EngineResult first;
  // scan_directory_blocking picks the engine by a string, so the parameter is mapped to it here.
  const std::string engine = GetParam().counts_special ? "parallel" : "bulk-attrs";
  std::thread runner([&] {
    first = scanner::scan_directory_blocking(t.path(), std::nullopt, std::nullopt, engine, nullptr);
  });
  gate.wait_reached();
  // Runs on the test thread while the gate holds the first scan, so the refusal has to come at
  // once and not after waiting for the other scan to end.
  auto second =
      scanner::scan_directory_blocking(t.path(), std::nullopt, std::nullopt, engine, nullptr);
  EXPECT_EQ(second.error, "Scan already in progress");
  gate.release();
  runner.join();
  EXPECT_TRUE(first.ok()) << first.error;
  // Shows that the end of a scan makes room for the next. The hook is still installed, but the
  // gate stays open, so this scan is not held.
  auto third =
      scanner::scan_directory_blocking(t.path(), std::nullopt, std::nullopt, engine, nullptr);
  EXPECT_TRUE(third.ok()) << third.error;
}

TEST_P(EngineTest, QueriesDuringARescanAnswerFromTheOldEntry) {
  TempDir t;
  build_rich(t);
  auto first = scan(t.path());
  ASSERT_TRUE(first.ok());
  // Makes the old and the new result differ by a known amount, so the two cannot be confused.
  make_file(t / "a/new", 100000);
  Gate gate;
  walk::testing::set_folder_hook([&](const std::string& p) { return gate.on_folder(p, t / "a"); });
  walk::EngineResult second;
  std::thread runner([&] { second = scan(t.path()); });
  gate.wait_reached();
  // Asked in the middle of the rescan, and with a trailing slash, which must lead to the same
  // entry.
  EXPECT_EQ(cache::find_valid(t.path() + "/"), first.data);
  gate.release();
  runner.join();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(cache::find_valid(t.path()), second.data);
  EXPECT_EQ(second.data->total_size, first.data->total_size + allocated(t / "a/new"));
}

TEST_P(EngineTest, ProgressEventsCarryTheCounts) {
  struct Sink : lib::EventSink {
    std::mutex m;
    std::vector<std::string> events;
    void emit(std::string_view name, std::string payload) override {
      std::lock_guard g(m);
      events.push_back(std::string(name) + " " + payload);
    }
  } sink;
  TempDir t;
  build_rich(t);
  // Calls the engine directly because scan() passes no sink.
  auto r = GetParam().run(t.path(), 64, {}, &sink);
  ASSERT_TRUE(r.ok());
  ASSERT_FALSE(sink.events.empty());
  // The last event must carry the final counts. The comparison stops at the elapsed time, whose
  // value cannot be predicted.
  const std::string last = sink.events.back();
  EXPECT_EQ(
      last.rfind("scan-progress {\"files_found\":" + std::to_string(r.data->files_found) +
                     ",\"dirs_found\":" + std::to_string(r.data->dirs_found) +
                     ",\"total_size\":" + std::to_string(r.data->total_size) + ",\"elapsed_ms\":",
                 0),
      0u)
      << last;
}

INSTANTIATE_TEST_SUITE_P(Both, EngineTest, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParallelEngine, ExclusionEqualToTheRootLeavesTheWalkEmpty) {
  cache::detail::reset_for_testing();
  TempDir t;
  make_file(t / "f", 100);
  auto r = scanner::scan_with_parallel(t.path(), 64, {t.path() + "/"}, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.data->files_found, 0u);
  // The optional must hold a 0: a root without any recorded size would fail here.
  EXPECT_EQ(r.data->dir_size(t.path()), 0u);
  auto b = macos_walker::scan_with_bulk_attrs(t.path(), 64, {t.path()}, nullptr);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.data->files_found, 1u);  // the bulk engine tests only entries below the root
  cache::detail::reset_for_testing();
}

TEST(ParallelEngine, PoolBusyPastTheTimeoutFailsAndStoresNothing) {
  cache::detail::reset_for_testing();
  cache::scan_cancel_flag() = false;
  TempDir t;
  make_file(t / "f", 100);
  auto& pool = platform::data_parallel_pool();
  struct Blocker {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> running{0};
    void block() {
      std::unique_lock l(m);
      ++running;
      cv.wait(l, [&] { return release; });
    }
  } b;
  const int n = pool.max_concurrency();
  // Every slot taken: the workers by queued tasks, the slot kept for outside
  // threads by a thread that entered the pool.
  std::thread holder([&] {
    platform::pool_sync::release();
    pool.execute([&] {
      platform::pool_sync::TaskBody body;
      b.block();
    });
  });
  tbb::task_group queued;
  // Queues n tasks although the holder takes one slot, so one task may stay waiting until the
  // release. The loop below gives the slots up to 5 seconds to fill.
  for (int i = 0; i < n; ++i) platform::enqueue(queued, [&] { b.block(); });
  for (int i = 0; i < 500 && b.running.load() < n; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(b.running.load(), n);
  auto r = scanner::scan_with_parallel(t.path(), 64, {}, nullptr);
  {
    std::lock_guard g(b.m);
    b.release = true;
  }
  b.cv.notify_all();
  // The holder and all queued tasks refer to `b`, so both waits must finish before it goes out of
  // scope; a task group must also be waited for before it is destroyed.
  holder.join();
  platform::wait_all(queued);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("busy"), std::string::npos) << r.error;
  EXPECT_EQ(cache::entry_count(), 0u);
  // The pool serves the next scan normally.
  auto again = scanner::scan_with_parallel(t.path(), 64, {}, nullptr);
  EXPECT_TRUE(again.ok()) << again.error;
  cache::detail::reset_for_testing();
}

}  // namespace
