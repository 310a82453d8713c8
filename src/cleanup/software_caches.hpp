// The cache catalogue: 52 fixed folders of developer tools and of creative
// and everyday applications, each a path relative to the home folder as the
// macOS profile spells it (platform/home_profile.hpp places it on this
// platform), sorted into the 8 groups of CACHE_GROUPS. The rows of a group
// stand together and the groups follow CACHE_GROUPS, so the first 17 rows are
// exactly the groups "package_managers", "ide_build" and "runtimes".
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace cleanup {

struct SoftwareCacheEntry {
  std::string_view id;
  std::string_view tool_name;
  std::string_view label;
  std::string_view description;
  std::string_view path;
  std::string_view group;
};

struct CacheGroup {
  std::string_view id;
  std::string_view label;
  std::string_view icon;
};

extern const std::array<SoftwareCacheEntry, 52> SOFTWARE_CACHES;
extern const std::array<CacheGroup, 8> CACHE_GROUPS;

// The rows scan_dev_caches measures: the first 17, by position.
inline constexpr std::size_t kDevCacheRows = 17;

}  // namespace cleanup
