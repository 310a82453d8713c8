// Measuring the cache catalogue (SOFTWARE_CACHES), placed under the home
// folder by the home profile. A row counts when something exists at its
// folder (links followed) and the folder measures more than 0 bytes.
//  - scan_software_caches: all 52 rows as a CategoryList, one category per
//    group with counting rows; items larger first (catalogue order among
//    equals), categories by total larger first (CACHE_GROUPS order among
//    equals).
//  - scan_dev_caches: the first 17 rows as a flat DevCacheList, larger first.
// Both log at info (target brenvik_lib::developer) before and after, and
// nothing when HOME is not set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/clean_whitelist.hpp"
#include "cleanup/junk_scan.hpp"
#include "cleanup/outcome.hpp"
#include "cleanup/software_caches.hpp"
#include "platform/home_profile.hpp"

namespace developer {

struct DevCacheItem {
  std::string id;
  std::string tool_name;
  std::string label;
  std::string description;
  std::string path;
  std::uint64_t size = 0;
  std::string group;
};

struct DevCacheList {
  std::vector<DevCacheItem> items;
  std::uint64_t total_size = 0;
};

// Compact JSON, keys in record order; paths are path text, which the clean
// commands take back.
std::string dev_cache_list_to_json(const DevCacheList& list);

// One row measured, or nullopt when it does not count.
std::optional<DevCacheItem> measure_dev_cache(cleanup::HomeRoots& roots,
                                              const cleanup::SoftwareCacheEntry& row,
                                              cleanup::CleanList list);

cleanup::CategoryList software_caches_in(const platform::HomeDirs& dirs);
DevCacheList dev_caches_in(const platform::HomeDirs& dirs);

// The works of the two commands: read HOME ("HOME not set"), log, measure.
cleanup::Outcome<cleanup::CategoryList> scan_software_caches_blocking();
cleanup::Outcome<DevCacheList> scan_dev_caches_blocking();

}  // namespace developer
