#include "cleanup/clean_items.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "cleaners_fixtures.hpp"
#include "cleanup/dir_size.hpp"
#include "common/deep_tree.hpp"
#include "platform/path_text.hpp"

namespace {

using cleaners_test::allocated;
using cleaners_test::exists;
using cleaners_test::make_dirs;
using cleaners_test::make_link;
using cleaners_test::ScopedEnv;
using cleaners_test::TempDir;
using cleaners_test::TempHome;
using cleaners_test::write_file;
using cleanup::CleanList;
using cleanup::CleanResult;
using platform::HomeDirs;

// A Trash that refuses every move, as a full or read-only one does.
struct RefusingTrash : platform::TrashService {
  std::optional<std::string> move_item(const platform::Item&) override {
    return "Cannot write to the Trash folder: Read-only file system (os error 30)";
  }
};

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string json(const CleanResult& r) {
  return cleanup::clean_result_to_json(r);
}

TEST(CleanItems, ToTheTrashInOrderSkippingWhatIsGone) {
  TempHome h;
  cleaners_test::CacheWithEntry cache;
  write_file(h / ".cache/app/a", 3000);
  write_file(h / ".cache/app/sub/b", 9000);
  write_file(h / ".cache/file.bin", 700);
  write_file(h / "Documents/notes.txt", 10);
  make_link(h / ".cache/missing-target", h / ".cache/dangling");
  const std::uint64_t app = cleanup::compute_dir_size_accurate(h / ".cache/app");
  const std::vector<std::string> paths = {
      h / ".cache/app",          h / ".cache/app/sub",  // the parent went first: skipped
      h / "Documents/notes.txt", h / ".cache/gone",    h / ".cache/dangling", h / ".cache/file.bin",
  };
  auto r = cleanup::clean_items_blocking(paths, false);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(json(*r.value),
            "{\"freed_bytes\":" +
                std::to_string(app + allocated(h / ".local/share/Trash/files/file.bin")) +
                ",\"cleaned_count\":2,\"errors\":[\"" + h / "Documents/notes.txt" +
                ": blocked — not in safe cleanup whitelist\"]}");
  EXPECT_TRUE(exists(h / ".local/share/Trash/files/app/sub/b"));
  EXPECT_TRUE(exists(h / ".local/share/Trash/info/app.trashinfo"));
  EXPECT_FALSE(exists(h / ".cache/app"));
  EXPECT_TRUE(exists(h / "Documents/notes.txt"));
  EXPECT_TRUE(exists(h / ".cache/dangling"));
  EXPECT_FALSE(cache.still_holds_entry());
}

// Rows of one call are opened once: after ~/.cache went to the Trash, the
// browser cache row inside it holds nothing, and the path is skipped silently.
TEST(CleanItems, ARowInsideAFolderTrashedEarlierInTheBatchIsSkipped) {
  TempHome h;
  write_file(h / ".cache/google-chrome/Default/data", 5000);
  write_file(h / ".cache/pip/wheel", 3000);
  const std::uint64_t whole = cleanup::compute_dir_size_accurate(h / ".cache");
  auto r = cleanup::clean_items_blocking(
      {h / ".cache", h / ".cache/google-chrome", h / ".cache/pip/wheel"}, false);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(json(*r.value),
            "{\"freed_bytes\":" + std::to_string(whole) + ",\"cleaned_count\":1,\"errors\":[]}");
  EXPECT_TRUE(exists(h / ".local/share/Trash/files/.cache/google-chrome/Default/data"));
  EXPECT_TRUE(exists(h / ".local/share/Trash/files/.cache/pip/wheel"));
}

// The page sends path text: it names the bytes of a name that is not UTF-8,
// and the whitelist judges those bytes, not the text.
TEST(CleanItems, PathTextNamesTheBytesTheWhitelistJudges) {
  TempHome h;
  const std::string odd = h / ".cache/odd\xff", twin = h / ".cache/odd\xfe";
  write_file(odd, 4000);
  write_file(twin, 4000);
  write_file(h / "Documents/notes.txt", 10);
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string lossy = h / ".cache/odd" + fffd;
  const std::string climbing = h / ".cache/" + fffd + "2E" + fffd + "2E/Documents/notes.txt";
  const std::string nul = h / ".cache/a" + fffd + "00b";
  const std::uint64_t size = allocated(odd);
  auto r = cleanup::clean_items_blocking({platform::path_text(odd), lossy, climbing, nul}, false);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value->cleaned_count, 1u);
  EXPECT_EQ(r.value->freed_bytes, size);
  EXPECT_EQ(r.value->errors,
            (std::vector<std::string>{climbing + ": blocked — not in safe cleanup whitelist",
                                      nul + ": blocked — not in safe cleanup whitelist"}));
  EXPECT_FALSE(exists(odd));
  EXPECT_TRUE(exists(h / ".local/share/Trash/files/odd\xff"));
  EXPECT_TRUE(exists(twin));
  EXPECT_TRUE(exists(h / "Documents/notes.txt"));
}

