// The compact layout of a scan's result: paths found in any spelling, names
// and sizes of every kind kept exactly, totals by exact key text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace
