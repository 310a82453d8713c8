// The Trash of the Deep Clean screen: its size and item count, and emptying
// it. The Trash is every trash folder that delete_items fills, in the
// freedesktop layout: the home trash ($XDG_DATA_HOME/Trash) and the user's
// trash folders on the mounted volumes ($topdir/.Trash/$uid under a sticky
// .Trash, and $topdir/.Trash-$uid). Items are the entries of their files/;
// emptying removes each item with its info/<name>.trashinfo, then any info
// file left without its item, and the directorysizes cache.
//
// The size asks Finder first, through osascript; where that program is
// missing it fails ("osascript failed: ...") and the folders are measured
// directly. Emptying works on the folders alone: a permission error is an
// item left, as any other removal error. The trash folders are those
// the locator finds for delete_items too (platform/home_locator.hpp); their
// files/ and info/ are opened as real folders of the user's, and one that is
// a link, a mount point or another user's is neither measured nor emptied.
// A home trash in a tree others may write to is the reply's error. Emptying
// goes through the removal batch (platform/removal_batch.hpp): it never
// follows a link nor leaves the item's file system. An item that cannot be
// removed entirely is logged and left with its info file, the rest is
// emptied, and the reply is the error "N items could not be removed from the
// Trash: {path}: {error}; ...".
// A complete emptying replies Finder's size, or else the bytes removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/outcome.hpp"
#include "platform/home_locator.hpp"
#include "platform/home_profile.hpp"
#include "platform/safe_removal.hpp"

namespace cleanup {

struct TrashInfo {
  std::uint64_t size = 0;
  std::uint64_t item_count = 0;
};

std::string trash_info_to_json(const TrashInfo& info);

// Where the trash folders are looked for (platform/home_locator.hpp finds
// them).
struct TrashPlaces {
  std::optional<platform::HomeDirs> home;  // whose home trash; none: no home trash
  std::string mount_table = "/proc/self/mountinfo";
  uid_t uid = 0;

  // The folders of `dirs`, the mount table in force (the process's, see
  // ScopedMountTable) and the real user id.
  static TrashPlaces for_home(const platform::HomeDirs& dirs);
};

// Replaces the mount table that TrashPlaces::for_home and the Trash service
// read while it lives (platform/home_locator.hpp). Set before the commands run.
using ScopedMountTable = platform::ScopedMountTable;

// A trash folder held open: a real folder of the user's.
struct TrashFolder {
  std::string dir;  // holds files/ and info/
  bool is_home = false;
  platform::FolderPtr folder;
};

// The home trash first (when it exists), then the volumes' trash folders in
// mount-table order; each folder once. A volume that does not answer in time
// is skipped with a log line. Fails with the locator's text when the home
// trash lies where others may write.
Outcome<std::vector<TrashFolder>> trash_folders(const TrashPlaces& places);

// The size script sent to osascript.
extern const std::string kFinderSizeScript;

// Finder's answer to the size script read into bytes and count.
Outcome<TrashInfo> parse_finder_size_output(const std::string& output);

Outcome<TrashInfo> get_trash_size_via_finder();

// The works of get_trash_size and empty_trash, for the given places (tests)
// or those of HOME.
Outcome<TrashInfo> get_trash_size_blocking(const std::optional<TrashPlaces>& places = {});
Outcome<std::uint64_t> empty_trash_blocking(const std::optional<TrashPlaces>& places = {});

}  // namespace cleanup
