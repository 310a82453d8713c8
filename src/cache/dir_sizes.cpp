#include "cache/dir_sizes.hpp"

#include <memory>
#include <unordered_set>

#include "scanner/data_parallel_pool.hpp"

namespace cache {

std::vector<std::string> default_excludes() {
  return {"/System/Volumes/Data", "/System/Volumes/Update/mnt1", "/System/Volumes/Update/SFR/mnt1"};
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// Folders this close to the start run their subfolders as separate tasks.
constexpr unsigned kSpawnLevels = 8;

// What one task found: sizes under key texts, the texts it had to own, and
// the results of the tasks it started.
struct Partial {
  std::vector<std::pair<DirKey, std::uint64_t>> sizes;
  std::list<std::string> owned;
  std::vector<std::unique_ptr<Partial>> spawned;
};

std::uint64_t sizes_of(const ScanData& d, std::string& path, Partial& out, unsigned levels) {
  std::uint64_t sum = 0;
  std::string_view key;
  if (auto it = d.children_map.find(std::string_view(path)); it != d.children_map.end()) {
    if (it->first == path) key = it->first;
    const std::size_t base = path.size();
    const bool slash = path.empty() || path.back() != '/';
    // Only names holding U+FFFD can stand for two different raw names.
    std::unordered_set<std::string_view> lossy_seen;
    std::vector<const ChildEntry*> folders;
    for (const ChildEntry& c : it->second) {
      if (!c.is_dir) {
        sum += c.size;
      } else if (c.name.find(kReplacement) == std::string::npos ||
                 lossy_seen.insert(c.name).second) {
        folders.push_back(&c);
      }
    }
    if (levels > 0 && folders.size() > 1) {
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
    } else {
      for (const ChildEntry* c : folders) {
        if (slash) path.push_back('/');
        path.append(c->name);
        sum += sizes_of(d, path, out, levels == 0 ? 0 : levels - 1);
        path.resize(base);
      }
    }
  }
  if (!d.deep_sizes.empty()) {
    if (auto it = d.deep_sizes.find(std::string_view(path)); it != d.deep_sizes.end()) {
      sum += it->second;
    }
  }
  if (key.empty()) key = out.owned.emplace_back(path);
  out.sizes.emplace_back(DirKey(key), sum);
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
