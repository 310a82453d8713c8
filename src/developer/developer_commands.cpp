// The developer cleaners' commands: each reads its arguments on the runtime's
// task and returns the work that runs on the blocking pool.
#include "cleanup/clean_items.hpp"
#include "developer/cache_catalogue.hpp"
#include "lib/commands.hpp"

namespace lib::commands {

Work scan_software_caches(const ArgReader&, AppHandle&) {
  return []() -> Reply {
    auto r = developer::scan_software_caches_blocking();
    if (!r.ok()) return Reply::error(std::move(r.error));
    return Reply::json_text(cleanup::category_list_to_json(*r.value));
  };
}

Work scan_dev_caches(const ArgReader&, AppHandle&) {
  return []() -> Reply {
    auto r = developer::scan_dev_caches_blocking();
    if (!r.ok()) return Reply::error(std::move(r.error));
    return Reply::json_text(developer::dev_cache_list_to_json(*r.value));
  };
}

Work clean_dev_items(const ArgReader& a, AppHandle&) {
  auto paths = a.strings("paths");
  const bool permanent = a.boolean("permanent");
  return [paths = std::move(paths), permanent]() -> Reply {
    auto r = cleanup::clean_blocking(paths, permanent, cleanup::CleanList::Dev);
    if (!r.ok()) return Reply::error(std::move(r.error));
    return Reply::json_text(cleanup::clean_result_to_json(*r.value));
  };
}

}  // namespace lib::commands
