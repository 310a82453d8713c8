// Emptying a folder for good, for a permanent clean and for the Trash, over
// the removal core (platform/safe_removal.hpp): entries are removed through
// descriptors, never following a link, never leaving the folder's file
// system, at any depth; the user's read-only folders get the owner's bits
// first. What could be removed is removed; each entry that stayed is logged
// ("Failed to remove {}: {}" at warn, target brenvik_lib::cleanup) and named.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/removal_batch.hpp"
#include "platform/safe_removal.hpp"

namespace cleanup {

struct ClearResult {
  std::uint64_t freed_bytes = 0;         // allocated bytes actually unlinked
  int read_error = 0;                    // the error when the folder could not be listed
  std::vector<platform::Leftover> left;  // one per entry that stayed: the first thing left
};

using platform::left_message;
using platform::read_message;

// Removes every entry of the open folder `dir` (named `shown`) and keeps the
// folder; `removed` hears the name of each entry that went entirely.
ClearResult clear_directory_contents_at(
    int dir, const std::string& shown,
    const std::function<void(const std::string& name)>& removed = {});

// The same for the folder at `path`, which is not followed when it is a link
// (it cannot be listed then). nullopt when everything went, else the first
// message.
std::optional<std::string> clear_directory_contents(const std::string& path);

}  // namespace cleanup
