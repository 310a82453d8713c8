// The one way anything is removed. delete_items, clean_items, clean_dev_items,
// empty_trash, uninstall_apps and the Trash service all act through it, so
// what was checked is the object acted on:
//  - A whitelist root is a folder opened once per call and held as a
//    descriptor: a real folder (no link), not "/", owned by the user (or by
//    root where the caller allows it). HOME and the XDG base folders must be
//    absolute and, known by device and inode, lie outside "/" and the
//    system's own folders.
//  - A requested path is reached from its root's descriptor one component at
//    a time, never following a link and never crossing a mount. The last
//    component is acted on as (folder descriptor, name): a link there is the
//    item itself, and a mount point there is refused.
//  - Removal walks by descriptors (no path grows with depth, a bounded number
//    of folders stays open), never leaves the item's file system, gives the
//    user's own read-only folders the owner's bits, counts only the bytes it
//    unlinked and names what it had to leave. The mount point of a network
//    or FUSE volume (platform/mount_watch.hpp) is left unlooked-at.
// Errors are values (errno and texts), never exceptions; nothing here logs.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.hpp"

namespace platform {

// A folder's identity: device and inode. A bind view or a link is the folder
// it shows, whatever its text.
struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FolderId&) const = default;
};
FolderId id_of(const struct stat& st);

// Visits the open folder `fd` and each folder above it, by "..", up to the
// root, until `visit` returns true. False when a step up cannot be read.
bool walk_up(int fd, const std::function<bool(const struct stat&)>& visit);

// True when the open folder `fd` is `folder` or lies below it: walking up by
// ".." from fd meets it.
bool lies_within(int fd, const FolderId& folder);

// Why a folder may not anchor a whitelist, known by identity from its open
// descriptor. Root: it is "/". System: it is one of the system's own folders
// (/bin /boot /dev /etc /lib* /opt /proc /root /run /sbin /srv /sys /usr /var)
// or lies below one, and is not `home` nor below it; or it is one of the
// shared top folders themselves (/home /mnt /media /tmp).
enum class Protection { None, Root, System };
Protection protection_of(int fd, const std::optional<FolderId>& home);
// The same rule for HOME itself: "/", one of those folders themselves, or a
// folder below /proc /sys /dev /etc /usr /boot.
Protection home_protection_of(int fd);

// "/proc/self/fd/N": opening it reaches exactly the object held by fd.
std::string fd_path(int fd);
// Where the object held by fd really is (read back from /proc); nullopt when
// that cannot be read.
std::optional<std::string> real_path_of(int fd);

// What reaching or opening ended with. Missing: the thing (or a folder on the
// way) does not exist. Refused: a link, a mount, a folder of another user or
// of the system is in the way.
enum class Verdict { Reached, Missing, Refused };

// A folder held open as the anchor of a whitelist.
struct Folder {
  std::string text;      // the path the requests are compared with, as given
  std::string location;  // where it really is
  UniqueFd fd;           // O_RDONLY | O_DIRECTORY
  struct stat st {};
};
using FolderPtr = std::shared_ptr<const Folder>;

struct Opened {
  Verdict verdict = Verdict::Refused;
  FolderPtr folder;  // set when Reached
  int error = 0;     // the system's error when it failed on one
  std::string why;   // what was wrong, for log records
};

enum class Owner { User, UserOrRoot };

// HOME: `path` absolute, resolved once, a folder owned by uid, and by
// identity neither "/" nor a system folder (home_protection_of).
Opened open_base_folder(const std::string& path, uid_t uid);

// An XDG base folder. Given within HOME's text, it is opened from HOME
// without following a link or crossing a mount (with Links::Followed, the
// user's own links on the way are followed); elsewhere it is resolved once.
// Then, by identity: not HOME, not holding HOME, not "/" nor a system folder
// (protection_of, HOME and below usable), and when it lies below HOME
// however it was spelled, reached from HOME without crossing a mount. A
// relative or empty value is Missing.
enum class Links { Refused, Followed };
Opened open_xdg_folder(const std::string& path, const Folder& home, uid_t uid,
                       Links links = Links::Refused);

// A folder given by `text` that lies lexically within base.text, opened from
// the base without following a link or crossing a mount; a folder of `owner`.
Opened open_folder_below(const Folder& base, const std::string& text, uid_t uid,
                         Owner owner = Owner::User);

