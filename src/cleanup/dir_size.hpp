// The one folder-sizing routine of the cleaners and the uninstaller.
//
// compute_dir_size_accurate(path) adds up the regular files below a folder and
// never fails: whatever cannot be read contributes nothing and the walk goes
// on. It walks without recursion (a stack of pending folder paths, one folder
// open at a time), so any depth is fine, and it may run on any number of
// threads at once; it logs nothing and keeps no state.
//
//  - The root is opened like any path, so a root that is a symbolic link to a
//    folder is followed; below the root no link is ever followed or counted.
//  - Hard links are not noticed: a file with two links in the tree counts twice.
//  - The walk stays on the file system of the root: a folder on another
//    device (a volume mounted inside the tree) is neither walked nor counted.
//  - Where the root's volume is read in bulk (supports_bulk_attrs), each file
//    adds its allocated bytes (disk blocks); elsewhere each file adds its
//    length (st_size). Sparse and small files therefore differ between the two.
//  - A path that is missing, unreadable or not a folder measures 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cleanup {

std::uint64_t compute_dir_size_accurate(const std::string& path);

// The two ways of reading folders; compute_dir_size_accurate picks one by
// asking supports_bulk_attrs once, for the root.
enum class SizingWay { Bulk, Fallback };
std::uint64_t compute_dir_size_with(const std::string& path, SizingWay way);

// One item as the cleaners measure it, following symbolic links: a folder
// through compute_dir_size_accurate, anything else by its allocated bytes
// (512-byte blocks times 512). nullopt when the item cannot be reached.
std::optional<std::uint64_t> measure_item(const std::string& path);

// The allocated bytes of one item itself (a link is not followed), 0 when its
// metadata cannot be read.
std::uint64_t own_allocated_size(const std::string& path);

}  // namespace cleanup
