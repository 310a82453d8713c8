#include "cache/dir_sizes.hpp"

#include <memory>

#include "scanner/data_parallel_pool.hpp"

namespace cache {

std::vector<std::string> default_excludes() {
  return {"/System/Volumes/Data", "/System/Volumes/Update/mnt1", "/System/Volumes/Update/SFR/mnt1"};
}

namespace {

// Folders this close to the start run their subfolders as separate tasks.
constexpr unsigned kSpawnLevels = 8;

// What one task found: sizes under key texts, the texts it had to own, and
// the results of the tasks it started.
struct Partial {
  std::vector<std::pair<DirKey, std::uint64_t>> sizes;
  std::list<std::string> owned;
  std::vector<std::unique_ptr<Partial>> spawned;
};

// The folder's own entry in children_map, when it has one.
const std::vector<ChildEntry>* entries_of(const ScanData& d, const std::string& path,
                                          std::string_view& key) {
  auto it = d.children_map.find(std::string_view(path));
  if (it == d.children_map.end()) return nullptr;
  if (it->first == path) key = it->first;
  return &it->second;
}

std::uint64_t deep_size_of(const ScanData& d, const std::string& path) {
  if (d.deep_sizes.empty()) return 0;
  auto it = d.deep_sizes.find(std::string_view(path));
  return it == d.deep_sizes.end() ? 0 : it->second;
}

void record(Partial& out, std::string_view key, const std::string& path, std::uint64_t sum) {
  if (key.empty()) key = out.owned.emplace_back(path);
  out.sizes.emplace_back(DirKey(key), sum);
}

// The whole subtree of `path` on this thread, with a stack of its own rather
// than the thread's: a tree may be many thousands of folders deep.
std::uint64_t sizes_below(const ScanData& d, std::string& path, Partial& out) {
  struct Frame {
    std::size_t base;  // the path's length before this folder's name
    std::string_view key;
    const std::vector<ChildEntry>* entries;
    std::size_t next = 0;
    std::uint64_t sum = 0;
  };
  std::vector<Frame> stack;
  const auto enter = [&](std::size_t base) {
    std::string_view key;
    const auto* entries = entries_of(d, path, key);
    stack.push_back(Frame{base, key, entries});
  };
  enter(path.size());
  std::uint64_t total = 0;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const ChildEntry* folder = nullptr;
    while (f.entries && f.next < f.entries->size()) {
      const ChildEntry& c = (*f.entries)[f.next++];
      if (c.is_dir) {
        folder = &c;
        break;
      }
      f.sum += c.size;
    }
    if (folder) {
      const std::size_t base = path.size();
      if (path.empty() || path.back() != '/') path.push_back('/');
      path.append(folder->name);
      enter(base);
      continue;
    }
    const std::uint64_t sum = f.sum + deep_size_of(d, path);
    record(out, f.key, path, sum);
    const std::size_t base = f.base;
    stack.pop_back();
    if (stack.empty()) {
      total = sum;
    } else {
      stack.back().sum += sum;
      path.resize(base);
    }
  }
  return total;
}

// Folders near the start split their subfolders into tasks; below that, or
// with a single subfolder, the rest of the subtree is summed in one loop.
std::uint64_t sizes_of(const ScanData& d, std::string& path, Partial& out, unsigned levels) {
  std::string_view key;
  const auto* entries = entries_of(d, path, key);
  if (levels == 0 || !entries) return sizes_below(d, path, out);
  std::vector<const ChildEntry*> folders;
  std::uint64_t sum = 0;
  for (const ChildEntry& c : *entries) {
    if (c.is_dir) {
      folders.push_back(&c);
    } else {
      sum += c.size;
    }
  }
  if (folders.size() <= 1) return sizes_below(d, path, out);
  const bool slash = path.empty() || path.back() != '/';
  std::vector<std::uint64_t> sums(folders.size());
  std::vector<Partial*> parts;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    parts.push_back(out.spawned.emplace_back(std::make_unique<Partial>()).get());
  }
  tbb::task_group g;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    scanner::spawn(g, [&, i] {
      std::string p = path;
      if (slash) p.push_back('/');
      p.append(folders[i]->name);
      sums[i] = sizes_of(d, p, *parts[i], levels - 1);
    });
  }
  scanner::wait_all(g);
  for (auto s : sums) sum += s;
  sum += deep_size_of(d, path);
  record(out, key, path, sum);
  return sum;
}

std::size_t count(const Partial& p) {
  std::size_t n = p.sizes.size();
  for (const auto& s : p.spawned) n += count(*s);
  return n;
}

void collect(Partial& p, ScanData& d) {
  for (const auto& [k, v] : p.sizes) d.dir_sizes.insert_or_assign(k, v);
  d.dir_size_keys.splice(d.dir_size_keys.end(), p.owned);
  for (auto& s : p.spawned) collect(*s, d);
}

}  // namespace

std::uint64_t compute_dir_sizes(std::string_view path, ScanData& data) {
  Partial top;
  std::string p(path);
  std::uint64_t total = 0;
  scanner::data_parallel_pool().execute([&] { total = sizes_of(data, p, top, kSpawnLevels); });
  data.dir_sizes.reserve(data.dir_sizes.size() + count(top));
  collect(top, data);
  return total;
}

}  // namespace cache
