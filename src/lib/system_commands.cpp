// System commands: volumes, OS version, settings pane, log folder, Trash.
#include "lib/commands.hpp"

namespace lib::commands {

Reply list_drives(const ArgReader& a, AppHandle&) {
  return not_available(a.command());
}
Reply get_os_version(const ArgReader& a, AppHandle&) {
  return not_available(a.command());
}
Reply open_full_disk_access_settings(const ArgReader& a, AppHandle&) {
  return not_available(a.command());
}
Reply open_log_dir(const ArgReader& a, AppHandle&) {
  return not_available(a.command());
}
Reply delete_items(const ArgReader& a, AppHandle&) {
  a.strings("paths");
  return not_available(a.command());
}

}  // namespace lib::commands
