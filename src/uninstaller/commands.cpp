// The uninstaller's two commands: both read their arguments on the runtime's
// task and run on the blocking pool.
#include "lib/commands.hpp"
#include "platform/freedesktop_trash.hpp"
#include "platform/home_locator.hpp"
#include "uninstaller/app_scan.hpp"
#include "uninstaller/icon_scope.hpp"
#include "uninstaller/uninstall.hpp"

namespace lib::commands {

Work scan_installed_apps(const ArgReader&, AppHandle&) {
  return [] {
    auto outcome = uninstaller::scan_installed_apps_blocking();
    if (!outcome.apps) return Reply::error(outcome.error);
    // Only what this reply shows may be served as an icon.
    std::vector<std::pair<std::string, std::string>> icons;
    for (const auto& a : outcome.apps->apps) {
      if (a.icon_path) icons.emplace_back(*a.icon_path, a.app_path);
    }
    uninstaller::set_served_icons(std::move(icons));
    return Reply::value(uninstaller::to_json(*outcome.apps));
  };
}

Work uninstall_apps(const ArgReader& args, AppHandle&) {
  return [app_paths = args.strings("appPaths"), data_paths = args.strings("dataPaths")] {
    // HOME read once: the roots and the Trash come from the same answer.
    auto home = platform::read_trash_home();
    if (!home.home) return Reply::error(uninstaller::kHomeNotSet);
    platform::FreedesktopTrash trash(
        platform::TrashEnv::for_dirs(platform::HomeDirs::for_home(*home.home)));
    uninstaller::AppRoots roots;
    roots.home = std::move(home.home);
    auto outcome = uninstaller::uninstall_apps_blocking(app_paths, data_paths, trash, roots);
    if (!outcome.result) return Reply::error(outcome.error);
    return Reply::value(uninstaller::to_json(*outcome.result));
  };
}

}  // namespace lib::commands
