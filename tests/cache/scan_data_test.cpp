// The compact layout of a scan's result: paths found in any spelling, names
// and sizes of every kind kept exactly, totals by exact key text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cache/dir_sizes.hpp"
#include "cache/scan_data.hpp"

namespace {

using cache::ChildEntry;
using cache::ScanData;

TEST(ScanData, EverySpellingOfAPathFindsTheSameFolder) {
  ScanData d("/r");
  d.append("/r", {{"a", 0, true}});
  d.append("/r/a", {{"b", 0, true}, {"bc", 0, true}});
  const auto b = d.find("/r/a/b");
  ASSERT_NE(b, ScanData::kNoFolder);
  for (const char* spelling : {"/r/a/b/", "/r//a/b", "/r/./a/b", "//r/a///b/."}) {
    EXPECT_EQ(d.find(spelling), b) << spelling;
  }
  for (const char* other : {"/r/a/bc/x", "/r/a/b/c", "/x/a/b", "r/a/b", "/r/a/bcd"}) {
    EXPECT_EQ(d.find(other), ScanData::kNoFolder) << other;
  }
  EXPECT_EQ(d.find("/r/"), d.find("/r"));
  EXPECT_EQ(d.key_text(b), "/r/a/b");
}

TEST(ScanData, TheSlashRootJoinsWithOneSlash) {
  ScanData d("/");
  d.append("/", {{"Users", 0, true}});
  d.append("/Users", {{"f", 512, false}});
  EXPECT_EQ(d.key_text(d.find("/Users")), "/Users");
  d.set_dir_size("/Users", 512);
  EXPECT_EQ(d.dir_size("/Users"), 512u);
  EXPECT_FALSE(d.dir_size("//Users").has_value());  // totals are exact text
  EXPECT_FALSE(d.dir_size("/Users/").has_value());
}

TEST(ScanData, NamesOfEveryLengthAndManyBlocksComeBackExactly) {
  ScanData d("/r");
  std::vector<ChildEntry> list;
  // Lengths around the one- and two-byte length prefix, and enough long names
  // to fill many name blocks.
  for (std::size_t len : {0u, 1u, 127u, 128u, 129u, 255u, 1000u}) {
    list.push_back({std::string(len, 'n'), 512, false});
  }
  for (int i = 0; i < 30'000; ++i) {
    list.push_back({std::to_string(i) + std::string(200, 'x') + "\xEF\xBF\xBD", 1024, false});
  }
  d.append("/r", list);
  const auto r = d.find("/r");
  ASSERT_EQ(d.entry_count(r), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto c = d.child(r, i);
    ASSERT_EQ(c.name, list[i].name) << i;
    ASSERT_EQ(c.size, list[i].size) << i;
  }
  EXPECT_GT(d.footprint().names, std::size_t{5} << 20);
}

TEST(ScanData, SizesOfEveryKindComeBackExactly) {
  const std::vector<std::uint64_t> sizes = {
      0,
      1,
      511,
      512,
      4096,
      5,
      (std::uint64_t{1} << 40) - 512,  // the largest in blocks
      std::uint64_t{1} << 40,
      std::uint64_t{5} << 40,
      18446744073709551615ULL};
  ScanData d("/r");
  std::vector<ChildEntry> list;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    list.push_back({"f" + std::to_string(i), sizes[i], false});
  }
  list.push_back({"dir", 0, true});
  d.append("/r", list);
  const auto r = d.find("/r");
  for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(d.child(r, i).size, sizes[i]) << i;
  const auto dir = d.child(r, sizes.size());
  EXPECT_TRUE(dir.is_dir);
  EXPECT_EQ(dir.size, 0u);
  EXPECT_EQ(dir.folder, d.find("/r/dir"));
}

