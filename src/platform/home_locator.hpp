// Where HOME, the XDG base folders and every trash folder are. Every command
// that cleans, moves to the Trash, measures or empties it asks here, so one
// rule set decides:
//  - HomeFolders opens HOME and the cache and data base folders once
//    (platform/safe_removal.hpp: known by device and inode); an XDG folder
//    that is refused gives way to its default under HOME, and says why.
//  - The home trash is $data/Trash, used only when HOME and every folder from
//    the data folder up to HOME belong to the user and no one else may write
//    to them (a data folder outside HOME: itself so, and every folder above
//    it the user's or root's, shared ones sticky). Otherwise every Trash
//    command gets the same error text.
//    The data folder may lie behind the user's own links when no other user
//    can change the way to it; the Trash, its files/ and info/ are real
//    folders.
//  - A volume's trash is $topdir/.Trash/$uid under a real sticky .Trash, or
//    $topdir/.Trash-$uid; it counts only on the volume's own device and when
//    it is not a mount point itself. The volumes are those of one mount table
//    (mount_table_in_force), for moving to the Trash as for measuring it.
//  - The Trash commands add to read_home() only the reply when there is
//    none (read_trash_home).
//  - Probing the mounted volumes never waits on one that does not answer:
//    remote volumes (platform/mount_watch.hpp) are probed side by side with
//    a time limit; one that misses it is skipped, and left alone for a while.
// Nothing here logs: what was replaced or skipped comes back as text.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/home_profile.hpp"
#include "platform/mount_watch.hpp"
#include "platform/safe_removal.hpp"

namespace platform {

class HomeFolders {
 public:
  HomeFolders(const HomeDirs& dirs, uid_t uid);

  // The texts in force: an XDG folder that was refused is its default here.
  const HomeDirs& dirs() const { return dirs_; }
  const Opened& base(HomeBase b) const;
  uid_t uid() const { return uid_; }
  // One line per XDG value that gave way: "XDG_CACHE_HOME /x is ...: using /h/.cache".
  const std::vector<std::string>& replaced() const { return replaced_; }

 private:
  HomeDirs dirs_;
  uid_t uid_;
  Opened home_, cache_, data_;
  std::vector<std::string> replaced_;
};

// A trash folder (holding files/ and info/).
struct TrashPlace {
  std::string dir;
  FolderPtr folder;   // set when it can be used
  std::string error;  // why it cannot; empty when it simply is not there
  // The device it is on, or would be made on (0 when that is not known yet):
  // an item on it goes there, one elsewhere to its own volume's trash.
  dev_t dev = 0;
};

// HOME for the Trash commands: read_home(), or the reply when it gives none:
// the home trash's shared-tree text for a HOME that others may write to (the
// shared /tmp), else "HOME not set".
inline constexpr std::string_view kHomeNotSetText = "HOME not set";
struct TrashHome {
  std::optional<std::string> home;
  std::string error;
};
TrashHome read_trash_home();

// The mount table whose volumes the Trash commands use: the process's own,
// or one a test puts in force while a ScopedMountTable lives (so that it
// never empties the trash folders of the runner's volumes).
std::string mount_table_in_force();
class ScopedMountTable {
 public:
  explicit ScopedMountTable(std::string path);
  ~ScopedMountTable();
  ScopedMountTable(const ScopedMountTable&) = delete;
  ScopedMountTable& operator=(const ScopedMountTable&) = delete;

 private:
  std::string previous_;
};

// "The Trash folder {dir} is not a folder owned by you" for EPERM, else
// "Cannot create the Trash folder {dir}: {error}".
std::string trash_folder_error(const std::string& dir, int err);

// The home trash of `home`. With `create`, the data folder and the Trash are
// made when missing (never in a tree that others may write to).
TrashPlace home_trash(const HomeFolders& home, bool create);

// The user's trash folder on the volume whose top folder is open as `top`
// (named `topdir`) that a move uses, made when missing.
TrashPlace volume_trash_for_move(int top, const std::string& topdir, uid_t uid);
// Every trash folder of the user's that exists on that volume.
std::vector<TrashPlace> volume_trashes(int top, const std::string& topdir, uid_t uid);

// The trash folder, made when missing, of the volume that holds an item at
// `location` on the device `dev`: the deepest mount point above it in the
// table at `mount_table` that shows that device, which is where the Trash
// card looks. `topdir` is that mount point.
struct VolumeTrash {
  TrashPlace place;
  std::string topdir;
};
VolumeTrash volume_trash_of(const std::string& location, dev_t dev, uid_t uid,
                            const std::string& mount_table);

// The trash folder a move of one item goes to: the home trash for an item on
// its volume, else the trash of the volume that holds it (volume_trash_of).
// One choice serves one call: the home trash is checked once, and one it
// refuses refuses every move, as the Trash card refuses it. It is made only
// when an item on its volume needs it.
class TrashChoice {
 public:
  // `mount_table` empty: the one in force.
  TrashChoice(HomeDirs dirs, uid_t uid, std::string mount_table);

  struct Chosen {
    TrashPlace place;    // its folder, or the error
    std::string topdir;  // the volume's top folder; empty for the home trash
  };
  // For the item at `location` (where it really is) on the device `dev`.
  Chosen for_item(const std::string& location, dev_t dev);

 private:
  TrashPlace locate_home(bool create) const;

  HomeDirs dirs_;
  uid_t uid_;
  std::string mount_table_;
  std::optional<TrashPlace> home_;
};

struct MountedTrashes {
  std::vector<TrashPlace> found;     // in mount-table order
  std::vector<std::string> skipped;  // mount points that did not answer in time
};

// The trash folders on every mounted volume of the table at `mount_table`.
MountedTrashes mounted_trashes(const std::string& mount_table, uid_t uid,
                               std::chrono::milliseconds limit = kProbeLimit);

}  // namespace platform
