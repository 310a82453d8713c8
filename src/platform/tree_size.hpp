// Sizing a folder tree by descriptors, for the cleaners' figures and the
// removal batch: the walk is platform/descent.hpp, so its cost grows with the
// number of entries, never with depth times entries, and a bounded number of
// folders stays open.
//
//  - Each folder is entered from its parent's descriptor by one name, never
//    through a link and never across a mount (openat2 RESOLVE_BENEATH |
//    RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV); a mount met below is not walked,
//    adds nothing and is reported (`mount`), the first one by its path. The
//    mount point of a network or FUSE volume is not even looked at
//    (platform/mount_watch.hpp), so a share that stops answering holds no walk.
//  - The bulk way adds each regular file's allocated bytes, the fallback way
//    its length (st_size); links and other kinds add nothing.
//  - A file counts once per (device, inode): a file with several links adds
//    its size for the first link met in the same SeenFiles only.
//  - Whatever cannot be read adds nothing; the walk goes on. Nothing is
//    logged, nothing is changed on disk.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>

namespace platform {

enum class SizingWay { Bulk, Fallback };

// The way for the volume holding `path` (supports_bulk_attrs).
SizingWay sizing_way_for(const std::string& path);

// The files with more than one link already counted in one reply.
class SeenFiles {
 public:
  SeenFiles() = default;
  // A tentative set on top of `counted`: what it sees is counted in `counted`
  // only once merged (a measure whose item then failed to move counts nothing).
  explicit SeenFiles(const SeenFiles* counted) : counted_(counted) {}

  // True the first time (dev, ino) is offered, and for any file of one link.
  bool first(std::uint64_t dev, std::uint64_t ino, std::uint64_t links);
  // Takes in what `other` saw.
  void merge(const SeenFiles& other) { seen_.insert(other.seen_.begin(), other.seen_.end()); }

 private:
  const SeenFiles* counted_ = nullptr;
  struct Hash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const {
      return std::hash<std::uint64_t>()(k.first * 0x9E3779B97F4A7C15ULL ^ k.second);
    }
  };
  std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, Hash> seen_;
};

struct TreeSize {
  std::uint64_t bytes = 0;
  std::string mount;  // the first mount point met below, as `shown` + names; empty when none
};

// Everything below the open folder `fd` (a descriptor that can be listed),
// named `shown` in `mount`. `seen` carries the files counted before.
TreeSize size_tree(int fd, SizingWay way, SeenFiles& seen, const std::string& shown = {});

// The allocated bytes of one non-folder entry, when it is the first of its
// (device, inode) in `seen`; else 0.
std::uint64_t own_blocks(const struct stat& st, SeenFiles& seen);

}  // namespace platform