TEST(CleanItems, NothingCleanedLeavesTheScanCache) {
  TempHome h;
  for (const auto& paths :
       {std::vector<std::string>{}, std::vector<std::string>{h / "Documents", "/etc/passwd"}}) {
    cleaners_test::CacheWithEntry cache;
    auto r = cleanup::clean_items_blocking(paths, true);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value->cleaned_count, 0u);
    EXPECT_EQ(r.value->errors.size(), paths.size());
    EXPECT_TRUE(cache.still_holds_entry());
  }
  EXPECT_EQ(json({}), "{\"freed_bytes\":0,\"cleaned_count\":0,\"errors\":[]}");
}

TEST(CleanItems, HomeMustBeSet) {
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("/"), std::optional<std::string>("relative"),
        // Where it really is, these are "/" too.
        std::optional<std::string>("/."), std::optional<std::string>("/proc/self/root")}) {
    ScopedEnv env("HOME", home);
    for (auto list : {CleanList::Clean, CleanList::Dev}) {
      auto r = cleanup::clean_blocking({"/tmp/x"}, false, list);
      EXPECT_FALSE(r.ok());
      EXPECT_EQ(r.error, "HOME not set") << home.value_or("(unset)");
    }
  }
}

TEST(CleanItems, PermanentEmptiesFoldersDeletesFilesAndLinksThemselves) {
  TempHome h;
  write_file(h / ".cache/pip/wheels/w1", 5000);
  write_file(h / ".cache/pip/http/h1", 7000);
  write_file(h / ".cache/loose.log", 300);
  write_file(h / "Documents/keep.txt", 10);
  make_link(h / "Documents", h / ".cache/to_documents");
  const std::uint64_t pip = cleanup::compute_dir_size_accurate(h / ".cache/pip");
  const std::uint64_t loose = allocated(h / ".cache/loose.log");
  platform::FreedesktopTrash trash(platform::TrashEnv::from_process());
  const auto r =
      cleanup::clean_paths({h / ".cache/pip", h / ".cache/loose.log", h / ".cache/to_documents"},
                           true, CleanList::Clean, HomeDirs::for_home(h.path()), trash);
  EXPECT_EQ(r.cleaned_count, 3u);
  EXPECT_TRUE(r.errors.empty());
  // The link's own size, not the folder it leads to.
  EXPECT_EQ(r.freed_bytes, pip + loose);
  EXPECT_TRUE(exists(h / ".cache/pip"));
  EXPECT_FALSE(exists(h / ".cache/pip/wheels"));
  EXPECT_FALSE(exists(h / ".cache/loose.log"));
  EXPECT_FALSE(exists(h / ".cache/to_documents"));
  EXPECT_TRUE(exists(h / "Documents/keep.txt"));
  EXPECT_FALSE(exists(h / ".local/share/Trash"));
}

