// The operating system's name and version from os-release(5): shell-style
// KEY=value lines, values optionally quoted. /etc/os-release first, then
// /usr/lib/os-release, as the format's own documentation asks.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The keys and values of one os-release text; lines that do not parse are
// skipped.
std::map<std::string, std::string> parse_os_release(std::string_view text);

// "{NAME} {VERSION_ID}", or NAME alone when there is no version (rolling
// releases); NAME defaults to "Linux". nullopt when no file can be read or the
// text is not valid UTF-8.
std::optional<std::string> os_name_and_version(const std::vector<std::string>& files = {
                                                   "/etc/os-release", "/usr/lib/os-release"});

}  // namespace platform
