// A depth-first walk of the folders below one open folder, by descriptors:
// each folder is entered from its parent's descriptor by one name, so no path
// grows with depth and a folder costs the same at any depth. At most a fixed
// number of folders stay open; a folder above them is opened again through
// ".." of the one below and must be the same folder (device and inode), or
// the walk stops with ESTALE (the tree was moved while it was walked).
//
// Order: a folder is visited when entered (its entries handled, its
// subfolders named), then its subfolders are walked one by one, last named
// first, then it is left. The hooks decide how a folder is entered (a removal
// grants the owner's bits, sizing does not), what a visit does and what
// leaving does. The walk itself never logs and never follows a link: that is
// the `enter` hook's promise. A name that is the mount point of a volume that
// does not answer (platform/mount_watch.hpp) is never entered: it is
// `blocked` with EXDEV, as a mount is, and `silent_here` tells a visit to
// leave it unlooked-at.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mount_watch.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

class Descent;

struct DescentHooks {
  // Opens the subfolder `name` of the open folder `dir`; -1 with errno.
  std::function<int(int dir, const char* name)> enter;
  // A folder just entered, held as `fd`: handles its entries and names the
  // subfolders to walk into.
  std::function<void(const Descent&, int fd, std::vector<std::string>& subfolders)> visit;
  // A subfolder that `enter` could not open, with its errno.
  std::function<void(const Descent&, const std::string& name, int error)> blocked;
  // A folder whose subfolders were all walked, as the entry `name` of the
  // open folder `above`. Not called for the top folder.
  std::function<void(const Descent&, int above, const std::string& name)> leave;
};

class Descent {
 public:
  // `shown` names the top folder in paths(). `silent` outlives the walk.
  Descent(std::string shown, const DescentHooks& hooks, const SilentNames* silent = nullptr);

  // Walks below the open folder `top` (not closed). 0, or ESTALE when a
  // folder above could not be opened again as itself.
  int walk(int top);

  // The folder being worked on as a path from `shown`, with `last` after it.
  std::string path(const std::string* last = nullptr) const;

  // True when the folder being visited holds a silent mount point.
  bool holds_silent() const;
  // True when `name` in the folder being visited is a silent mount point.
  bool silent_here(std::string_view name) const;

 private:
  struct Frame {
    UniqueFd owned;  // closed when far above the folder being worked on
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // in the folder above
    std::vector<std::string> pending;
  };
  bool reopen_above(const Frame& below);

  std::string shown_;
  const DescentHooks& hooks_;
  const SilentNames* silent_;
  std::vector<Frame> frames_;
};

}  // namespace platform