// A folder opened from "/" with no link anywhere on the way (the system's
// application folder): a real folder, not "/", owned as `owner` says.
Opened open_absolute_folder(const std::string& path, uid_t uid, Owner owner);

// One entry of an open folder: what a move or a removal acts on.
struct Item {
  UniqueFd parent;       // the folder holding it (O_PATH)
  std::string name;      // its name there: one component
  std::string location;  // where it really is: the folder's real path and name
  UniqueFd self;         // the entry itself (O_PATH, a link not followed)
  struct stat st {};     // the entry itself

  bool is_dir() const { return S_ISDIR(st.st_mode); }
  bool is_link() const { return S_ISLNK(st.st_mode); }
};

struct Reached {
  Verdict verdict = Verdict::Refused;
  std::optional<Item> item;  // set when Reached
  int error = 0;
};

// True when `path` equals `folder` or lies below it, bytes compared.
bool lies_within_text(std::string_view path, std::string_view folder);
// True when `path` lies below `folder` with at least one name after it.
bool lies_strictly_within_text(std::string_view path, std::string_view folder);

// The path with every link resolved (realpath), or "" with errno set when it
// cannot be resolved (missing).
std::string real_path(const std::string& path);

// The item `path` names (raw bytes, lying lexically within root.text) reached
// from the root's descriptor. The root itself is reached too (its folder is
// opened as ".." of it and checked to hold it).
Reached reach(const Folder& root, const std::string& path);

// The item an absolute path names where it really is, with no whitelist: its
// folder resolved once and opened from "/" without following a link, its
// location read back from that descriptor, the last name not followed.
Reached reach_real(const std::string& path);

// What a removal took away and what it left.
struct Leftover {
  std::string path;  // the first thing that stayed below the entry
  int error = 0;
};
struct EntryRemoval {
  std::uint64_t freed_bytes = 0;  // allocated bytes of the files and links unlinked
  std::optional<Leftover> left;   // set when the entry is not fully gone
  bool complete() const { return !left; }
};

// Removes the entry `name` of the open folder `dir` for good: a folder with
// everything below it, anything else unlinked. `shown` names the entry in
// Leftover paths.
EntryRemoval remove_entry(int dir, const std::string& name, const std::string& shown);

// Removes every entry of the open folder `dir` (named `shown`) and keeps the
// folder. `each` hears the outcome of every entry. Returns 0, or the error
// when the folder cannot be listed at all.
int empty_folder(int dir, const std::string& shown,
                 const std::function<void(const std::string& name, const EntryRemoval&)>& each);

// The names in the open folder `fd` ("." and ".." left out), with their listed
// types (DT_*) when `types` is given. 0, or the error that cut the listing.
int list_entries(int fd, std::vector<std::string>& names,
                 std::vector<unsigned char>* types = nullptr);

// Opens `rel` below the open folder `dir` with `flags`, never following a link
// (a last link only with O_PATH) nor crossing a mount. -1 with errno.
int open_beneath(int dir, const std::string& rel, int flags);

// Opens the folder `name` of the open folder `dir` for listing as a real
// folder of `uid`, never through a link or a mount. -1 with errno, EPERM for
// a link, a mount or a folder of another user.
int open_own_folder(int dir, const std::string& name, uid_t uid);

// Opens a folder item for listing (O_RDONLY), giving the user's own folder
// the owner's bits when it lacks them. -1 with errno on failure.
int open_item_folder(const Item& item);

// Gives the user's own folder, open as fd, the owner's read, write and search
// bits, as the removal of its entries needs.
void make_owner_writable(int fd, const struct stat& st);

// Unlinks the non-folder entry `name` of `dir`, adding its allocated bytes to
// `freed` only when that was its last link. 0 (also when it was gone) or the
// error.
int unlink_entry(int dir, const std::string& name, std::uint64_t& freed);

// Why a mount point itself, or a folder holding one at `mount`, does not go
// to the Trash.
inline constexpr std::string_view kMountedVolumeText =
    "It is a mounted volume: eject or unmount it instead of moving it to the Trash";
std::string holds_mount_text(const std::string& mount);
// Why a permanent removal left a folder holding a mount at `mount`.
std::string left_mount_text(const std::string& mount);

}  // namespace platform
