// The process's limit on open files. A scan keeps a folder open while its
// subfolders wait to be read, so a low soft limit (often 1024, while the hard
// limit is far higher) starves a large walk; both programs raise it at start.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Raises the soft open-files limit to the hard limit. nullopt on success (or
// when it is already there), else the system's error text.
std::optional<std::string> raise_open_files_limit();

}  // namespace platform
