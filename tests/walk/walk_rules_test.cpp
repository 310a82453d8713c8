/*
 * Checks the path rules of a directory walk and the folder totals computed from a stored scan. The
 * first tests run tables of cases through the functions that merge excludes, match them, recognise
 * bundle names and cut a path to a depth below a root. The sizing tests fill a cache::ScanData by
 * hand, run compute_dir_sizes on it and then read the totals back from that same object, so the
 * call has to come before sizes() or dir_size(). The last test pins the exact text of the progress
 * JSON.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include <map>

#include "cache/dir_sizes.hpp"
#include "walk/walk_rules.hpp"

namespace {

using namespace walk;

TEST(MergeExcludes, CallerFirstThenMissingBuiltIns) {
  struct Case {
    std::vector<std::string> caller;
    std::vector<std::string> merged;
  };
  // Only the first case uses this list; the others spell the three built-in paths out, so a change
  // to the defaults has to be repeated there.
  const std::vector<std::string> builtin = cache::default_excludes();
  // Caller entries keep their order, spelling and duplicates: two "/x" stay two. A built-in is
  // added only when no caller entry names the same path, compared by components, so
  // "//System//Volumes/Update/./mnt1" already stands for the first mnt1 default.
  const Case cases[] = {
      {{}, builtin},
      {{"/System/Volumes/Data/"},
       {"/System/Volumes/Data/", "/System/Volumes/Update/mnt1", "/System/Volumes/Update/SFR/mnt1"}},
      {{"/x", "/x"},
       {"/x", "/x", "/System/Volumes/Data", "/System/Volumes/Update/mnt1",
        "/System/Volumes/Update/SFR/mnt1"}},
      {{"//System//Volumes/Update/./mnt1"},
       {"//System//Volumes/Update/./mnt1", "/System/Volumes/Data",
        "/System/Volumes/Update/SFR/mnt1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_excludes(c.caller), c.merged) << c.caller.size();
}

TEST(Exclusions, MatchWholePathsOnly) {
  // Of these three only the absolute path has an effect below: "~" is not expanded to a home
  // folder, and a bare name does not match in every folder. The trailing slash is ignored.
  Exclusions ex(merge_excludes({"~/Library/Caches", "node_modules", "/Users/a/Library/Caches/"}));
  struct Case {
    const char* parent;
    const char* name;
    bool excluded;
  };
  // The joined path must equal an entry. "x" inside the excluded "/Users/a/Library/Caches" does
  // not match, so leaving out a whole subtree depends on the walk not entering the excluded
  // folder.
  const Case cases[] = {
      {"/Users/a/Library", "Caches", true},  {"/Users/a//Library/", "Caches", true},
      {"/Users/b/Library", "Caches", false}, {"/Users/a/project", "node_modules", false},
      {"/Users/a", "Library", false},        {"/Users/a/Library/Caches", "x", false},
      {"/System/Volumes", "Data", true},     {"/System/Volumes", "Preboot", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ex.excludes(c.parent, c.name), c.excluded) << c.parent << " + " << c.name;
  }
  // "/" cannot be split into a parent and a name, so it goes through the whole-path call.
  EXPECT_TRUE(Exclusions({"/"}).excludes_path("/"));
}

TEST(IsBundleName, SuffixesCaseSensitive) {
  struct Case {
    const char* name;
    bool bundle;
  };
  // The dot belongs to the suffix: "app" fails, while ".app" passes with nothing before it.
  const Case cases[] = {
      {"Foo.app", true},   {"X.framework", true},  {".app", true},     {"A.bundle", true},
      {"P.plugin", true},  {"K.kext", true},       {"Foo.APP", false}, {"app", false},
      {"Foo.appx", false}, {"Foo.app.bak", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_bundle_name(c.name), c.bundle) << c.name;
}

TEST(AncestorAtDepth, KeepsRootTextAndNextComponents) {
  struct Case {
    const char* root;
    const char* path;
    std::uint32_t n;
    const char* want;
  };
  // The number is how many components to keep below the root: "/a" with "/a/b/c/d" and 1 gives
  // "/a/b". A count past the end gives the whole path, and a path outside the root gives the root.
  const Case cases[] = {
      {"/", "/x/y/z", 2, "/x/y"},     {"/", "/x/y/z", 0, "/"},
      {"/a", "/a/b/c/d", 1, "/a/b"},  {"/a/", "/a/b/c/d", 2, "/a/b/c"},
      {"/a", "/a/b", 5, "/a/b"},      {"/a", "/a", 3, "/a"},
      {"/a/b", "/a/bc/d", 1, "/a/b"},  // not below the root
      {"/a/b", "/x/y", 1, "/a/b"},    {"/a//b", "/a/b/c/d", 1, "/a//b/c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ancestor_at_depth(c.root, c.path, c.n), c.want)
        << c.root << " " << c.path << " " << c.n;
  }
}

TEST(AncestorAtDepth, FoldKeyAgreesForJoinedPaths) {
  // The two functions are compared only on paths that join_path built from the same root text.
  // Four names are joined and n runs to 5, so counts past the end are covered too.
  for (const std::string root : {"/", "/a", "/a/", "/a//b"}) {
    std::string p = root;
    for (const char* name : {"x", "yy", "z", "w"}) p = platform::join_path(p, name);
    for (std::uint32_t n = 0; n < 6; ++n) {
      EXPECT_EQ(fold_key(root, p, n), ancestor_at_depth(root, p, n)) << root << " " << n;
    }
  }
}

using Sizes = std::map<std::string, std::uint64_t>;

// Copies the totals into an ordered map, so the comparisons do not depend on the order of the
// list.
Sizes sizes(const cache::ScanData& d) {
  Sizes out;
  for (const auto& [k, v] : d.dir_sizes_list()) out.emplace(k, v);
  return out;
}

TEST(ComputeDirSizes, DepthZeroHoldsOnlyTheRoot) {
  cache::ScanData d("/r");
  d.add_deep("/r", 1234);
  EXPECT_EQ(cache::compute_dir_sizes("/r", d), 1234u);
  EXPECT_EQ(sizes(d), (Sizes{{"/r", 1234}}));
}

TEST(ComputeDirSizes, DepthOneCreditsDeepBytesToTheirFolder) {
  cache::ScanData d("/r");
  // "empty" is listed as a folder but has no listing of its own; it still gets a key, with 0. The
  // root adds up to 10 + 500.
  d.append("/r", {{"a", 0, true}, {"f", 10, false}, {"empty", 0, true}});
  d.add_deep("/r/a/", 500);  // compared as paths
  EXPECT_EQ(cache::compute_dir_sizes("/r", d), 510u);
  EXPECT_EQ(sizes(d), (Sizes{{"/r", 510}, {"/r/a", 500}, {"/r/empty", 0}}));
}

TEST(ComputeDirSizes, SlashRootJoinsWithoutDoubleSlash) {
  cache::ScanData d("/");
  d.append("/", {{"Users", 0, true}});
  d.append("/Users", {{"f", 7, false}});
  EXPECT_EQ(cache::compute_dir_sizes("/", d), 7u);
  EXPECT_EQ(sizes(d), (Sizes{{"/", 7}, {"/Users", 7}}));
}

TEST(ComputeDirSizes, KeysAreTheJoinedTextWhateverTheMapsSpelling) {
  cache::ScanData d("/r");
  // The listings are filed under "/r//" and "/r/a/" but must be found as "/r" and "/r/a".
  d.append("/r//", {{"a", 0, true}});
  d.append("/r/a/", {{"f", 3, false}});
  EXPECT_EQ(cache::compute_dir_sizes("/r", d), 3u);
  EXPECT_EQ(sizes(d), (Sizes{{"/r", 3}, {"/r/a", 3}}));
}

TEST(ComputeDirSizes, NamesThatReadAlikeKeepTheirOwnTotals) {
  // "d\xff" and "d\xfe" both read as "d\uFFFD"; as path text they are two keys.
  const std::string ff = platform::path_text("d\xff"), fe = platform::path_text("d\xfe");
  cache::ScanData d("/r");
  d.append("/r", {{ff, 0, true}, {fe, 0, true}, {"f", 1, false}});
  d.append("/r/" + ff, {{"x", 10, false}});
  d.append("/r/" + fe, {{"y", 20, false}});
  EXPECT_EQ(cache::compute_dir_sizes("/r", d), 31u);
  EXPECT_EQ(sizes(d), (Sizes{{"/r", 31}, {"/r/" + ff, 10}, {"/r/" + fe, 20}}));
}

// A chain far deeper than a small thread stack allows for one frame per
// folder: the sizing must not recurse per level.
TEST(ComputeDirSizes, DeepChainOnASmallStack) {
  // Each level lists a subfolder and a file of 1 byte, so the total equals the number of levels.
  // The last "a" has no listing but still gets a key, which makes 6001 with the root. "/r/a"
  // misses only the root's own file: 5999.
  constexpr int kLevels = 6000;
  cache::ScanData d("/r");
  std::string p = "/r";
  for (int i = 0; i < kLevels; ++i) {
    d.append(p, {{"a", 0, true}, {"f", 1, false}});
    p += "/a";
  }
  std::uint64_t total = 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 KiB over 6000 levels is under 44 bytes a level, too little for a call frame each.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t th;
  // A thread takes a single pointer, so both addresses travel in this local struct, which must
  // live until the join.
  struct Job {
    cache::ScanData* d;
    std::uint64_t* total;
  } job{&d, &total};
  // The lambda captures nothing, so it converts to the plain function pointer needed here. The
  // assertion ends the test if no thread started, since th would then be unset.
  ASSERT_EQ(pthread_create(
                &th, &attr,
                [](void* arg) -> void* {
                  auto* j = static_cast<Job*>(arg);
                  *j->total = cache::compute_dir_sizes("/r", *j->d);
                  return nullptr;
                },
                &job),
            0);
  // The worker writes total and d without a lock, so neither may be read before this join.
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(total, static_cast<std::uint64_t>(kLevels));
  EXPECT_EQ(d.dir_size_count(), static_cast<std::size_t>(kLevels) + 1);
  EXPECT_EQ(d.dir_size("/r/a"), static_cast<std::uint64_t>(kLevels - 1));
}

TEST(ComputeDirSizes, WideAndDeepTreesSumInParallel) {
  // Enough folders near the root that subtrees run as separate tasks.
  cache::ScanData d("/r");
  std::uint64_t want = 0;
  // Every b folder holds a file of i * 100 + j bytes and an empty folder "e"; a3/b4 therefore has
  // 304.
  for (int i = 0; i < 20; ++i) {
    const std::string a = "/r/a" + std::to_string(i);
    d.append_one("/r", {"a" + std::to_string(i), 0, true});
    for (int j = 0; j < 20; ++j) {
      const std::string b = a + "/b" + std::to_string(j);
      d.append_one(a, {"b" + std::to_string(j), 0, true});
      d.append(b, {{"f", static_cast<std::uint64_t>(i * 100 + j), false}, {"e", 0, true}});
      want += static_cast<std::uint64_t>(i * 100 + j);
    }
  }
  EXPECT_EQ(cache::compute_dir_sizes("/r", d), want);
  // The root, 20 a folders, 400 b folders and 400 e folders.
  EXPECT_EQ(d.dir_size_count(), 1u + 20 + 400 + 400);
  EXPECT_EQ(d.dir_size("/r/a3/b4"), 304u);
  EXPECT_EQ(d.dir_size("/r/a3/b4/e"), 0u);
}

TEST(ScanProgress, JsonKeysInOrder) {
  EXPECT_EQ(scan_progress_json({1, 2, 3, 4}),
            R"({"files_found":1,"dirs_found":2,"total_size":3,"elapsed_ms":4})");
}

}  // namespace
