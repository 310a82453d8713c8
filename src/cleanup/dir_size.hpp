// The one folder-sizing routine of the cleaners and the uninstaller.
//
// compute_dir_size_accurate(path) adds up the regular files below a folder and
// never fails: whatever cannot be read contributes nothing and the walk goes
// on. It walks by descriptors without recursion (platform/tree_size.hpp), so
// any depth is fine and a folder costs the same at any depth; it may run on
// any number of threads at once; it logs nothing and keeps no state. It holds
// a bounded number of folders open.
//
//  - The root is opened like any path, so a root that is a symbolic link to a
//    folder is followed. Every folder below it is entered from its parent's
//    descriptor without following a link and without crossing a mount
//    (openat2 RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV): a link
//    below the root is never followed or counted, a volume or bind mount
//    inside the tree is neither walked nor counted, also when the tree changes
//    during the walk.
//  - A file counts once per (device, inode): a file with two links in the tree
//    counts once.
//  - Where the root's volume is read in bulk (supports_bulk_attrs), each file
//    adds its allocated bytes (disk blocks); elsewhere each file adds its
//    length (st_size). Sparse and small files therefore differ between the two.
//  - A path that is missing, unreadable or not a folder measures 0, and so
//    does one behind a volume that does not answer; the mount point of such a
//    volume below the root is never looked at (platform/mount_watch.hpp).
//
// measure_in_place(base, rel) sizes an item the way a removal takes it: the
// item itself is never followed either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tree_size.hpp"

namespace cleanup {

std::uint64_t compute_dir_size_accurate(const std::string& path);

// The two ways of reading folders; compute_dir_size_accurate picks one by
// asking supports_bulk_attrs once, for the root.
using SizingWay = platform::SizingWay;
std::uint64_t compute_dir_size_with(const std::string& path, SizingWay way);

// An item measured where it lies, as a removal would take it.
struct InPlaceSize {
  enum class Kind { Link, Folder, Other };
  Kind kind = Kind::Other;
  // A folder: what lies below it on its own mount, as compute_dir_size_accurate
  // counts it. A link or anything else: its own allocated bytes.
  std::uint64_t bytes = 0;
};

// The item `rel` (one or more components) below the folder `base`. `base` is
// opened without following a link as its last component; `rel` is reached
// from it one component at a time, never through a link and never onto
// another mount, and its last component is not followed either. nullopt when
// the item cannot be reached that way (missing, a link on the way, a mount).
std::optional<InPlaceSize> measure_in_place(const std::string& base, std::string_view rel);

}  // namespace cleanup
