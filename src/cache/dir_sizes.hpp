// Folder totals computed in one pass after a walk, and the built-in
// exclusions. Folders are found as paths (component by component); a total
// belongs to the folder's exact key text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cache/scan_data.hpp"

namespace cache {

// "/System/Volumes/Data", "/System/Volumes/Update/mnt1",
// "/System/Volumes/Update/SFR/mnt1", in this order.
std::vector<std::string> default_excludes();

// Total of `path`: its recorded entries (folders recursively) plus its
// bytes below the depth limit. Records the total of `path` and of every
// folder below it, replacing earlier values. Subtrees are summed in
// parallel on the data-parallel pool, each without recursion per level (a
// tree may be thousands of folders deep). 0 for a path outside the root.
std::uint64_t compute_dir_sizes(std::string_view path, ScanData& data);

}  // namespace cache