TEST(CleanItems, PermanentCleanNeverLeavesTheFolderItEmpties) {
  TempHome h;
  write_file(h / "Documents/secret.txt", 10);
  write_file(h / ".cache/data/f", 4000);
  make_link(h / "Documents", h / ".cache/evil");
  make_link("/", h / ".cache/root");
  make_link(h / "Documents", h / ".cache/deep/er/inner");
  make_link(h / "Documents/secret.txt", h / ".cache/deep/file_link");
  cleaners_test::ScopedMount bound(h / ".cache/bound", h / "Documents");
  cleaners_test::ScopedMount volume(h / ".cache/volume");
  if (volume.mounted()) write_file(h / ".cache/volume/other", 100);
  cleaners_test::LogLines log;
  platform::FreedesktopTrash trash(platform::TrashEnv::from_process());
  const auto r = cleanup::clean_paths({h / ".cache"}, true, CleanList::Clean,
                                      HomeDirs::for_home(h.path()), trash);
  EXPECT_TRUE(exists(h / "Documents/secret.txt"));
  for (const char* gone : {".cache/data", ".cache/evil", ".cache/root", ".cache/deep"}) {
    EXPECT_FALSE(exists(h / gone)) << gone;
  }
  if (!bound.mounted() || !volume.mounted()) {
    EXPECT_EQ(r.cleaned_count, 1u);
    EXPECT_TRUE(r.errors.empty());
    GTEST_SKIP() << "the mount cases need root";
  }
  EXPECT_TRUE(exists(h / ".cache/bound/secret.txt"));
  EXPECT_TRUE(exists(h / ".cache/volume/other"));
  // The mount points stay, so the folder is not cleaned: each is named.
  EXPECT_EQ(r.cleaned_count, 0u);
  // Each is named as a mount the folder holds, not as a failed system call.
  const auto left = [&](const std::string& mount) {
    return h / ".cache" + ": It holds a mounted volume at " + h / mount +
           ", which was left in place";
  };
  EXPECT_THAT(r.errors,
              ::testing::UnorderedElementsAre(left(".cache/bound"), left(".cache/volume")));
  const std::string xdev = ": Invalid cross-device link (os error 18)";
  EXPECT_TRUE(log.has_ending("Failed to remove " + h / ".cache/bound" + xdev));
}

