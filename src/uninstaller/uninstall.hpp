// Moving picked bundles and their data to the Trash.
//
// Contract: every path passes is_safe_uninstall_path first, which admits only
// paths strictly inside the application folders and six folders of the
// user's Library, compared as normalised path components (so "/Applications/."
// or "/Applications//" never name the folder itself, a ".." component or a NUL
// byte is refused). Paths arrive as path text (platform::path_text) and are
// turned back into bytes first; messages quote the text. Each whitelisted
// folder is opened once per call (the application folder may be root's, the
// others must be the user's, none a link) and an item is reached from it
// without following a link or crossing a mount (platform/safe_removal.hpp);
// what cannot be reached so is refused. A symbolic link is measured and moved
// as the link itself; one whose target is gone is skipped, as a missing item
// is. Items are processed one by one in the order given
// (bundles, then data); a refusal or failed move is one error text and never
// stops the list. Nothing is deleted outright. The scan cache is emptied once
// at the end when anything moved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/freedesktop_trash.hpp"
#include "uninstaller/app_scan.hpp"

namespace uninstaller {

struct UninstallResult {
  std::uint64_t freed_bytes = 0;
  std::uint32_t removed_count = 0;
  std::vector<std::string> errors;
};

bool is_safe_uninstall_path(const std::string& path, const std::string& home,
                            const AppRoots& roots = {});

struct UninstallOutcome {
  std::optional<UninstallResult> result;
  std::string error;  // set when result is absent
};

UninstallOutcome uninstall_apps_blocking(const std::vector<std::string>& app_paths,
                                         const std::vector<std::string>& data_paths,
                                         platform::TrashService& trash, const AppRoots& roots = {});

nlohmann::ordered_json to_json(const UninstallResult& r);

}  // namespace uninstaller
