#include "cache/dir_sizes.hpp"

#include <unordered_set>

namespace cache {

std::vector<std::string> default_excludes() {
  return {"/System/Volumes/Data", "/System/Volumes/Update/mnt1", "/System/Volumes/Update/SFR/mnt1"};
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::uint64_t sizes_of(std::string& path, const platform::PathMap<std::vector<ChildEntry>>& cm,
                       const platform::PathMap<std::uint64_t>& deep,
                       std::unordered_map<std::string, std::uint64_t>& out) {
  std::uint64_t sum = 0;
  if (auto it = cm.find(std::string_view(path)); it != cm.end()) {
    const std::size_t base = path.size();
    const bool slash = path.empty() || path.back() != '/';
    // Only names holding U+FFFD can stand for two different raw names.
    std::unordered_set<std::string_view> lossy_seen;
    for (const ChildEntry& c : it->second) {
      if (!c.is_dir) {
        sum += c.size;
        continue;
      }
      if (c.name.find(kReplacement) != std::string::npos && !lossy_seen.insert(c.name).second) {
        continue;
      }
      if (slash) path.push_back('/');
      path.append(c.name);
      sum += sizes_of(path, cm, deep, out);
      path.resize(base);
    }
  }
  if (!deep.empty()) {
    if (auto it = deep.find(std::string_view(path)); it != deep.end()) sum += it->second;
  }
  out.insert_or_assign(path, sum);
  return sum;
}

}  // namespace

std::uint64_t compute_dir_sizes(std::string_view path,
                                const platform::PathMap<std::vector<ChildEntry>>& children_map,
                                const platform::PathMap<std::uint64_t>& deep_sizes,
                                std::unordered_map<std::string, std::uint64_t>& dir_sizes) {
  std::string p(path);
  dir_sizes.reserve(dir_sizes.size() + children_map.size() + 1);
  return sizes_of(p, children_map, deep_sizes, dir_sizes);
}

}  // namespace cache
