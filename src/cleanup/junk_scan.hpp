// The junk categories: the fifteen JUNK_LOCATIONS measured under the home
// folder and reported as four categories, and the records (shared with the
// cache catalogue's reply) with their JSON writer.
//
// A location that is missing, out of reach or empty yields no item; a
// category without items is left out. Items are sorted larger first (table
// order among equals); categories keep table order whatever their sizes.
// Nested locations are each measured whole, so their bytes count in both.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cleanup/home_roots.hpp"
#include "cleanup/junk_locations.hpp"
#include "cleanup/outcome.hpp"
#include "platform/home_profile.hpp"

namespace cleanup {

struct CleanItem {
  std::string path;
  std::string label;
  std::uint64_t size = 0;
};

struct CleanCategory {
  std::string id;
  std::string label;
  std::string icon;
  std::vector<CleanItem> items;
  std::uint64_t total_size = 0;
};

struct CategoryList {
  std::vector<CleanCategory> categories;
  std::uint64_t total_size = 0;
};

// Compact JSON, keys in record order; paths are path text, which the clean
// commands take back.
std::string category_list_to_json(const CategoryList& list);

// Sorts items larger first, keeping the given order among equal sizes.
void sort_items_by_size(std::vector<CleanItem>& items);

// One category from its rows, placed by the profile of the roots' folders;
// a row counts only when clean_items would accept it (cleanup/clean_whitelist.hpp).
// nullopt when no row yields an item.
std::optional<CleanCategory> build_category(std::string_view id, std::string_view label,
                                            std::string_view icon, HomeRoots& roots,
                                            std::span<const CleanLocation> rows);

// The four categories for the home folders `dirs`.
CategoryList scan_cleanable_items_in(const platform::HomeDirs& dirs);

// The work of scan_cleanable_items: reads HOME ("HOME not set").
Outcome<CategoryList> scan_cleanable_items_blocking();

}  // namespace cleanup
