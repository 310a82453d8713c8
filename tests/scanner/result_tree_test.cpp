#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cache/result_tree.hpp"

namespace {

using cache::assemble_shallow;
using cache::ChildEntry;
using cache::ScanData;
using cache::TreeNode;

std::string json(const TreeNode& n) {
  std::string s;
  cache::tree_node_to_json(n, s);
  return s;
}

TEST(AssembleShallow, SlashRootNamesAndPaths) {
  ScanData d("/");
  d.append("/", {{"Users", 0, true}, {"f", 5, false}});
  d.append("/Users", {{"me", 0, true}});
  d.set_dir_size("/", 25);
  d.set_dir_size("/Users", 20);
  d.set_dir_size("/Users/me", 20);
  auto n = assemble_shallow("/", d, 3);
  EXPECT_EQ(n.name, "/");
  ASSERT_EQ(n.children.size(), 2u);
  EXPECT_EQ(n.children[0].path, "/Users");
  EXPECT_EQ(n.children[0].size, 20u);
  EXPECT_EQ(n.children[0].children[0].path, "/Users/me");
  EXPECT_EQ(n.children[0].children[0].name, "me");
  EXPECT_EQ(n.children[1].path, "/f");
  EXPECT_FALSE(n.children[1].is_dir);
}

TEST(AssembleShallow, TrailingSlashDepthZeroAndUnknownPaths) {
  ScanData d("/Users/me");
  d.append("/Users/me", {{"a", 3, false}});
  d.set_dir_size("/Users/me", 3);
  auto trailing = assemble_shallow("/Users/me/", d, 1);
  EXPECT_EQ(trailing.name, "/Users/me/");
  EXPECT_EQ(trailing.size, 0u);  // dir_sizes is exact text
  ASSERT_EQ(trailing.children.size(), 1u);
  EXPECT_EQ(trailing.children[0].path, "/Users/me/a");

  auto zero = assemble_shallow("/Users/me", d, 0);
  EXPECT_TRUE(zero.children.empty());
  EXPECT_EQ(zero.size, 3u);

  auto unknown = assemble_shallow("/Users/me/a", d, 2);
  EXPECT_TRUE(unknown.is_dir);
  EXPECT_TRUE(unknown.children.empty());
  EXPECT_EQ(unknown.name, "a");
}

ScanData wide(std::size_t files, std::size_t dirs, std::uint64_t dir_size) {
  ScanData d("/w");
  std::vector<ChildEntry> list;
  for (std::size_t i = 0; i < files; ++i)
    list.push_back({"f" + std::to_string(i), 1000 + i, false});
  for (std::size_t i = 0; i < dirs; ++i) {
    list.push_back({"d" + std::to_string(i), 0, true});
    d.set_dir_size("/w/d" + std::to_string(i), dir_size);
    d.append("/w/d" + std::to_string(i), {{"inner", dir_size, false}});
  }
  d.append("/w", list);
  return d;
}

TEST(AssembleShallow, TwoHundredChildrenAreAllKept) {
  auto n = assemble_shallow("/w", wide(200, 0, 0), 1);
  ASSERT_EQ(n.children.size(), 200u);
  EXPECT_EQ(n.children.front().size, 1199u);
  EXPECT_EQ(n.children.back().size, 1000u);
}

TEST(AssembleShallow, TwoHundredOneFoldTheSmallest) {
  auto n = assemble_shallow("/w", wide(201, 0, 0), 1);
  ASSERT_EQ(n.children.size(), 201u);
  const auto& fold = n.children.back();
  EXPECT_EQ(fold.name, "(1 other items)");
  EXPECT_EQ(fold.path, "");
  EXPECT_EQ(fold.size, 1000u);
  EXPECT_FALSE(fold.is_dir);
  EXPECT_EQ(n.children[199].size, 1001u);
}

TEST(AssembleShallow, FolderWinsTieForLastPlaceAndFoldComesLast) {
  // 199 files larger than everything, then a folder and a file of equal size.
  ScanData d("/w");
  std::vector<ChildEntry> list;
  for (int i = 0; i < 199; ++i) list.push_back({"big" + std::to_string(i), 100000, false});
  list.push_back({"tie-file", 50, false});
  list.push_back({"tie-dir", 0, true});
  d.set_dir_size("/w/tie-dir", 50);
  for (int i = 0; i < 300; ++i) list.push_back({"s" + std::to_string(i), 1, false});
  d.append("/w", list);
  auto n = assemble_shallow("/w", d, 2);
  ASSERT_EQ(n.children.size(), 201u);
  EXPECT_EQ(n.children[199].name, "tie-dir");
  EXPECT_TRUE(n.children[199].is_dir);
  EXPECT_EQ(n.children[200].name, "(301 other items)");
  EXPECT_EQ(n.children[200].size, 350u);  // larger than some kept children, still last
}

TEST(AssembleShallow, FoldedFoldersAreNotBuiltButKeptOnesAre) {
  auto d = wide(250, 10, 5000);  // folders are the largest
  auto n = assemble_shallow("/w", d, 2);
  ASSERT_EQ(n.children.size(), 201u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(n.children[i].is_dir);
    ASSERT_EQ(n.children[i].children.size(), 1u);  // built one level deeper
  }
  EXPECT_EQ(n.children[200].name, "(60 other items)");
}

TEST(TreeJson, KeyOrderEscapesAndEmptyChildren) {
  TreeNode n{"a\"b\\c\n\x01é", "/p", 18446744073709551615ULL, true, {{"f", "/p/f", 0, false, {}}}};
  const std::string s = json(n);
  EXPECT_EQ(s,
            "{\"name\":\"a\\\"b\\\\c\\n\\u0001é\",\"path\":\"/p\",\"size\":18446744073709551615,"
            "\"is_dir\":true,\"children\":[{\"name\":\"f\",\"path\":\"/p/f\",\"size\":0,\"is_dir\":"
            "false,\"children\":[]}]}");
  // The standard reader reads back what was written.
  EXPECT_EQ(nlohmann::json::parse(s)["name"], "a\"b\\c\n\x01é");
}

TEST(TreeJson, ScanResultLayout) {
  cache::ScanResult r{{"r", "/r", 1, true, {}}, {{"big", "/r/big", 600000000}}, 42};
  std::string s;
  cache::scan_result_to_json(r, s);
  EXPECT_EQ(s,
            "{\"tree\":{\"name\":\"r\",\"path\":\"/r\",\"size\":1,\"is_dir\":true,\"children\":[]},"
            "\"large_files\":[{\"name\":\"big\",\"path\":\"/r/big\",\"size\":600000000}],"
            "\"hidden_space\":42}");
}

}  // namespace