TEST(CleanItems, FailuresAreMessagesAndTheItemStays) {
  TempHome h;
  cleaners_test::CacheWithEntry cache;
  write_file(h / ".cache/thing/f", 100);
  RefusingTrash full;
  const auto r = cleanup::clean_paths({h / ".cache/thing"}, false, CleanList::Clean,
                                      HomeDirs::for_home(h.path()), full);
  EXPECT_EQ(json(r), "{\"freed_bytes\":0,\"cleaned_count\":0,\"errors\":[\"" + h / ".cache/thing" +
                         ": Cannot write to the Trash folder: Read-only file system (os error "
                         "30)\"]}");
  EXPECT_TRUE(exists(h / ".cache/thing/f"));
  EXPECT_TRUE(cache.still_holds_entry());

  // A folder the user may not list (as nobody: root is never refused), in
  // folders of nobody's own, as the whitelist's roots must be the user's.
  write_file(h / ".cache/locked/f", 100);
  ASSERT_EQ(::chmod((h / ".cache/locked").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((h / ".cache").c_str(), 0755), 0);
  if (::geteuid() == 0) {
    for (const char* own : {"", ".cache"}) ASSERT_EQ(::chown((h / own).c_str(), 65534, 65534), 0);
  }
  const std::string locked = h / ".cache/locked";
  const auto dirs = HomeDirs::for_home(h.path());
  const bool ok = cleaners_test::as_nobody([&] {
    const auto r = cleanup::clean_paths({locked}, true, CleanList::Clean, dirs, full);
    return r.cleaned_count == 0 && r.errors.size() == 1 &&
           r.errors[0] == "Failed to read " + locked + ": Permission denied (os error 13)";
  });
  EXPECT_TRUE(ok);
  EXPECT_TRUE(exists(locked + "/f"));
}

TEST(CleanDevItems, ArtefactsAndCataloguedCachesWithLogRecords) {
  TempHome h;
  write_file(h / "work/app/node_modules/left-pad/index.js", 2000);
  write_file(h / "work/norust/target/debug/x", 2000);
  write_file(h / ".npm/_cacache/index", 3000);
  const std::uint64_t nm = cleanup::compute_dir_size_accurate(h / "work/app/node_modules");
  cleaners_test::LogLines log;
  auto r = cleanup::clean_blocking(
      {h / "work/app/node_modules", h / "work/norust/target", h / ".npm/_cacache"}, true,
      CleanList::Dev);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->cleaned_count, 2u);
  EXPECT_EQ(r.value->errors,
            std::vector<std::string>{h / "work/norust/target" +
                                     ": blocked — not in safe dev cleanup whitelist"});
  EXPECT_TRUE(exists(h / "work/app/node_modules"));
  EXPECT_FALSE(exists(h / "work/app/node_modules/left-pad"));
  EXPECT_TRUE(exists(h / "work/norust/target/debug/x"));
  EXPECT_TRUE(log.has_ending("[brenvik_lib::developer][INFO] [clean_dev] cleaned " +
                             h / "work/app/node_modules" + " (" + std::to_string(nm) + " bytes)"));
  EXPECT_EQ(log.lines().size(), 2u) << "a refused path is not logged";

  RefusingTrash full;
  write_file(h / "work/app/node_modules/again", 10);
  cleaners_test::LogLines log2;
  const auto failed = cleanup::clean_paths({h / "work/app/node_modules"}, false, CleanList::Dev,
                                           HomeDirs::for_home(h.path()), full);
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_TRUE(log2.has_ending("[brenvik_lib::developer][WARN] [clean_dev] failed to clean " +
                              h / "work/app/node_modules" + ": " + failed.errors[0]));
}

// A row of the whitelist that is itself a link admits nothing: the folder it
// leads to stays, through either command.
TEST(CleanItems, ALinkedRowIsRefused) {
  TempHome h;
  write_file(h / "Documents/thesis.txt", 5000);
  make_link(h / "Documents", h / "go/pkg/mod");
  make_link(h / "Documents", h / ".npm");
  platform::FreedesktopTrash trash(platform::TrashEnv::from_process());
  for (auto list : {CleanList::Clean, CleanList::Dev}) {
    for (bool permanent : {true, false}) {
      const auto r = cleanup::clean_paths({h / "go/pkg/mod", h / ".npm/_cacache"}, permanent, list,
                                          HomeDirs::for_home(h.path()), trash);
      EXPECT_EQ(r.cleaned_count, 0u);
      EXPECT_EQ(r.errors.size(), 2u);
      for (const auto& e : r.errors)
        EXPECT_NE(e.find(": blocked — not in safe"), std::string::npos) << e;
    }
  }
  EXPECT_TRUE(exists(h / "Documents/thesis.txt"));
  EXPECT_FALSE(exists(h / ".local/share/Trash/files"));
}

// The Trash row is the locator's home trash: one the Trash card refuses (in a
// tree others may write to) admits no clean either.
TEST(CleanItems, TheTrashRowRefusesWhatTheLocatorRefuses) {
  struct Case {
    const char* label;
    const char* shared;  // made writable by all, below HOME; nullptr: none
    bool taken;
  } cases[] = {
      {"a private Trash", nullptr, true},
      {"the Trash writable by all", ".local/share/Trash", false},
      {"its data folder writable by all", ".local/share", false},
  };
  for (const auto& c : cases) {
    TempHome h;
    const std::string item = h / ".local/share/Trash/files/old.log";
    write_file(item, 3000);
    make_dirs(h / ".local/share/Trash/info");
    if (c.shared) ::chmod((h / c.shared).c_str(), 0777);
    RefusingTrash trash;
    const auto r =
        cleanup::clean_paths({item}, true, CleanList::Clean, HomeDirs::for_home(h.path()), trash);
    EXPECT_EQ(r.cleaned_count, c.taken ? 1u : 0u) << c.label;
    EXPECT_EQ(exists(item), !c.taken) << c.label;
    if (!c.taken) {
      EXPECT_EQ(r.errors,
                std::vector<std::string>{item + ": blocked — not in safe cleanup whitelist"})
          << c.label;
    }
  }
}

// An XDG folder that is "/", the home folder or holds it gives way to its
// default under HOME, so nothing outside the user's caches is admitted.
TEST(CleanItems, HostileCacheFolderFallsBackToItsDefault) {
  TempHome h;
  TempDir outside;
  write_file(outside / "victim/data", 100);
  write_file(h / "Documents/keep.txt", 100);
  write_file(h / ".cache/pip/wheel", 100);
  struct Case {
    std::string xdg;
    std::string path;  // would lie in the cache folder the variable names
  } cases[] = {
      {"/", outside / "victim"},
      {"/.", outside / "victim"},
      {h.path(), h / "Documents"},
      {h / "..", outside / "victim"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
    cleaners_test::LogLines log;
    platform::FreedesktopTrash trash(platform::TrashEnv::from_process());
    const auto r = cleanup::clean_paths({c.path, h / ".cache/pip"}, true, CleanList::Clean,
                                        HomeDirs::for_home(h.path()), trash);
    EXPECT_EQ(r.errors,
              std::vector<std::string>{c.path + ": blocked — not in safe cleanup whitelist"})
        << c.xdg;
    EXPECT_EQ(r.cleaned_count, 1u) << c.xdg << ": the default folder is cleaned";
    EXPECT_TRUE(log.has_ending("using " + h / ".cache")) << c.xdg;
    write_file(h / ".cache/pip/wheel", 100);
  }
  EXPECT_TRUE(exists(outside / "victim/data"));
  EXPECT_TRUE(exists(h / "Documents/keep.txt"));
}

// Deeper than any path may be long: emptied entirely, and only what went
// is counted.
TEST(CleanItems, PermanentCleanOfADeepTree) {
  TempHome h;
  make_dirs(h / ".cache/deep");
  test_common::make_deep_tree(h / ".cache/deep", 5000, 8192);
  platform::FreedesktopTrash trash(platform::TrashEnv::from_process());
  const auto r = cleanup::clean_paths({h / ".cache"}, true, CleanList::Clean,
                                      HomeDirs::for_home(h.path()), trash);
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  EXPECT_EQ(r.cleaned_count, 1u);
  EXPECT_EQ(r.freed_bytes, 8192u);
  EXPECT_TRUE(std::filesystem::is_empty(h / ".cache"));
}

// What stays is an error naming it, and the bytes counted are those removed.
TEST(CleanItems, PartialPermanentCleanIsAFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder another owner";
  TempHome h;
  write_file(h / ".cache/app/free", 4096);
  write_file(h / ".cache/app/theirs/inner", 4096);  // root's: nobody may not empty it
  for (const char* own : {"", ".cache", ".cache/app", ".cache/app/free"}) {
    ASSERT_EQ(::chown((h / own).c_str(), 65534, 65534), 0) << own;
  }
  const std::uint64_t free_bytes = allocated(h / ".cache/app/free");
  const auto dirs = HomeDirs::for_home(h.path());
  const std::string app = h / ".cache/app";
  const bool ok = cleaners_test::as_nobody([&] {
    struct NoTrash : platform::TrashService {
      std::optional<std::string> move_item(const platform::Item&) override { return "unused"; }
    } trash;
    const auto r = cleanup::clean_paths({app}, true, CleanList::Clean, dirs, trash);
    return r.cleaned_count == 0 && r.freed_bytes == free_bytes &&
           r.errors == std::vector<std::string>{"Failed to remove " + app +
                                                "/theirs/inner: Permission denied (os error 13)"};
  });
  EXPECT_TRUE(ok);
  EXPECT_FALSE(exists(h / ".cache/app/free"));
  EXPECT_TRUE(exists(h / ".cache/app/theirs/inner"));
}

}  // namespace

