// The `scan_dev_projects` command: reads the roots, searches on the blocking
// pool and answers with the project list. It has no error of its own.
#include "developer/project_search.hpp"
#include "lib/commands.hpp"

namespace lib::commands {

Work scan_dev_projects(const ArgReader& a, AppHandle&) {
  return [roots = a.strings("scanPaths")]() -> Reply {
    return Reply::json_text(
        developer::dev_project_list_to_json(developer::scan_dev_projects_blocking(roots)));
  };
}

}  // namespace lib::commands
