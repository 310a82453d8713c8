// The bodies of the program's commands, one group per subsystem. The
// dispatcher reads nothing itself: each body reads its own arguments through
// the ArgReader (an ArgError becomes the reply).
//
// Immediate bodies run on the thread that delivered the call and return the
// reply. Background bodies read their arguments on the runtime's task and
// return the work that then runs on the blocking pool.
#pragma once

#include <functional>

#include "lib/app_handle.hpp"
#include "lib/args.hpp"
#include "lib/command.hpp"

namespace lib::commands {

using Work = std::function<Reply()>;

// System commands.
Reply list_drives(const ArgReader& args, AppHandle& app);
Reply get_os_version(const ArgReader& args, AppHandle& app);
Reply open_full_disk_access_settings(const ArgReader& args, AppHandle& app);
Reply open_log_dir(const ArgReader& args, AppHandle& app);
Reply delete_items(const ArgReader& args, AppHandle& app);

// Scanner.
Reply cancel_scan(const ArgReader& args, AppHandle& app);
Reply get_default_excludes(const ArgReader& args, AppHandle& app);
Reply get_cached_scan(const ArgReader& args, AppHandle& app);
Reply is_scan_cached(const ArgReader& args, AppHandle& app);
Reply get_node_children(const ArgReader& args, AppHandle& app);
Work scan_directory(const ArgReader& args, AppHandle& app);

// Settings.
Reply resolve_home_presets(const ArgReader& args, AppHandle& app);

// Cleaners and uninstaller.
Work scan_cleanable_items(const ArgReader& args, AppHandle& app);
Work clean_items(const ArgReader& args, AppHandle& app);
Work clean_dev_items(const ArgReader& args, AppHandle& app);
Work get_trash_size(const ArgReader& args, AppHandle& app);
Work empty_trash(const ArgReader& args, AppHandle& app);
Work scan_software_caches(const ArgReader& args, AppHandle& app);
Work scan_dev_caches(const ArgReader& args, AppHandle& app);
Work scan_dev_projects(const ArgReader& args, AppHandle& app);
Work scan_installed_apps(const ArgReader& args, AppHandle& app);
Work uninstall_apps(const ArgReader& args, AppHandle& app);

}  // namespace lib::commands