TEST(ScanData, EntriesAppendInOrderAcrossCallsAndFoldersComeFromAnySide) {
  ScanData d("/r");
  // The folder's own entries can arrive before its parent lists it.
  d.append("/r/a/b", {{"deep", 512, false}});
  d.add_deep("/r/a/b/", 1000);
  d.append("/r", {{"a", 0, true}});
  d.append("/r/a", {{"b", 0, true}});
  d.append_one("/r/a", {"late", 1536, false});
  const auto a = d.find("/r/a");
  ASSERT_EQ(d.entry_count(a), 2u);
  EXPECT_EQ(d.child(a, 0).folder, d.find("/r/a/b"));
  EXPECT_EQ(d.child(a, 1).name, "late");
  EXPECT_EQ(d.deep_size("/r/a/b"), 1000u);
  EXPECT_FALSE(d.deep_size("/r/a").has_value());
  EXPECT_EQ(d.listed_folder_count(), 3u);
  EXPECT_EQ(d.entry_total(), 4u);
  // Paths outside the root are not recorded.
  d.append("/elsewhere", {{"x", 512, false}});
  EXPECT_EQ(d.entry_total(), 4u);
}

// The walk's threads store names through writers of their own while the
// building thread appends what they handed over.
TEST(ScanData, NamesStoredOnSeveralThreadsComeBackExactly) {
  ScanData d("/r");
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20'000;  // with long names, several blocks each
  auto name = [](int t, int i) {
    return std::to_string(t) + "-" + std::to_string(i) + std::string(i % 300, 'n');
  };
  std::vector<std::vector<ScanData::StoredEntry>> stored(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t, writer = d.name_writer()]() mutable {
      for (int i = 0; i < kPerThread; ++i) {
        stored[t].push_back({std::uint64_t(i) * 512, writer.add(name(t, i)), false});
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto r = d.find("/r");
  for (const auto& part : stored) d.append_stored(r, part, nullptr);
  ASSERT_EQ(d.entry_count(r), std::size_t{kThreads} * kPerThread);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const auto c = d.child(r, std::size_t(t) * kPerThread + i);
      ASSERT_EQ(c.name, name(t, i));
      ASSERT_EQ(c.size, std::uint64_t(i) * 512);
    }
  }
  EXPECT_GE(d.footprint().names, std::size_t{kThreads} << 20);
}

TEST(ScanData, AStoredFolderEntryFindsTheFolderItsPathAddedBefore) {
  ScanData d("/r");
  // A folder's own listing may arrive before its parent's.
  d.append("/r/a", {{"f", 512, false}});
  const auto a = d.find("/r/a");
  auto writer = d.name_writer();
  const std::vector<ScanData::StoredEntry> listing = {
      {0, writer.add("a"), true}, {1024, writer.add("g"), false}, {0, writer.add("b"), true}};
  std::vector<ScanData::FolderId> dirs;
  d.append_stored(d.find("/r"), listing, &dirs);
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0], a);
  EXPECT_EQ(dirs[1], d.find("/r/b"));
  EXPECT_EQ(d.child(a, 0).name, "f");
  EXPECT_EQ(d.key_text(dirs[1]), "/r/b");
  const auto r = d.find("/r");
  EXPECT_EQ(d.child(r, 0).folder, a);
  EXPECT_EQ(d.child(r, 1).name, "g");
  EXPECT_EQ(d.child(r, 1).size, 1024u);
  EXPECT_EQ(d.folder_count(), 3u);
}