// Freed bytes are what really left the disk: a file counts once however many
// links the call met, and a permanent clean frees a file only with its last
// link.
TEST(CleanItems, HardLinksCountOnce) {
  constexpr std::size_t kMiB = 1 << 20;
  struct Case {
    const char* label;
    bool permanent;
    int links_inside;   // links to the file inside the cleaned folder
    bool file_outside;  // the file itself lies outside the cleaned folder
    bool counted;       // its bytes are part of the freed figure
  } cases[] = {
      {"a link to a file outside, permanent", true, 1, true, false},
      {"a link to a file outside, to the Trash", false, 1, true, true},
      {"three links to one file, permanent", true, 3, false, true},
      {"three links to one file, to the Trash", false, 3, false, true},
  };
  for (const auto& c : cases) {
    TempHome h;
    const std::string outside = h / "Documents/kept.bin";
    const std::string first = c.file_outside ? outside : h / ".cache/app/link0";
    write_file(first, 5 * kMiB);
    const std::uint64_t blocks = allocated(first);
    for (int i = c.file_outside ? 0 : 1; i < c.links_inside; ++i) {
      const std::string link = h / ".cache/app/" + ("link" + std::to_string(i));
      make_dirs(h / ".cache/app");
      ASSERT_EQ(::link(first.c_str(), link.c_str()), 0) << c.label;
    }
    const auto outside_before = contents(outside);
    auto r = cleanup::clean_items_blocking({h / ".cache/app"}, c.permanent);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value->freed_bytes, c.counted ? blocks : 0u) << c.label;
    EXPECT_EQ(r.value->cleaned_count, 1u) << c.label;
    EXPECT_THAT(r.value->errors, ::testing::IsEmpty()) << c.label;
    EXPECT_EQ(contents(outside), outside_before) << c.label;
  }
}

// A path given twice counts once, and a path inside one cleaned before it in
// the same call is skipped without a message.
TEST(CleanItems, RepeatsAndChildrenOfCleanedPathsCountOnce) {
  for (const bool permanent : {true, false}) {
    TempHome h;
    write_file(h / ".cache/app/sub/data", 4000);
    write_file(h / ".cache/pip/wheel", 3000);
    auto r = cleanup::clean_items_blocking(
        {h / ".cache/app", h / ".cache/app", h / ".cache/app/", h / ".cache/app/sub",
         h / ".cache/pip/wheel", h / ".cache/pip/wheel"},
        permanent);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value->cleaned_count, 2u) << (permanent ? "permanent" : "to the Trash");
    EXPECT_THAT(r.value->errors, ::testing::IsEmpty());
  }
}

// A Trash that takes every item but the one named: it stays where it is.
struct RefusingOne : platform::TrashService {
  std::string refused;
  std::optional<std::string> move_item(const platform::Item& item) override {
    if (item.name == refused) return "refused";
    return std::nullopt;
  }
};

// A file measured for an item that then failed to move was not counted, so
// its next link in the call counts it.
TEST(CleanItems, AFailedMoveCountsNoneOfItsFiles) {
  TempHome h;
  write_file(h / ".cache/a/file", 50000);
  make_dirs(h / ".cache/b");
  ASSERT_EQ(::link((h / ".cache/a/file").c_str(), (h / ".cache/b/link").c_str()), 0);
  RefusingOne trash;
  trash.refused = "a";
  const auto r = cleanup::clean_paths({h / ".cache/a", h / ".cache/b"}, false, CleanList::Clean,
                                      HomeDirs::for_home(h.path()), trash);
  EXPECT_EQ(r.freed_bytes, allocated(h / ".cache/a/file"));
  EXPECT_EQ(r.cleaned_count, 1u);
  EXPECT_THAT(r.errors, ::testing::ElementsAre(h / ".cache/a: refused"));
}
