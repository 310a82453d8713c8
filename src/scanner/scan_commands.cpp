// The scan commands.
#include "lib/commands.hpp"

namespace lib::commands {

Reply cancel_scan(const ArgReader& a, AppHandle&) {
  return not_available(a.command());
}
Reply get_default_excludes(const ArgReader& a, AppHandle&) {
  return not_available(a.command());
}
Reply get_cached_scan(const ArgReader& a, AppHandle&) {
  a.string("path");
  return not_available(a.command());
}
Reply is_scan_cached(const ArgReader& a, AppHandle&) {
  a.string("path");
  return not_available(a.command());
}
Reply get_node_children(const ArgReader& a, AppHandle&) {
  a.string("scanRoot");
  a.string("nodePath");
  return not_available(a.command());
}
Work scan_directory(const ArgReader& a, AppHandle&) {
  a.string("path");
  a.optional_u32("maxDepth");
  a.optional_strings("excludePaths");
  a.optional_string("scannerEngine");
  return pending_work(a);
}

}  // namespace lib::commands
