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
// deep_sizes value. Records the total of `path` and of every folder below it
// in dir_sizes. A folder name listed twice in one folder (two raw names that
// read the same as text share one key) is counted once.
std::uint64_t compute_dir_sizes(std::string_view path,
                                const platform::PathMap<std::vector<ChildEntry>>& children_map,
                                const platform::PathMap<std::uint64_t>& deep_sizes,
                                std::unordered_map<std::string, std::uint64_t>& dir_sizes);

}  // namespace cache
