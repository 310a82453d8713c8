// The complete result of one finished scan. An engine builds it once; after
// it is shared (through scan_cache and the scan's caller) it is never written
// again, so any number of threads may read it without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/path_text.hpp"

namespace cache {

// Files, bundles and volume leaves of at least this many bytes are "large".
inline constexpr std::uint64_t kLargeFileThreshold = 524'288'000;

struct ChildEntry {
  std::string name;        // path text of the entry's name (platform::path_text)
  std::uint64_t size = 0;  // allocated bytes; 0 for folders and repeated hard links
  bool is_dir = false;     // a folder the walk descends into
};

struct LargeFile {
  std::string name;  // display text
  std::string path;  // path text
  std::uint64_t size = 0;
};

// A folder path as dir_sizes keys it: its exact text (not owned) and the
// text's hash, computed once where the text is built.
struct DirKey {
  std::string_view text;
  std::size_t hash;

  DirKey(std::string_view t, std::size_t h) : text(t), hash(h) {}
  DirKey(std::string_view t) : DirKey(t, std::hash<std::string_view>()(t)) {}
  DirKey(const std::string& t) : DirKey(std::string_view(t)) {}
  DirKey(const char* t) : DirKey(std::string_view(t)) {}
};
struct DirKeyHash {
  using is_transparent = void;
  std::size_t operator()(const DirKey& k) const { return k.hash; }
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  std::size_t operator()(const std::string& s) const { return (*this)(std::string_view(s)); }
  std::size_t operator()(const char* s) const { return (*this)(std::string_view(s)); }
};
struct DirKeyEq {
  using is_transparent = void;
  bool operator()(const DirKey& a, const DirKey& b) const { return a.text == b.text; }
  bool operator()(std::string_view a, const DirKey& b) const { return a == b.text; }
  bool operator()(const DirKey& a, std::string_view b) const { return a.text == b; }
  bool operator()(const std::string& a, const DirKey& b) const { return a == b.text; }
  bool operator()(const DirKey& a, const std::string& b) const { return a.text == b; }
  bool operator()(const char* a, const DirKey& b) const { return b.text == a; }
  bool operator()(const DirKey& a, const char* b) const { return a.text == b; }
};
using DirSizes = std::unordered_map<DirKey, std::uint64_t, DirKeyHash, DirKeyEq>;

struct ScanData {
  std::vector<LargeFile> large_files;  // largest first
  std::string root;                    // exactly as the engine was given it (raw bytes)
  // Folder key (path text, compared as paths) -> its entries in walk order.
  platform::PathMap<std::vector<ChildEntry>> children_map;
  // Bytes below the depth limit, credited to their ancestor at the limit.
  platform::PathMap<std::uint64_t> deep_sizes;
  // Folder key (exact path text) -> total size. The keys view text owned by the
  // keys of children_map or by dir_size_keys (folders without entries), so a
  // ScanData is moved, never copied.
  DirSizes dir_sizes;
  std::list<std::string> dir_size_keys;
  std::uint64_t files_found = 0;
  std::uint64_t dirs_found = 0;
  std::uint64_t total_size = 0;
  std::uint64_t compute_dir_sizes_ms = 0;

  ScanData() = default;
  ScanData(ScanData&&) = default;
  ScanData& operator=(ScanData&&) = default;
  ScanData(const ScanData&) = delete;
  ScanData& operator=(const ScanData&) = delete;

  // Records a folder's total under a key text of its own.
  void set_dir_size(std::string path, std::uint64_t size) {
    dir_sizes.insert_or_assign(DirKey(dir_size_keys.emplace_back(std::move(path))), size);
  }
};

}  // namespace cache
