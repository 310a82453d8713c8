/*
 * Measures the junk locations under HOME and turns the result into the JSON reply.
 * scan_cleanable_items_blocking() reads HOME, scan_cleanable_items_in() walks the category table,
 * and build_category() reaches and measures the rows of one category. Totals are summed on the way
 * up, and the JSON writer only copies them.
 */
#include "cleanup/junk_scan.hpp"

#include <unistd.h>

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "cleanup/clean_whitelist.hpp"
#include "platform/home_profile.hpp"
#include "platform/path_text.hpp"

namespace cleanup {

// ordered_json keeps keys in the order they are first assigned, so reordering these assignments
// changes the reply.
std::string category_list_to_json(const CategoryList& list) {
  using J = nlohmann::ordered_json;
  J categories = J::array();
  for (const auto& c : list.categories) {
    J items = J::array();
    for (const auto& i : c.items) {
      J item;
      item["path"] = platform::path_text(i.path);
      item["label"] = i.label;
      item["size"] = i.size;
      items.push_back(std::move(item));
    }
    J cat;
    cat["id"] = c.id;
    cat["label"] = c.label;
    cat["icon"] = c.icon;
    cat["items"] = std::move(items);
    cat["total_size"] = c.total_size;
    categories.push_back(std::move(cat));
  }
  J out;
  out["categories"] = std::move(categories);
  out["total_size"] = list.total_size;
  return out.dump();
}

void sort_items_by_size(std::vector<CleanItem>& items) {
  std::ranges::stable_sort(items, std::ranges::greater{}, &CleanItem::size);
}

std::optional<CleanCategory> build_category(std::string_view id, std::string_view label,
                                            std::string_view icon, HomeRoots& roots,
                                            std::span<const CleanLocation> rows) {
  CleanCategory cat{std::string(id), std::string(label), std::string(icon), {}, 0};
  for (const auto& row : rows) {
    const auto item = reach_row(row.path, CleanList::Clean, roots);
    if (!item) continue;
    const auto size = measure_row(*item);
    // A row that could not be measured and one that measured zero are both dropped, so neither
    // reaches the totals.
    if (!size || *size == 0) continue;
    cat.items.push_back({roots.row_text(row.path), std::string(row.label), *size});
    // Nested rows add up twice: with 300 bytes in Library/Logs, 100 of them in DiagnosticReports,
    // the logs total is 400.
    cat.total_size += *size;
  }
  if (cat.items.empty()) return std::nullopt;
  sort_items_by_size(cat.items);
  return cat;
}

CategoryList scan_cleanable_items_in(const platform::HomeDirs& dirs) {
  CategoryList list;
  // One HomeRoots serves all the categories, so the base folders are opened once per scan.
  HomeRoots roots(dirs, platform::user_id());
  for (const auto& c : JUNK_CATEGORIES) {
    if (auto cat = build_category(c.id, c.label, c.icon, roots, c.rows())) {
      list.total_size += cat->total_size;
      list.categories.push_back(std::move(*cat));
    }
  }
  return list;
}

Outcome<CategoryList> scan_cleanable_items_blocking() {
  const auto home = platform::read_home();
  if (!home) return Outcome<CategoryList>::failure(kHomeNotSet);
  return Outcome<CategoryList>::success(
      scan_cleanable_items_in(platform::HomeDirs::for_home(*home)));
}

}  // namespace cleanup
