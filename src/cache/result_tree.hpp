// Size trees cut at a small depth, built from a finished scan, and their JSON.
// A folder keeps at most 200 children, the largest; the rest fold into one
// last node "({n} other items)" with an empty path. Only the nodes that are
// kept are built. Everything here only reads the ScanData and takes no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cache/scan_data.hpp"

namespace cache {

inline constexpr std::size_t kMaxChildren = 200;

struct TreeNode {
  std::string name;  // display text
  std::string path;  // path text, the key the page sends back
  std::uint64_t size = 0;
  bool is_dir = false;
  std::vector<TreeNode> children;
};

struct ScanResult {
  TreeNode tree;
  std::vector<LargeFile> large_files;
  std::uint64_t hidden_space = 0;
};

// The node of `path` with `depth` levels of children below it.
TreeNode assemble_shallow(std::string_view path, const ScanData& data, std::uint32_t depth);

// Compact JSON, keys in the order name, path, size, is_dir, children.
void tree_node_to_json(const TreeNode& node, std::string& out);
// Compact JSON, keys in the order tree, large_files, hidden_space.
void scan_result_to_json(const ScanResult& result, std::string& out);
// A JSON string literal with the standard escapes.
void append_json_string(std::string_view text, std::string& out);

}  // namespace cache
