/*
 * Measures catalogue rows and shapes those that count into the two scan replies. The blocking
 * functions read HOME and pass its folders to software_caches_in or dev_caches_in. Both of these
 * send each row through measure_dev_cache, so the scans share one test of what counts and differ
 * in the rows they take, the CleanList they pass and the shape they return. No state is kept here
 * between calls.
 */
#include "developer/cache_catalogue.hpp"

#include <unistd.h>

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "cleanup/clean_whitelist.hpp"
#include "lib/log.hpp"
#include "platform/home_profile.hpp"
#include "platform/path_text.hpp"

namespace developer {

namespace {

constexpr const char* kTarget = "brenvik_lib::developer";

}  // namespace

std::string dev_cache_list_to_json(const DevCacheList& list) {
  using J = nlohmann::ordered_json;
  J items = J::array();
  for (const auto& i : list.items) {
    J item;
    item["id"] = i.id;
    item["tool_name"] = i.tool_name;
    item["label"] = i.label;
    item["description"] = i.description;
    item["path"] = platform::path_text(i.path);
    item["size"] = i.size;
    item["group"] = i.group;
    items.push_back(std::move(item));
  }
  J out;
  out["items"] = std::move(items);
  out["total_size"] = list.total_size;
  return out.dump();
}

std::optional<DevCacheItem> measure_dev_cache(cleanup::HomeRoots& roots,
                                              const cleanup::SoftwareCacheEntry& row,
                                              cleanup::CleanList list) {
  const auto item = cleanup::reach_row(row.path, list, roots);
  if (!item) return std::nullopt;
  const auto size = cleanup::measure_row(*item);
  // A row that cannot be reached, one that cannot be measured and one of 0 bytes all end as
  // nullopt, so callers cannot tell them apart.
  if (!size || *size == 0) return std::nullopt;
  // The values are matched to DevCacheItem's fields by position. The first five are all strings,
  // so swapping two of them, here or in the struct, would still compile.
  return DevCacheItem{std::string(row.id),      std::string(row.tool_name),
                      std::string(row.label),   std::string(row.description),
                      roots.row_text(row.path), *size,
                      std::string(row.group)};
}

cleanup::CategoryList software_caches_in(const platform::HomeDirs& dirs) {
  cleanup::CategoryList list;
  cleanup::HomeRoots roots(dirs, platform::user_id());
  for (const auto& group : cleanup::CACHE_GROUPS) {
    cleanup::CleanCategory cat{
        std::string(group.id), std::string(group.label), std::string(group.icon), {}, 0};
    for (const auto& row : cleanup::SOFTWARE_CACHES) {
      // Rows are picked by group id, so a row whose group is not in CACHE_GROUPS would appear in
      // no category and in no total.
      if (row.group != group.id) continue;
      auto item = measure_dev_cache(roots, row, cleanup::CleanList::Clean);
      if (!item) continue;
      cat.total_size += item->size;
      // Only the path is moved out of the item, so its size can still be read here.
      cat.items.push_back({std::move(item->path), std::string(row.label), item->size});
    }
    if (cat.items.empty()) continue;
    cleanup::sort_items_by_size(cat.items);
    list.total_size += cat.total_size;
    list.categories.push_back(std::move(cat));
  }
  // Totals of 5, 9 and 5 become 9, 5, 5, with the two equal categories still in the order they
  // were added.
  std::ranges::stable_sort(list.categories, std::ranges::greater{},
                           &cleanup::CleanCategory::total_size);
  return list;
}

DevCacheList dev_caches_in(const platform::HomeDirs& dirs) {
  DevCacheList list;
  cleanup::HomeRoots roots(dirs, platform::user_id());
  // Rows are chosen by position: with 17 rows, indexes 0 to 16 are read. A row inserted among them
  // pushes the last one out of this scan unless kDevCacheRows grows too.
  for (std::size_t i = 0; i < cleanup::kDevCacheRows; ++i) {
    if (auto item =
            measure_dev_cache(roots, cleanup::SOFTWARE_CACHES[i], cleanup::CleanList::Dev)) {
      // The size is added before the item is moved into the list.
      list.total_size += item->size;
      list.items.push_back(std::move(*item));
    }
  }
  std::ranges::stable_sort(list.items, std::ranges::greater{}, &DevCacheItem::size);
  return list;
}

cleanup::Outcome<cleanup::CategoryList> scan_software_caches_blocking() {
  const auto home = platform::read_home();
  if (!home) return cleanup::Outcome<cleanup::CategoryList>::failure(cleanup::kHomeNotSet);
  lib::log::info(kTarget, "[software_caches] scanning all caches under {}", *home);
  auto list = software_caches_in(platform::HomeDirs::for_home(*home));
  lib::log::info(kTarget, "[software_caches] found {} categories, total {}", list.categories.size(),
                 list.total_size);
  return cleanup::Outcome<cleanup::CategoryList>::success(std::move(list));
}

cleanup::Outcome<DevCacheList> scan_dev_caches_blocking() {
  const auto home = platform::read_home();
  if (!home) return cleanup::Outcome<DevCacheList>::failure(cleanup::kHomeNotSet);
  lib::log::info(kTarget, "[dev_caches] scanning global developer caches under {}", *home);
  auto list = dev_caches_in(platform::HomeDirs::for_home(*home));
  lib::log::info(kTarget, "[dev_caches] found {} cache items, total {}", list.items.size(),
                 list.total_size);
  return cleanup::Outcome<DevCacheList>::success(std::move(list));
}

}  // namespace developer
