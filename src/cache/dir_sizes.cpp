#include "cache/dir_sizes.hpp"

#include <algorithm>
#include <atomic>

#include "scanner/data_parallel_pool.hpp"

namespace cache {

std::vector<std::string> default_excludes() {
  return {"/System/Volumes/Data", "/System/Volumes/Update/mnt1", "/System/Volumes/Update/SFR/mnt1"};
}

namespace {

// Folders this close to the start run their subfolders as separate tasks.
constexpr unsigned kSpawnLevels = 8;

using FolderId = ScanData::FolderId;

// Total of folder f; records it and every folder below it. Each folder is
// sized by exactly one task, so the records need no lock.
std::uint64_t sizes_of(ScanData& d, FolderId f, unsigned levels) {
  std::uint64_t sum = d.deep_size(f);
  std::vector<FolderId> folders;
  const std::size_t n = d.entry_count(f);
  for (std::size_t i = 0; i < n; ++i) {
    const ScanData::Child c = d.child(f, i);
    if (c.is_dir) {
      folders.push_back(c.folder);
    } else {
      sum += c.size;
    }
  }
  // A folder listed twice in one folder is counted once.
  if (folders.size() > 1) {
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  }
  if (levels > 0 && folders.size() > 1) {
    std::vector<std::uint64_t> sums(folders.size());
    tbb::task_group g;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      scanner::spawn(g, [&, i] { sums[i] = sizes_of(d, folders[i], levels - 1); });
    }
    scanner::wait_all(g);
    for (auto s : sums) sum += s;
  } else {
    for (FolderId c : folders) sum += sizes_of(d, c, levels == 0 ? 0 : levels - 1);
  }
  d.store_dir_size(f, sum);
  return sum;
}

}  // namespace

std::uint64_t compute_dir_sizes(std::string_view path, ScanData& data) {
  const FolderId f = data.find(path);
  if (f == ScanData::kNoFolder) return 0;
  std::uint64_t total = 0;
  scanner::data_parallel_pool().execute([&] { total = sizes_of(data, f, kSpawnLevels); });
  return total;
}

}  // namespace cache
