// The icon files that the shell's read-only asset scheme may serve: exactly
// the icon paths the last installed-application scan returned, each tied to
// the bundle it was found in. A new scan replaces the set. Safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace uninstaller {

// (icon path, bundle path) pairs of one scan reply.
void set_served_icons(std::vector<std::pair<std::string, std::string>> icons);

// The bundle that holds icon_path when the last scan returned it (compared as
// exact text), else nullopt.
std::optional<std::string> served_icon_bundle(std::string_view icon_path);

}  // namespace uninstaller
