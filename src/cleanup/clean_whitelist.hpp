// The whitelists of the two clean commands and the checks they share.
//
// A folder F admits a path when the path lies within F as text (it equals F,
// or begins with F followed by "/", bytes compared, case-sensitive) and also
// in reality: the path's real location (its parent folders resolved, its own
// name not followed) lies within F's real location. So a whitelisted folder
// that is itself a link still admits what lies in it, while a link inside it
// that leads out admits nothing below it. A path holding a NUL byte or a ".."
// component is refused by every whitelist, and so is a path whose real
// location is the root or holds the home folder.
//
// What a path admits is the item a clean acts on: the path's real location,
// or for a path that names a whitelisted folder itself, that folder's real
// location.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cleanup/home_profile.hpp"

namespace cleanup {

// True when `path` equals `folder` or lies below it, as text.
bool lies_within(std::string_view path, std::string_view folder);

// The path with every existing part resolved (links, ".", repeated "/"), the
// part that does not exist appended as written. nullopt when an existing part
// cannot be resolved (a folder that may not be searched).
std::optional<std::string> resolve_existing(std::string_view path);

// What `folder` admits of `path` (see above), or nullopt.
std::optional<std::string> admit_within(const std::string& path, const std::string& folder,
                                        const HomeDirs& dirs);

// True for a path no whitelist admits: it holds a NUL byte or a ".." component.
bool has_refused_form(std::string_view path);

// The path's real location: its parent folders resolved, its own name kept.
std::optional<std::string> real_location(std::string_view path);

// The clean whitelist of clean_items: SAFE_CLEAN_FOLDERS in the profile of
// `dirs`, then the developer whitelist. The admitted item, or nullopt.
std::optional<std::string> clean_whitelist_item(const std::string& path, const HomeDirs& dirs);

bool is_safe_clean_path(const std::string& path, const std::string& home);
bool is_safe_clean_path(const std::string& path, const HomeDirs& dirs);

}  // namespace cleanup
