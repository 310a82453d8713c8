// Whether a clean's whitelist takes a path: the question clean_items and
// clean_dev_items ask of every path, on roots opened for this one path.
#pragma once

#include <string>

#include "cleanup/clean_whitelist.hpp"
#include "cleanup/home_roots.hpp"
#include "platform/home_profile.hpp"

namespace test_common {

inline bool whitelist_takes(const std::string& path, cleanup::CleanList list,
                            const platform::HomeDirs& dirs) {
  cleanup::HomeRoots roots(dirs, platform::user_id());
  return cleanup::reach_whitelisted(path, list, roots).verdict != platform::Verdict::Refused;
}

}  // namespace test_common
