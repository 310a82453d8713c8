/*
 * Checks a path against the shared whitelist with the Dev list, for the effective user; any
 * verdict other than Refused counts as allowed.
 */
#include "developer/dev_whitelist.hpp"

#include <unistd.h>

#include "cleanup/clean_whitelist.hpp"

namespace developer {

bool is_safe_dev_path(const std::string& path, const platform::HomeDirs& dirs) {
  cleanup::HomeRoots roots(dirs, ::geteuid());
  return cleanup::reach_whitelisted(path, cleanup::CleanList::Dev, roots).verdict !=
         platform::Verdict::Refused;
}

bool is_safe_dev_path(const std::string& path, const std::string& home) {
  return is_safe_dev_path(path, platform::HomeDirs::for_home(home));
}

}  // namespace developer
