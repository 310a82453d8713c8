// Moving files and folders to the desktop's Trash in the freedesktop.org
// Trash layout, which every Linux file manager reads, so it lists the item
// and can put it back:
//   - an item on the volume of the home trash goes to $XDG_DATA_HOME/Trash
//     (default ~/.local/share/Trash), with an absolute Path;
//   - an item on another volume goes to that volume's $topdir/.Trash/$uid
//     (only when .Trash is a real folder with the sticky bit, not a link) or
//     else $topdir/.Trash-$uid, with a Path relative to $topdir, the volume's
//     mount point in the mount table.
// Which trash folder, and whether it may be used (on the volume's own device,
// not a mount point; the home trash in no tree that others may write to), is
// the locator's decision (platform/home_locator.hpp, TrashChoice), the same
// answer the Trash card gets: a home trash it refuses refuses every move.
// Each move writes info/<name>.trashinfo first (created exclusively, which
// reserves the name) and then renames the item to files/<name> without ever
// replacing an existing entry; a failed rename removes the info file again.
// Nothing is ever copied across volumes, so nothing can be half moved.
//
// A move acts on an item held as (folder descriptor, name)
// (platform/safe_removal.hpp), so the path is never resolved a second time;
// the .trashinfo names where the item really was. The trash folder, its
// files/ and info/ are opened as real folders owned by the user (created
// when missing); a link there is refused.
//
// Every system call goes through platform::sys(), so tests inject failures.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/home_locator.hpp"
#include "platform/home_profile.hpp"
#include "platform/safe_removal.hpp"

namespace platform {

// What the Trash needs of the environment.
struct TrashEnv {
  std::string home;       // the user's home folder; empty when unknown
  std::string data_home;  // $XDG_DATA_HOME when absolute, else home + "/.local/share"
  uid_t uid = 0;
  std::string error;        // without a home: why (the locator's text)
  std::string mount_table;  // whose volumes; empty: the one in force

  // The Trash of the user's folders `dirs`, as the locator takes them.
  static TrashEnv for_dirs(const HomeDirs& dirs);
  // For a command that needs HOME only for the Trash: read_trash_home(), then
  // for_dirs; without a home, `error` holds the reply.
  static TrashEnv from_process();
  // The base folders for the locator.
  HomeDirs dirs() const;
};

// Where one moved item went.
struct TrashedItem {
  std::string trash_dir;  // the folder holding files/ and info/
  std::string name;       // files/<name>, info/<name>.trashinfo
};

// A service that moves one reached item to the Trash. Returns nullopt on
// success, otherwise a text saying what failed.
class TrashService {
 public:
  virtual ~TrashService() = default;
  virtual std::optional<std::string> move_item(const Item& item) = 0;
  // A copy a gate worker may own and use alone (it may be left behind on a
  // volume that stops answering); nullptr when the service cannot be copied,
  // which then acts on the caller's thread.
  virtual std::shared_ptr<TrashService> clone() const { return nullptr; }
};

class FreedesktopTrash : public TrashService {
 public:
  // clock gives the deletion time (tests pin it); empty means the real clock.
  explicit FreedesktopTrash(TrashEnv env, std::function<std::time_t()> clock = {});

  std::optional<std::string> move_item(const Item& item) override;
  std::shared_ptr<TrashService> clone() const override {
    return std::make_shared<FreedesktopTrash>(*this);
  }
  // The same, telling where the item went.
  std::optional<std::string> move_item(const Item& item, TrashedItem* where);

 private:
  TrashEnv env_;
  std::function<std::time_t()> clock_;
  // One service serves one call: the locator checks the home trash once.
  TrashChoice choice_;
};

// The .trashinfo text for an item.
std::string trash_info_text(std::string_view path_value, std::time_t deleted);

// Path percent-encoding: every byte except ASCII letters, digits, "-._~" and
// "/" becomes %XX.
std::string encode_trash_path(std::string_view raw);

// "YYYY-MM-DDThh:mm:ss" in local time.
std::string format_deletion_date(std::time_t t);

}  // namespace platform
