// The cleaners' commands: each reads its arguments on the runtime's task and
// returns the work that runs on the blocking pool.
#include "cleanup/clean_items.hpp"
#include "cleanup/junk_scan.hpp"
#include "cleanup/trash.hpp"
#include "lib/commands.hpp"

namespace lib::commands {

Work scan_cleanable_items(const ArgReader&, AppHandle&) {
  return []() -> Reply {
    auto r = cleanup::scan_cleanable_items_blocking();
    if (!r.ok()) return Reply::error(std::move(r.error));
    return Reply::json_text(cleanup::category_list_to_json(*r.value));
  };
}

Work clean_items(const ArgReader& a, AppHandle&) {
  auto paths = a.strings("paths");
  const bool permanent = a.boolean("permanent");
  return [paths = std::move(paths), permanent]() -> Reply {
    auto r = cleanup::clean_items_blocking(paths, permanent);
    if (!r.ok()) return Reply::error(std::move(r.error));
    return Reply::json_text(cleanup::clean_result_to_json(*r.value));
  };
}

Work get_trash_size(const ArgReader&, AppHandle&) {
  return []() -> Reply {
    auto r = cleanup::get_trash_size_blocking();
    if (!r.ok()) return Reply::error(std::move(r.error));
    return Reply::json_text(cleanup::trash_info_to_json(*r.value));
  };
}

Work empty_trash(const ArgReader&, AppHandle&) {
  return []() -> Reply {
    auto r = cleanup::empty_trash_blocking();
    if (!r.ok()) return Reply::error(std::move(r.error));
    return Reply::value(*r.value);
  };
}

}  // namespace lib::commands
