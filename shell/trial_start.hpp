// Whether a downloaded program starts on this machine: it is run once as
// `FILE --version`, with empty input, an empty environment and a time limit,
// and must end with status 0 after printing "brenvik <version>" as its first
// line. What no header check sees (a library missing here, a C library or
// WebKit newer than this machine's, a loader that cannot map the file) shows
// here, before the program is replaced, rather than at the restart.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace shell::update {

// nullopt when `path` answers --version with "brenvik <version>"; else why
// not, as a phrase that follows "it does not start on this machine: ".
std::optional<std::string> trial_start_refusal(
    const std::string& path, std::string_view version,
    std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace shell::update
