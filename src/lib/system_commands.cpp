// System commands: volumes, OS version, settings pane, log folder, Trash.
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "lib/commands.hpp"
#include "lib/delete_items.hpp"
#include "lib/drives.hpp"
#include "platform/freedesktop_trash.hpp"
#include "platform/os_error.hpp"
#include "platform/os_release.hpp"

namespace lib::commands {

Reply list_drives(const ArgReader&, AppHandle&) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& d : collect_drives()) rows.push_back(to_json(d));
  return Reply::value(rows);
}

Reply get_os_version(const ArgReader&, AppHandle&) {
  // The system's name stands where the other platform's name stood.
  return Reply::value(platform::os_name_and_version().value_or("Linux"));
}

Reply open_full_disk_access_settings(const ArgReader&, AppHandle&) {
  // This desktop has no privacy pane to open: every folder the user's account
  // can read is readable to us already.
  return Reply::error("Failed to open Full Disk Access settings");
}

Reply open_log_dir(const ArgReader&, AppHandle& app) {
  const std::optional<std::string> dir = app.paths ? app.paths->log_dir() : std::nullopt;
  if (!dir) {
    return Reply::error("Failed to get log dir: the home folder is unknown (HOME is not set)");
  }
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) {
    return Reply::error(
        fmt::format("Failed to create log dir: {}", platform::os_error_text(ec.value())));
  }
  if (!app.opener) return Reply::error("Failed to open Finder: no file manager is available");
  if (auto error = app.opener->open(*dir)) {
    return Reply::error(fmt::format("Failed to open Finder: {}", *error));
  }
  return Reply::null();
}

Reply delete_items(const ArgReader& args, AppHandle&) {
  const auto paths = args.strings("paths");
  auto env = platform::TrashEnv::from_process();
  const std::string home = env.home;
  platform::FreedesktopTrash trash(std::move(env));
  return delete_paths(paths, trash, home);
}

}  // namespace lib::commands
