// Removing what a permanent clean or the emptying of the Trash takes away,
// without ever leaving the folder being emptied:
//  - a symbolic link is removed itself, never followed;
//  - a folder is emptied through descriptors opened relative to the folder
//    being emptied, with no link followed and no mount point crossed
//    (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV),
//    so a link or a bind mount planted inside leads nowhere: the link is
//    removed, the mount point and what it shows stay;
//  - no recursion: a tree of any depth is taken down with an explicit stack.
// Failures are reported, never thrown; what could be removed is removed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cleanup {

// The names in the open folder `fd` ("." and ".." left out), with their
// listed types (DT_*) when `types` is given. Returns 0 or the error number.
int list_names(int fd, std::vector<std::string>& names,
               std::vector<unsigned char>* types = nullptr);

// Removes the entry `name` of the open folder `dirfd`: a folder with
// everything below it, anything else as a file. Returns 0 or the error
// number of the first removal that failed.
int remove_entry_at(int dirfd, const std::string& name);

// Removes every entry of the open folder `dirfd` (shown as `shown_dir` in log
// records) and keeps the folder. For each entry: its type is learned without
// following links ("Failed to get type for {}: {}" at warn when that fails),
// then it is removed ("Failed to remove {}: {}" at warn when that fails).
// `removed` is called with the name of each entry that went. Log records have
// the target brenvik_lib::cleanup. Returns the error number when the folder
// cannot be listed, else 0.
int remove_contents_at(int dirfd, const std::string& shown_dir,
                       const std::function<void(const std::string& name)>& removed = {});

// Empties the folder at `path` and keeps it. nullopt on success (also when
// some entries could not be removed: those are logged), else
// "Failed to read {}: {}" when the folder cannot be listed. A path that is a
// symbolic link is not followed: it cannot be listed.
std::optional<std::string> clear_directory_contents(const std::string& path);
// The same, naming the folder `shown` in messages and log records.
std::optional<std::string> clear_directory_contents(const std::string& path,
                                                    const std::string& shown);

}  // namespace cleanup
