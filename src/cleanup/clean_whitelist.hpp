// The whitelists of the two clean commands.
//
// A whitelist is a list of root folders (cleanup/home_roots.hpp): the rows of
// SAFE_CLEAN_FOLDERS and of SOFTWARE_CACHES placed by the home profile, and
// for artefacts the home folder. A path lies within a row as text (it equals
// the row's folder, or begins with it followed by "/", bytes compared,
// case-sensitive) and is then reached from the row's open folder one
// component at a time, never following a link and never crossing a mount
// (platform/safe_removal.hpp). A row that is itself a link, a mount, or a
// folder the user does not own, admits nothing, not even through a row that
// holds it. A path holding a NUL byte or a ".."
// component is refused by every whitelist.
//
// The artefact rule: a path within the home folder (not the home folder
// itself) of at least 5 components whose last name is one of
// ARTIFACT_DIR_NAMES, reached from the home folder, a folder when it exists,
// beside one of its rule's markers when the rule has markers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cleanup/home_roots.hpp"
#include "platform/home_profile.hpp"
#include "platform/safe_removal.hpp"

namespace cleanup {

enum class CleanList { Clean, Dev };

// True for a path no whitelist admits: it holds a NUL byte or a ".." component.
bool has_refused_form(std::string_view path);

// The item a clean of `path` (raw bytes) acts on: Reached, Missing (it is
// gone: skipped without a message) or Refused (the whitelist's message).
platform::Reached reach_whitelisted(const std::string& path, CleanList list, HomeRoots& roots);

// A row a list may offer (a macOS path relative to HOME, as the tables spell
// it): its folder reached exactly as a clean of it would reach it, on the
// same open folders. nullopt when that clean would refuse it or it is gone.
std::optional<platform::Item> reach_row(std::string_view mac_rel, CleanList list, HomeRoots& roots);

// The size of a reached row: a folder's tree, or a file's blocks; nullopt
// when it cannot be read.
std::optional<std::uint64_t> measure_row(const platform::Item& item);

}  // namespace cleanup
