// The whitelist of clean_dev_items (and the second half of clean_items'):
//  - the catalogue rule: a path admitted by one of the 52 folders of
//    SOFTWARE_CACHES (placed by the home profile), in catalogue order;
//  - the artefact rule: a path within the home folder (not the home folder
//    itself) of at least 5 components whose last name is one of
//    ARTIFACT_DIR_NAMES. It must really lie in the home folder, be a folder
//    when it exists, and stand beside one of its rule's markers when the
//    rule has markers (so ~/.cargo/bin or a "build" beside no build file is
//    never emptied).
// The checks shared with clean_items are in cleanup/clean_whitelist.hpp.
#pragma once

#include <optional>
#include <string>

#include "cleanup/home_profile.hpp"

namespace developer {

// The item a clean of `path` acts on, or nullopt when refused.
std::optional<std::string> dev_whitelist_item(const std::string& path,
                                              const cleanup::HomeDirs& dirs);

bool is_safe_dev_path(const std::string& path, const std::string& home);
bool is_safe_dev_path(const std::string& path, const cleanup::HomeDirs& dirs);

}  // namespace developer
