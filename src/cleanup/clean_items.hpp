// Removing what the cleaners found: the work of clean_items and of
// clean_dev_items, which differ only in their whitelist, their refusal
// message and the log records of clean_dev_items.
//
// Paths arrive as path text (platform::path_text): the whitelist and the
// clean act on the bytes it names, messages and log records quote the text.
// Paths are handled one after another, in the order given; nothing stops the
// batch. A refused path adds its refusal message; a path that is gone (or
// cannot be reached) is skipped without one. An accepted path is reached from
// its whitelisted root (cleanup/clean_whitelist.hpp) and acted on as that
// folder entry: moved to the Trash (measured before, a link as itself), or
// with `permanent` deleted: a folder is emptied and kept, anything else is
// unlinked. A permanent clean never follows a link and never leaves the
// folder's file system (platform/safe_removal.hpp); it counts the bytes it
// unlinked, and a folder it could not empty entirely is not cleaned: each
// entry left adds "Failed to remove {}: {}" to the errors. The loop itself is
// the removal batch (platform/removal_batch.hpp): a folder holding a mount is
// not moved to the Trash, files count once, repeats count once. The scan
// cache is emptied once when anything was removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cleanup/clean_whitelist.hpp"
#include "cleanup/outcome.hpp"
#include "platform/freedesktop_trash.hpp"
#include "platform/home_profile.hpp"

namespace cleanup {

struct CleanResult {
  std::uint64_t freed_bytes = 0;
  std::uint32_t cleaned_count = 0;
  std::vector<std::string> errors;
};

std::string clean_result_to_json(const CleanResult& result);

// The batch, with the home folders and the Trash given (tests pass their own).
CleanResult clean_paths(const std::vector<std::string>& paths, bool permanent, CleanList list,
                        const platform::HomeDirs& dirs, platform::TrashService& trash);

// The work of clean_items: reads HOME ("HOME not set"), then cleans with the
// clean whitelist into the desktop's Trash.
Outcome<CleanResult> clean_items_blocking(const std::vector<std::string>& paths, bool permanent);

// The same for the work of clean_dev_items, with `list`.
Outcome<CleanResult> clean_blocking(const std::vector<std::string>& paths, bool permanent,
                                    CleanList list);

}  // namespace cleanup
