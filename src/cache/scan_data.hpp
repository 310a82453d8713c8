// The complete result of one finished scan. An engine builds it once; after
// it is shared (through scan_cache and the scan's caller) it is never written
// again, so any number of threads may read it without a lock.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/path_text.hpp"

namespace cache {

// Files, bundles and volume leaves of at least this many bytes are "large".
inline constexpr std::uint64_t kLargeFileThreshold = 524'288'000;

struct ChildEntry {
  std::string name;        // lossy UTF-8 of the entry's name
  std::uint64_t size = 0;  // allocated bytes; 0 for folders and repeated hard links
  bool is_dir = false;     // a folder the walk descends into
};

struct LargeFile {
  std::string name;
  std::string path;
  std::uint64_t size = 0;
};

struct ScanData {
  std::vector<LargeFile> large_files;  // largest first
  std::string root;                    // exactly as the engine was given it
  // Folder path (raw bytes, compared as paths) -> its entries in walk order.
  platform::PathMap<std::vector<ChildEntry>> children_map;
  // Bytes below the depth limit, credited to their ancestor at the limit.
  platform::PathMap<std::uint64_t> deep_sizes;
  // Folder path (exact text) -> total size.
  std::unordered_map<std::string, std::uint64_t> dir_sizes;
  std::uint64_t files_found = 0;
  std::uint64_t dirs_found = 0;
  std::uint64_t total_size = 0;
  std::uint64_t compute_dir_sizes_ms = 0;
};

}  // namespace cache
