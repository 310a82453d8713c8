// The user's folders that the cleaners' whitelists are anchored to, opened
// once for one call through the removal core (platform/safe_removal.hpp):
//  - HOME, and the cache and data base folders of the profile, each a real
//    folder of the user's outside "/" and the system's folders;
//  - an XDG folder that fails (a system folder, HOME or a folder holding it,
//    another user's) is replaced by its default under HOME, with a warning
//    in the log;
//  - a row's folder is opened below its base without following a link or
//    crossing a mount, once, when a path first asks for it;
//  - on Linux the Trash row is the locator's home trash (platform/
//    home_locator.hpp) with its checks: one it refuses admits nothing.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>

#include "platform/home_locator.hpp"
#include "platform/home_profile.hpp"
#include "platform/safe_removal.hpp"

namespace cleanup {

// The row of the home trash, as the tables spell it.
inline constexpr std::string_view kHomeTrashRow = ".Trash";

class HomeRoots {
 public:
  // Opens the base folders of `dirs` for the user `uid`.
  explicit HomeRoots(const platform::HomeDirs& dirs, uid_t uid);

  // The texts in force: an XDG folder that failed is its default here.
  const platform::HomeDirs& dirs() const { return folders_.dirs(); }
  const platform::Opened& base(platform::HomeBase b) const { return folders_.base(b); }
  const platform::HomeFolders& folders() const { return folders_; }
  uid_t uid() const { return folders_.uid(); }

  // The folder of a row (a macOS path relative to HOME, as the tables spell it).
  const platform::Opened& row(std::string_view mac_rel);
  // Its text, as the requested paths are compared with it.
  std::string row_text(std::string_view mac_rel) const;

 private:
  platform::Opened home_trash_row(std::string text) const;

  platform::HomeFolders folders_;
  std::map<std::string, platform::Opened, std::less<>> rows_;
};

}  // namespace cleanup
