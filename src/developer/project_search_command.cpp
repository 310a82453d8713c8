// The `scan_dev_projects` command: reads the roots, searches on the blocking
// pool and answers with the project list. It has no error of its own.
#include "developer/project_search.hpp"
#include "lib/commands.hpp"
#include "platform/path_text.hpp"

namespace lib::commands {

Work scan_dev_projects(const ArgReader& a, AppHandle&) {
  // The page's folders are path text, as the paths it is sent.
  std::vector<std::string> roots = a.strings("scanPaths");
  for (auto& r : roots) r = platform::raw_path(r);
  return [roots = std::move(roots)]() -> Reply {
    return Reply::json_text(
        developer::dev_project_list_to_json(developer::scan_dev_projects_blocking(roots)));
  };
}

}  // namespace lib::commands
