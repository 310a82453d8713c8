// Moving the paths the user picked to the Trash, one at a time. Paths come as
// path text (platform::raw_path gives the item's bytes). A path is refused
// before anything happens to it when it is too close to the root (fewer than
// three components, as sent or where the item really is: its folder with links
// resolved, or a folder that is the root itself), is not absolute, holds a
// ".." component or a NUL byte, or is the home folder or a folder above it.
// The checks judge the item where it really is: its folder is resolved once,
// opened without following a link and held (platform/safe_removal.hpp), and
// the move acts on that folder's entry, so a folder exchanged for a link in
// between cannot redirect it. The Path the Trash records is that location. Refusals and failed
// moves never stop the list. The loop is the removal batch
// (platform/removal_batch.hpp): a folder holding a mount stays, and a path
// gone with one moved earlier in the call (the same path, a child after its
// parent) is skipped without a message. The scan cache is emptied once, at
// the end, when at least one item moved.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/command.hpp"
#include "platform/freedesktop_trash.hpp"

namespace lib {

// An empty JSON array when every path moved, otherwise an error with one line
// per refused or failed path, in the order given. `home` is the user's home
// folder (empty when unknown).
Reply delete_paths(const std::vector<std::string>& paths, platform::TrashService& trash,
                   const std::string& home);

}  // namespace lib
