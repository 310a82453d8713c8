// The whitelist of clean_dev_items: the catalogue rule (the 52 folders of
// SOFTWARE_CACHES placed by the home profile, in catalogue order) and the
// artefact rule. Both are anchored as cleanup/clean_whitelist.hpp describes.
#pragma once

#include <string>

#include "platform/home_profile.hpp"

namespace developer {

bool is_safe_dev_path(const std::string& path, const std::string& home);
bool is_safe_dev_path(const std::string& path, const platform::HomeDirs& dirs);

}  // namespace developer
