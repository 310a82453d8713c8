#include "cache/dir_sizes.hpp"

#include "platform/data_parallel_pool.hpp"

namespace cache {

std::vector<std::string> default_excludes() {
  return {"/System/Volumes/Data", "/System/Volumes/Update/mnt1", "/System/Volumes/Update/SFR/mnt1"};
}

namespace {

// Folders this close to the start run their subfolders as separate tasks.
constexpr unsigned kSpawnLevels = 8;

using FolderId = ScanData::FolderId;

// The whole subtree of folder `top` on this thread, with a stack of its own
// rather than the thread's: a tree may be many thousands of folders deep.
std::uint64_t sizes_below(ScanData& d, FolderId top) {
  struct Frame {
    FolderId folder;
    std::size_t next;
    std::uint64_t sum;
  };
  std::vector<Frame> stack{{top, 0, d.deep_size(top)}};
  std::uint64_t total = 0;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const std::size_t n = d.entry_count(f.folder);
    bool descended = false;
    while (f.next < n) {
      const ScanData::Child c = d.child_unnamed(f.folder, f.next++);
      if (!c.is_dir) {
        f.sum += c.size;
        continue;
      }
      stack.push_back({c.folder, 0, d.deep_size(c.folder)});  // f is stale from here
      descended = true;
      break;
    }
    if (descended) continue;
    const Frame done = stack.back();
    stack.pop_back();
    d.store_dir_size(done.folder, done.sum);
    if (stack.empty()) {
      total = done.sum;
    } else {
      stack.back().sum += done.sum;
    }
  }
  return total;
}

// Total of folder f; records it and every folder below it. Folders near the
// start size their subfolders as separate tasks; each folder is sized by
// exactly one task, so the records need no lock.
std::uint64_t sizes_of(ScanData& d, FolderId f, unsigned levels) {
  if (levels == 0) return sizes_below(d, f);
  std::uint64_t sum = d.deep_size(f);
  std::vector<FolderId> folders;
  const std::size_t n = d.entry_count(f);
  for (std::size_t i = 0; i < n; ++i) {
    const ScanData::Child c = d.child_unnamed(f, i);
    if (c.is_dir) {
      folders.push_back(c.folder);
    } else {
      sum += c.size;
    }
  }
  if (folders.size() > 1) {
    std::vector<std::uint64_t> sums(folders.size());
    tbb::task_group g;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      platform::spawn(g, [&, i] { sums[i] = sizes_of(d, folders[i], levels - 1); });
    }
    platform::wait_all(g);
    for (auto s : sums) sum += s;
  } else {
    for (FolderId c : folders) sum += sizes_of(d, c, levels - 1);
  }
  d.store_dir_size(f, sum);
  return sum;
}

}  // namespace

std::uint64_t compute_dir_sizes(std::string_view path, ScanData& data) {
  const FolderId f = data.find(path);
  if (f == ScanData::kNoFolder) return 0;
  std::uint64_t total = 0;
  platform::data_parallel_pool().execute([&] { total = sizes_of(data, f, kSpawnLevels); });
  return total;
}

}  // namespace cache
