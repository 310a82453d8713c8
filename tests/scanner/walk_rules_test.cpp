#include <gtest/gtest.h>

#include "cache/dir_sizes.hpp"
#include "scanner/walk_rules.hpp"

namespace {

using namespace scanner;

TEST(MergeExcludes, CallerFirstThenMissingBuiltIns) {
  struct Case {
    std::vector<std::string> caller;
    std::vector<std::string> merged;
  };
  const std::vector<std::string> builtin = cache::default_excludes();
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
  Exclusions ex(merge_excludes({"~/Library/Caches", "node_modules", "/Users/a/Library/Caches/"}));
  struct Case {
    const char* parent;
    const char* name;
    bool excluded;
  };
  const Case cases[] = {
      {"/Users/a/Library", "Caches", true},  {"/Users/a//Library/", "Caches", true},
      {"/Users/b/Library", "Caches", false}, {"/Users/a/project", "node_modules", false},
      {"/Users/a", "Library", false},        {"/Users/a/Library/Caches", "x", false},
      {"/System/Volumes", "Data", true},     {"/System/Volumes", "Preboot", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ex.excludes(c.parent, c.name), c.excluded) << c.parent << " + " << c.name;
  }
  EXPECT_TRUE(Exclusions({"/"}).excludes_path("/"));
}

TEST(IsBundleName, SuffixesCaseSensitive) {
  struct Case {
    const char* name;
    bool bundle;
  };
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
  for (const std::string root : {"/", "/a", "/a/", "/a//b"}) {
    std::string p = root;
    for (const char* name : {"x", "yy", "z", "w"}) p = platform::join_path(p, name);
    for (std::uint32_t n = 0; n < 6; ++n) {
      EXPECT_EQ(fold_key(root, p, n), ancestor_at_depth(root, p, n)) << root << " " << n;
    }
  }
}

using Children = platform::PathMap<std::vector<cache::ChildEntry>>;
using Deep = platform::PathMap<std::uint64_t>;
using Sizes = std::unordered_map<std::string, std::uint64_t>;

TEST(ComputeDirSizes, DepthZeroHoldsOnlyTheRoot) {
  Children cm;
  Deep deep{{"/r", 1234}};
  Sizes out;
  EXPECT_EQ(cache::compute_dir_sizes("/r", cm, deep, out), 1234u);
  EXPECT_EQ(out, (Sizes{{"/r", 1234}}));
}

TEST(ComputeDirSizes, DepthOneCreditsDeepBytesToTheirFolder) {
  Children cm{{"/r", {{"a", 0, true}, {"f", 10, false}, {"empty", 0, true}}}};
  Deep deep{{"/r/a/", 500}};  // compared as paths
  Sizes out;
  EXPECT_EQ(cache::compute_dir_sizes("/r", cm, deep, out), 510u);
  EXPECT_EQ(out, (Sizes{{"/r", 510}, {"/r/a", 500}, {"/r/empty", 0}}));
}

TEST(ComputeDirSizes, SlashRootJoinsWithoutDoubleSlash) {
  Children cm{{"/", {{"Users", 0, true}}}, {"/Users", {{"f", 7, false}}}};
  Sizes out;
  EXPECT_EQ(cache::compute_dir_sizes("/", cm, {}, out), 7u);
  EXPECT_EQ(out, (Sizes{{"/", 7}, {"/Users", 7}}));
}

TEST(ComputeDirSizes, TwoRawNamesWithOneTextKeyCountOnce) {
  // "d\xff" and "d\xfe" both read as "d\uFFFD": their entries share one key.
  const std::string d = "d\xEF\xBF\xBD";
  Children cm{{"/r", {{d, 0, true}, {d, 0, true}, {"f", 1, false}}},
              {"/r/" + d, {{"x", 10, false}, {"y", 20, false}}}};
  Sizes out;
  EXPECT_EQ(cache::compute_dir_sizes("/r", cm, {}, out), 31u);
}

TEST(ScanProgress, JsonKeysInOrder) {
  EXPECT_EQ(scan_progress_json({1, 2, 3, 4}),
            R"({"files_found":1,"dirs_found":2,"total_size":3,"elapsed_ms":4})");
}

}  // namespace
