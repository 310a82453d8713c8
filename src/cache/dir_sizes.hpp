// Folder totals computed in one pass after a walk, and the built-in
// exclusions. Folder keys are text paths: children_map and deep_sizes are
// looked up as paths (component by component), dir_sizes by exact text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cache/scan_data.hpp"

namespace cache {

// "/System/Volumes/Data", "/System/Volumes/Update/mnt1",
// "/System/Volumes/Update/SFR/mnt1", in this order.
std::vector<std::string> default_excludes();

// Total of `path`: its recorded entries (folders recursively) plus its
// deep_sizes value, from data.children_map and data.deep_sizes. Records the
// total of `path` and of every folder below it in data.dir_sizes, replacing
// earlier values. A folder name listed twice in one folder (two raw names
// that read the same as text share one key) is counted once. Subtrees are
// summed in parallel on the data-parallel pool.
std::uint64_t compute_dir_sizes(std::string_view path, ScanData& data);

}  // namespace cache