// Folders numbered by the walk arrive in any order of parent and child, and
// end up found, listed and sized as the same tree built by paths.
TEST(ScanData, WalkedFoldersInAnyOrderMatchTheTreeBuiltByPaths) {
  ScanData by_path("/r");
  by_path.append("/r", {{"f", 512, false}, {"a", 0, true}, {"odd", 5, false}, {"b", 0, true}});
  by_path.append("/r/a", {{"x", 1024, false}, {"c", 0, true}});
  by_path.append("/r/a/c", {{"y", 4096, false}});
  by_path.add_deep("/r/a/c", 7000);
  by_path.add_deep("/r/b", 3);
  cache::compute_dir_sizes("/r", by_path);

  using Order = std::vector<int>;  // which folder's listing comes when
  for (const Order& order : {Order{0, 1, 2}, Order{2, 1, 0}, Order{1, 2, 0}}) {
    ScanData d("/r");
    auto w = d.name_writer();
    const std::uint64_t hr = ScanData::root_hash();
    const std::uint64_t ha = ScanData::folder_hash(hr, "a");
    const std::uint64_t hb = ScanData::folder_hash(hr, "b");
    const std::uint64_t hc = ScanData::folder_hash(ha, "c");
    const std::vector<std::vector<ScanData::WalkedEntry>> listings = {
        {{512, w.add("f"), ScanData::kNoFolder},
         {ha, w.add("a"), 1},
         {5, w.add("odd"), ScanData::kNoFolder},
         {hb, w.add("b"), 2}},
        {{1024, w.add("x"), ScanData::kNoFolder}, {hc, w.add("c"), 3}},
        {{4096, w.add("y"), ScanData::kNoFolder}}};
    const ScanData::FolderId owners[] = {0, 1, 3};
    for (int i : order) d.append_walked(owners[i], listings[static_cast<std::size_t>(i)]);
    d.add_deep_at(3, 7000);
    d.add_deep_at(2, 3);
    d.size_walked_folders();

    for (const char* path : {"/r", "/r/a", "/r/b", "/r/a/c", "/r/a/c/"}) {
      const auto f = d.find(path);
      const auto g = by_path.find(path);
      ASSERT_NE(f, ScanData::kNoFolder) << path;
      EXPECT_EQ(d.key_text(f), by_path.key_text(g)) << path;
      EXPECT_EQ(d.dir_size(f), by_path.dir_size(g)) << path;
      EXPECT_EQ(d.deep_size(f), by_path.deep_size(g)) << path;
      ASSERT_EQ(d.entry_count(f), by_path.entry_count(g)) << path;
      for (std::size_t i = 0; i < d.entry_count(f); ++i) {
        EXPECT_EQ(d.child(f, i).name, by_path.child(g, i).name);
        EXPECT_EQ(d.child(f, i).size, by_path.child(g, i).size);
        EXPECT_EQ(d.key_text(d.child(f, i).folder), by_path.key_text(by_path.child(g, i).folder));
      }
    }
    EXPECT_EQ(d.dir_size("/r"), 512u + 5 + 1024 + 4096 + 7000 + 3);
    EXPECT_EQ(d.dir_size_count(), by_path.dir_size_count());
    EXPECT_EQ(d.find("/r/a/x"), ScanData::kNoFolder);
  }
}

// The walk gives out ids before their folders are listed; the lookup table
// grows meanwhile. Those ids must not enter the table before their folders
// do (they did once, and the table filled up with them and never ended).
TEST(ScanData, WalkedIdsGivenOutAheadStayOutOfTheTableUntilListed) {
  constexpr ScanData::FolderId kFolders = 5000;
  ScanData d("/r");
  auto w = d.name_writer();
  std::vector<ScanData::WalkedEntry> root_listing;
  std::vector<std::string> names;
  for (ScanData::FolderId id = 1; id <= kFolders; ++id) {
    names.push_back("d" + std::to_string(id));
    root_listing.push_back(
        {ScanData::folder_hash(ScanData::root_hash(), names.back()), w.add(names.back()), id});
  }
  // Each folder's own listing comes first, the last numbered first, and the
  // root's, which names them all, last.
  for (ScanData::FolderId id = kFolders; id >= 1; --id) {
    const std::vector<ScanData::WalkedEntry> own = {{512, w.add("f"), ScanData::kNoFolder}};
    d.append_walked(id, own);
  }
  d.append_walked(0, root_listing);
  d.size_walked_folders();
  for (const ScanData::FolderId id : {ScanData::FolderId{1}, ScanData::FolderId{2500}, kFolders}) {
    const std::string path = "/r/" + names[id - 1];
    EXPECT_EQ(d.find(path), id) << path;
    EXPECT_EQ(d.dir_size(path), 512u) << path;
  }
  EXPECT_EQ(d.dir_size("/r"), std::uint64_t{512} * kFolders);
  EXPECT_EQ(d.find("/r/d5001"), ScanData::kNoFolder);
}

}  // namespace
