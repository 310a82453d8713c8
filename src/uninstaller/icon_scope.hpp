// The icon files that the shell's read-only asset scheme may serve: exactly
// the icon paths the last installed-application scan returned, each tied to
// the bundle it was found in. A new scan replaces the set. Safe on any thread.
//
// Both paths are kept as the reply shows them (path text), so a request names
// an icon by that text; the bytes on disk come back through raw_path, also for
// bundles whose names are not UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace uninstaller {

// (icon path, bundle path) pairs of one scan reply, as path text.
void set_served_icons(std::vector<std::pair<std::string, std::string>> icons);

struct ServedIcon {
  std::string icon;    // raw bytes of the icon file's path
  std::string bundle;  // raw bytes of its bundle's path
};

// The icon the last scan returned under exactly this path text, else nullopt.
std::optional<ServedIcon> served_icon(std::string_view icon_text);

}  // namespace uninstaller
